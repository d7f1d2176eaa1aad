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
    struct Event {
        Nanos when;
        EventId id;
        Action action;
    };
    void advanceTo(Nanos t);

    // Kept sorted latest first, so the next event is at the back; few events
    // are ever pending at once.
    std::vector<Event> events_;
    Nanos now_ = 0;
    EventId nextId_ = 1;
    std::function<void(Nanos)> observer_;
};

}  // namespace sim
