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

void Scheduler::insert(Entry entry) noexcept
{
    // Mostly the new event has the largest id and a time no earlier than
    // the others', so it goes after every event due at its time or earlier
    // in a step or two from the back.
    Entry *const ring = ring_.data();
    const std::size_t head = head_;
    const std::size_t mask = mask_;
    std::size_t i = count_;
    while (i > 0) {
        const Entry &before = ring[(head + i - 1) & mask];
        if (before.when < entry.when || (before.when == entry.when && before.id < entry.id)) {
            break;
        }
        ring[(head + i) & mask] = before;
        i--;
    }
    ring[(head + i) & mask] = entry;
    count_++;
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
        if (now_ >= observeAt_ && observer_) {
            observeAt_ = now_ + observeEvery_;
            observer_(now_);
        }
    }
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
    } releaseAfterRun{*this, next.slot, std::exchange(running_, Running{false, 0, 0, mayAdvance, limit, false})};
    advanceTo(next.when);
    if (stopped_) {
        // The observer ended the run: the event stays as it was, unrun.
        releaseAfterRun.slot = nullptr;
        insert(next);
        return false;
    }
    next.slot->run();
    if (running_.repeat) {
        if (count_ == ring_.size()) {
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
