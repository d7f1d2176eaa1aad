// SPDX-License-Identifier: Apache-2.0
// Event queue of the hardware models. Time moves only from one event to the
// next; events due at the same instant run in the order they were scheduled,
// so every run with the same inputs is the same.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/time.h"

namespace sim {

class Scheduler {
public:
    using EventId = std::uint64_t;

    Scheduler() = default;
    // Pending events refer to the scheduler's own storage.
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    Nanos now() const { return now_; }

    // Schedules action at time when (not before now). Returns a handle for
    // cancel().
    template <typename F>
    requires std::invocable < std::decay_t<F>
    & > EventId at(Nanos when, F &&action)
    {
        Slot &slot = spareSlot();
        slot.emplace(std::forward<F>(action));
        return enqueue(when, slot);
    }
    template <typename F>
    requires std::invocable < std::decay_t<F>
    & > EventId after(Nanos delay, F &&action) { return at(now_ + delay, std::forward<F>(action)); }
    // Cancels a pending event; unknown or past handles are ignored.
    void cancel(EventId id);

    // Reserves count consecutive handles, the first returned: events
    // scheduled later with atReserved() under them run, among events due at
    // the same time, as if they had been scheduled now. (A model that has a
    // series of events in mind keeps one pending at a time.)
    EventId reserveIds(std::uint64_t count)
    {
        EventId first = nextId_;
        nextId_ += count;
        return first;
    }
    // Schedules action at when under a handle from reserveIds().
    template <typename F>
    requires std::invocable < std::decay_t<F>
    & > void atReserved(Nanos when, EventId id, F &&action)
    {
        Slot &slot = spareSlot();
        slot.emplace(std::forward<F>(action));
        freeSlots_.pop_back();  // slot was the spare one, now filled
        insert(Entry{std::max(when, now_), id, &slot});
    }
    // Called by a running action: once it returns, the same action runs
    // again at when under the reserved handle id, in the slot it has (no
    // new action is placed). Without it, a run action is released.
    void repeatAt(Nanos when, EventId id)
    {
        running_.repeat = true;
        running_.when = when;
        running_.id = id;
    }
    // Called by a running action that has its own next event, under the
    // reserved handle id at when, in mind, to run it at once instead: true,
    // with the clock moved to when (the observer sees it), if the run that
    // runs the action would run that event next. That is, nothing pending
    // runs before it, when is within the run's limit and nobody has ended
    // the run with yieldRun(). Otherwise false, and nothing changes; false
    // too when the observer stopped the scheduler as the clock moved.
    bool advanceWithin(Nanos when, EventId id)
    {
        if (!running_.mayAdvance || running_.yielded || stopped_ || when > running_.limit || when < now_) {
            return false;
        }
        if (count_ != 0) {
            const Entry &first = pending(0);
            if (first.when < when || (first.when == when && first.id < id)) {
                return false;
            }
        }
        advanceTo(when);
        return !stopped_;
    }
    // Ends the present run after the running action: something its caller
    // waits for may have happened (see runNextWithin).
    void yieldRun() { running_.yielded = true; }

    // No event runs from now on (the board's run has ended): the runs
    // below return at once, and time stands where it is. An event whose
    // time the clock had reached when the time observer stopped the
    // scheduler stays pending, unrun.
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }

    // Runs every event due up to and including until, then sets now to it.
    void runUntil(Nanos until);
    // Runs the earliest pending event, moving now to its time. Returns false
    // when nothing is pending (or the scheduler is stopped).
    bool runNext() { return runOne(false, Nanos{}); }
    // The same, but the action may go on to events of its own up to limit
    // (advanceWithin) unless yieldRun() is called: for a caller that would
    // otherwise call runNext() again until something yields.
    bool runNextWithin(Nanos limit) { return runOne(true, limit); }
    std::optional<Nanos> nextEventTime() const;

    // Called when time moves forward (wall-clock pacing, interruption):
    // at every move, or with every > 0 at the first move to at least every
    // past the time it was last called at.
    void setTimeObserver(std::function<void(Nanos)> observer, Nanos every = Nanos{})
    {
        observer_ = std::move(observer);
        observeEvery_ = every;
        observeAt_ = observer_ ? now_ : kNever;
    }

private:
    // Holds one pending action. An action of up to kInline bytes lives in
    // the slot itself (every action the board models schedule does, the
    // device's answer with its record being the largest, some 250 bytes);
    // a larger one on the heap. Slots never move, so an action runs where
    // it is, free to schedule further events meanwhile.
    class Slot {
    public:
        static constexpr std::size_t kInline = 320;
        static constexpr std::size_t kAlign = alignof(std::max_align_t);

        Slot() = default;
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;
        ~Slot() { reset(); }

        template <typename Fn>
        static constexpr bool kFitsInline =
            std::conjunction_v<std::bool_constant<sizeof(Fn) <= kInline>, std::bool_constant<alignof(Fn) <= kAlign>>;

        template <typename F> void emplace(F &&f)
        {
            using Fn = std::decay_t<F>;
            if constexpr (kFitsInline<Fn>) {
                ::new (static_cast<void *>(storage_)) Fn(std::forward<F>(f));
                invoke_ = [](void *p) { (*std::launder(static_cast<Fn *>(p)))(); };
                if constexpr (!std::is_trivially_destructible_v<Fn>) {
                    destroy_ = [](void *p) { std::launder(static_cast<Fn *>(p))->~Fn(); };
                }
            } else {
                Fn *held = new Fn(std::forward<F>(f));
                ::new (static_cast<void *>(storage_)) Fn *(held);
                invoke_ = [](void *p) { (**std::launder(static_cast<Fn **>(p)))(); };
                destroy_ = [](void *p) { delete *std::launder(static_cast<Fn **>(p)); };
            }
        }
        void run() { invoke_(storage_); }
        // Destroys the action, releasing what it holds.
        void reset()
        {
            if (destroy_ != nullptr) {
                auto destroy = std::exchange(destroy_, nullptr);
                destroy(storage_);
            }
        }

    private:
        alignas(kAlign) unsigned char storage_[kInline]{};
        void (*invoke_)(void *) = nullptr;
        void (*destroy_)(void *) = nullptr;
    };

    // A pending event in the queue.
    struct Entry {
        Nanos when;
        EventId id;
        Slot *slot;
    };

    // The slot the next at() fills; it stays spare until enqueue() takes it.
    // Whatever may fail to allocate is done here, before the action is
    // placed.
    Slot &spareSlot()
    {
        if (count_ == capacity_) {
            grow();
        }
        if (freeSlots_.empty()) {
            addSlot();
        }
        return *freeSlots_.back();
    }
    void addSlot();
    EventId enqueue(Nanos when, Slot &slot) noexcept;
    // Puts entry in its place in the ring, which has room for it (inline:
    // every event a model repeats or schedules takes it).
    void insert(Entry entry) noexcept;
    // Empties a slot no longer pending and lists it as free. It is emptied
    // first: whatever its action holds may, as it goes, schedule again.
    void release(Slot &slot) noexcept
    {
        slot.reset();
        freeSlots_.push_back(&slot);  // never beyond the capacity addSlot() reserved
    }
    // Moves the clock forward to t (never back).
    void advanceTo(Nanos t)
    {
        if (t > now_) {
            now_ = t;
            if (now_ >= observeAt_) {
                observe();
            }
        }
    }
    void observe();
    void grow();
    // The ith pending event in running order.
    Entry &pending(std::size_t i) { return ring_[(head_ + i) & mask_]; }

    // The pending events sorted in the order they run, by time and at equal
    // times by id, in a ring whose size is a power of two: pending(0) runs
    // next. Events mostly arrive in time order (a frame is scheduled byte
    // after byte), so a new one finds its place from the back in a step or
    // two; each step moves one small entry. (An event scheduled before many
    // pending ones takes a step for each: the models keep few pending.)
    // Slots are reused once their event has run or been cancelled, so a
    // steady run allocates nothing.
    std::vector<Entry> ring_;
    std::size_t capacity_ = 0;  // ring_.size()
    std::size_t mask_ = 0;      // ring_.size() - 1
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::deque<Slot> slots_;
    std::vector<Slot *> freeSlots_;
    Nanos now_{};
    EventId nextId_ = 1;
    std::function<void(Nanos)> observer_;
    Nanos observeEvery_{};
    static constexpr Nanos kNever = kLatest;
    Nanos observeAt_ = kNever;  // the observer is due at a move to this time or later
    bool stopped_ = false;
    // What the running action asked for with repeatAt() (the innermost
    // run's; an outer run keeps its own meanwhile).
    struct Running {
        Nanos when{};
        EventId id = 0;
        Nanos limit{};
        bool repeat = false;
        bool mayAdvance = false;
        bool yielded = false;
    };
    bool runOne(bool mayAdvance, Nanos limit);
    Running running_;
};

inline void Scheduler::insert(Entry entry) noexcept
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

}  // namespace sim
