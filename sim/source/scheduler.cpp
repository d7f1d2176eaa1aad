#include "sim/scheduler.h"

#include <utility>

namespace sim {

Scheduler::Slot &Scheduler::spareSlot()
{
    if (freeSlots_.empty()) {
        freeSlots_.push_back(&slots_.emplace_back());
    }
    return *freeSlots_.back();
}

Scheduler::EventId Scheduler::enqueue(Nanos when, Slot &slot)
{
    if (when < now_) {
        when = now_;
    }
    EventId id = nextId_++;
    heap_.push_back(Entry{when, id, &slot});
    freeSlots_.pop_back();  // slot was the spare one, now filled
    siftUp(heap_.size() - 1);
    return id;
}

void Scheduler::release(Slot &slot)
{
    // Emptied before it is listed as free: whatever the action holds may,
    // as it goes, schedule again.
    slot.reset();
    freeSlots_.push_back(&slot);
}

void Scheduler::cancel(EventId id)
{
    for (std::size_t i = 0; i < heap_.size(); i++) {
        if (heap_[i].id == id) {
            Slot &slot = *heap_[i].slot;
            removeAt(i);
            release(slot);
            return;
        }
    }
}

void Scheduler::siftUp(std::size_t i)
{
    Entry moving = heap_[i];
    while (i > 0) {
        std::size_t parent = (i - 1) / 2;
        if (!runsBefore(moving, heap_[parent])) {
            break;
        }
        heap_[i] = heap_[parent];
        i = parent;
    }
    heap_[i] = moving;
}

void Scheduler::siftDown(std::size_t i)
{
    const std::size_t n = heap_.size();
    Entry moving = heap_[i];
    for (;;) {
        std::size_t child = 2 * i + 1;
        if (child >= n) {
            break;
        }
        if (child + 1 < n && runsBefore(heap_[child + 1], heap_[child])) {
            child++;
        }
        if (!runsBefore(heap_[child], moving)) {
            break;
        }
        heap_[i] = heap_[child];
        i = child;
    }
    heap_[i] = moving;
}

void Scheduler::removeAt(std::size_t i)
{
    Entry last = heap_.back();
    heap_.pop_back();
    if (i == heap_.size()) {
        return;
    }
    heap_[i] = last;
    if (i > 0 && runsBefore(last, heap_[(i - 1) / 2])) {
        siftUp(i);
    } else {
        siftDown(i);
    }
}

void Scheduler::advanceTo(Nanos t)
{
    if (t > now_) {
        now_ = t;
        if (observer_) {
            observer_(now_);
        }
    }
}

bool Scheduler::runNext()
{
    if (heap_.empty()) {
        return false;
    }
    const Entry next = heap_.front();
    removeAt(0);
    // The slot stays taken while its action runs, as the action may
    // schedule, cancel or run further events; it is released afterwards
    // also when the observer or the action throws.
    struct Release {
        Scheduler &s;
        Slot &slot;
        ~Release() { s.release(slot); }
    } releaseAfterRun{*this, *next.slot};
    advanceTo(next.when);
    next.slot->run();
    return true;
}

void Scheduler::runUntil(Nanos until)
{
    while (!heap_.empty() && heap_.front().when <= until) {
        runNext();
    }
    advanceTo(until);
}

std::optional<Nanos> Scheduler::nextEventTime() const
{
    if (heap_.empty()) {
        return std::nullopt;
    }
    return heap_.front().when;
}

}  // namespace sim
