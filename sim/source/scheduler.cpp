#include "sim/scheduler.h"

#include <algorithm>
#include <utility>

namespace sim {

void Scheduler::addSlot()
{
    // Room in the free list for every slot, so that release() never
    // allocates.
    if (freeSlots_.capacity() < slots_.size() + 1) {
        freeSlots_.reserve(std::max<std::size_t>(64, 2 * freeSlots_.capacity()));
    }
    freeSlots_.push_back(&slots_.emplace_back());
}

Scheduler::EventId Scheduler::enqueue(Nanos when, Slot &slot) noexcept
{
    if (when < now_) {
        when = now_;
    }
    EventId id = nextId_++;
    freeSlots_.pop_back();  // slot was the spare one, now filled
    // The new event has the largest id, so it goes after every event due at
    // its time or earlier.
    Entry *const ring = ring_.data();
    const std::size_t head = head_;
    const std::size_t mask = mask_;
    std::size_t i = count_;
    while (i > 0) {
        const Entry &before = ring[(head + i - 1) & mask];
        if (before.when <= when) {
            break;
        }
        ring[(head + i) & mask] = before;
        i--;
    }
    ring[(head + i) & mask] = Entry{when, id, &slot};
    count_++;
    return id;
}

void Scheduler::grow()
{
    std::vector<Entry> larger(ring_.empty() ? 64 : 2 * ring_.size());
    for (std::size_t i = 0; i < count_; i++) {
        larger[i] = pending(i);
    }
    ring_ = std::move(larger);
    mask_ = ring_.size() - 1;
    head_ = 0;
}

void Scheduler::cancel(EventId id)
{
    for (std::size_t i = 0; i < count_; i++) {
        if (pending(i).id == id) {
            Slot &slot = *pending(i).slot;
            for (; i + 1 < count_; i++) {
                pending(i) = pending(i + 1);
            }
            count_--;
            release(slot);
            return;
        }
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
    if (count_ == 0) {
        return false;
    }
    const Entry next = pending(0);
    head_ = (head_ + 1) & mask_;
    count_--;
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
    while (count_ != 0 && pending(0).when <= until) {
        runNext();
    }
    advanceTo(until);
}

std::optional<Nanos> Scheduler::nextEventTime() const
{
    if (count_ == 0) {
        return std::nullopt;
    }
    return ring_[head_].when;
}

}  // namespace sim
