#include "sim/scheduler.h"

#include <utility>

namespace sim {

Scheduler::EventId Scheduler::at(Nanos when, Action action)
{
    if (when < now_) {
        when = now_;
    }
    EventId id = nextId_++;
    std::uint32_t slot = 0;
    if (freeSlots_.empty()) {
        slot = static_cast<std::uint32_t>(slots_.size());
        slots_.push_back(std::move(action));
    } else {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
        slots_[slot] = std::move(action);
    }
    heap_.push_back(Entry{when, id, slot});
    siftUp(heap_.size() - 1);
    return id;
}

void Scheduler::cancel(EventId id)
{
    for (std::size_t i = 0; i < heap_.size(); i++) {
        if (heap_[i].id == id) {
            std::uint32_t slot = heap_[i].slot;
            removeAt(i);
            // The queue is consistent before whatever the action holds is
            // released.
            Action dropped;
            dropped.swap(slots_[slot]);
            freeSlots_.push_back(slot);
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
    // The action leaves its slot before it runs: it may schedule, cancel or
    // even run further events, which may reuse the slot.
    Action action;
    action.swap(slots_[next.slot]);
    freeSlots_.push_back(next.slot);
    advanceTo(next.when);
    action();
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
