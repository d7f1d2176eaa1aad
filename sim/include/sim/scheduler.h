// Event queue of the hardware models. Time moves only from one event to the
// next; events due at the same instant run in the order they were scheduled,
// so every run with the same inputs is the same.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/time.h"

namespace sim {

class Scheduler {
public:
    using Action = std::function<void()>;
    using EventId = std::uint64_t;

    Nanos now() const { return now_; }

    // Schedules action at time when (not before now). Returns a handle for
    // cancel().
    EventId at(Nanos when, Action action);
    EventId after(Nanos delay, Action action) { return at(now_ + delay, std::move(action)); }
    // Cancels a pending event; unknown or past handles are ignored.
    void cancel(EventId id);

    // Runs every event due up to and including until, then sets now to it.
    void runUntil(Nanos until);
    // Runs the earliest pending event, moving now to its time. Returns false
    // when nothing is pending.
    bool runNext();
    std::optional<Nanos> nextEventTime() const;

    // Called whenever time moves forward (wall-clock pacing, interruption).
    void setTimeObserver(std::function<void(Nanos)> observer) { observer_ = std::move(observer); }

private:
    // A pending event; its action waits in slots_[slot].
    struct Entry {
        Nanos when;
        EventId id;
        std::uint32_t slot;
    };
    // Earlier time first; at equal times the one scheduled first (ids grow).
    static bool runsBefore(const Entry &a, const Entry &b)
    {
        return a.when < b.when || (a.when == b.when && a.id < b.id);
    }
    void advanceTo(Nanos t);
    void siftUp(std::size_t i);
    void siftDown(std::size_t i);
    void removeAt(std::size_t i);

    // Binary min-heap of the pending events on (when, id): the root runs
    // next. Its entries are small and plainly copied as the heap reorders;
    // the actions stay in their slots, which are reused once their event
    // has run or been cancelled, so a steady run allocates nothing here.
    std::vector<Entry> heap_;
    std::vector<Action> slots_;
    std::vector<std::uint32_t> freeSlots_;
    Nanos now_ = 0;
    EventId nextId_ = 1;
    std::function<void(Nanos)> observer_;
};

}  // namespace sim
