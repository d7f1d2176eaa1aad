#include "sim/scheduler.h"

#include <algorithm>

namespace sim {

Scheduler::EventId Scheduler::at(Nanos when, Action action)
{
    if (when < now_) {
        when = now_;
    }
    EventId id = nextId_++;
    // Insert before every event that is due later, or at the same time but
    // scheduled earlier (latest first, FIFO among equal times).
    auto pos = std::find_if(events_.begin(), events_.end(),
                            [&](const Event &e) { return e.when < when || (e.when == when && e.id < id); });
    events_.insert(pos, Event{when, id, std::move(action)});
    return id;
}

void Scheduler::cancel(EventId id)
{
    auto it = std::find_if(events_.begin(), events_.end(), [&](const Event &e) { return e.id == id; });
    if (it != events_.end()) {
        events_.erase(it);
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
    if (events_.empty()) {
        return false;
    }
    Event e = std::move(events_.back());
    events_.pop_back();
    advanceTo(e.when);
    e.action();
    return true;
}

void Scheduler::runUntil(Nanos until)
{
    while (!events_.empty() && events_.back().when <= until) {
        runNext();
    }
    advanceTo(until);
}

std::optional<Nanos> Scheduler::nextEventTime() const
{
    if (events_.empty()) {
        return std::nullopt;
    }
    return events_.back().when;
}

}  // namespace sim
