// SPDX-License-Identifier: Apache-2.0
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
    EventId id = nextId_++;
    freeSlots_.pop_back();  // slot was the spare one, now filled
    insert(Entry{std::max(when, now_), id, &slot});
    return id;
}

void Scheduler::grow()
{
    std::vector<Entry> larger(ring_.empty() ? 64 : 2 * ring_.size());
    for (std::size_t i = 0; i < count_; i++) {
        larger[i] = pending(i);
    }
    ring_ = std::move(larger);
    capacity_ = ring_.size();
    mask_ = capacity_ - 1;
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

void Scheduler::observe()
{
    observeAt_ = now_ + observeEvery_;
    observer_(now_);
}

bool Scheduler::runOne(bool mayAdvance, Nanos limit)
{
    if (count_ == 0 || stopped_) {
        return false;
    }
    const Entry next = pending(0);
    head_ = (head_ + 1) & mask_;
    count_--;
    // The slot stays taken while its action runs, as the action may
    // schedule, cancel or run further events; it is released afterwards
    // also when the observer or the action throws, unless the action asked
    // to run again.
    struct Release {
        Scheduler &s;
        Slot *slot;
        Running outer;
        ~Release()
        {
            s.running_ = outer;
            if (slot != nullptr) {
                s.release(*slot);
            }
        }
    } releaseAfterRun{*this, next.slot, std::exchange(running_, Running{Nanos{}, 0, limit, false, mayAdvance, false})};
    advanceTo(next.when);
    if (stopped_) {
        // The observer ended the run: the event stays as it was, unrun.
        releaseAfterRun.slot = nullptr;
        insert(next);
        return false;
    }
    next.slot->run();
    if (running_.repeat) {
        if (count_ == capacity_) {
            grow();
        }
        releaseAfterRun.slot = nullptr;
        insert(Entry{std::max(running_.when, now_), running_.id, next.slot});
    }
    return true;
}

void Scheduler::runUntil(Nanos until)
{
    while (!stopped_ && count_ != 0 && pending(0).when <= until) {
        runNextWithin(until);
    }
    if (!stopped_) {
        advanceTo(until);
    }
}

std::optional<Nanos> Scheduler::nextEventTime() const
{
    if (count_ == 0) {
        return std::nullopt;
    }
    return ring_[head_].when;
}

}  // namespace sim
