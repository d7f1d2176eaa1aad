// SPDX-License-Identifier: Apache-2.0
// Event scheduler of the board models: the order of events (time, then the
// order they were scheduled in), the clock and its observer, cancellation,
// the lifetime of the actions, and a long random workload checked against a
// plain reference queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "sim/scheduler.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

std::size_t allocations() { return g_allocations.load(); }

}  // namespace

// Every allocation of this test program is counted, for the steady-state
// check below.
void *operator new(std::size_t size)
{
    g_allocations++;
    if (void *p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// The library's temporary buffers (std::stable_sort's) come from the
// nothrow form and go back through the plain delete below: it is replaced
// too, so that a sanitizer's own nothrow new is never freed here.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    g_allocations++;
    return std::malloc(size != 0 ? size : 1);
}
// The replacement pair is malloc and free underneath, which the compiler
// cannot tell when it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using sim::Nanos;
using sim::Scheduler;

struct Ran {
    Ran(int l, Nanos t) : label(l), at(t) {}
    // The tables of expected runs give the times as plain nanoseconds.
    Ran(int l, std::uint64_t t) : label(l), at(Nanos{t}) {}
    int label;
    Nanos at;
    bool operator==(const Ran &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Ran &r) { return os << "#" << r.label << "@" << r.at; }

// Schedules label at when, recording it and the clock when it runs.
Scheduler::EventId record(Scheduler &s, std::vector<Ran> &log, Nanos when, int label)
{
    return s.at(when, [&s, &log, label] { log.push_back({label, s.now()}); });
}

void drain(Scheduler &s)
{
    while (s.runNext()) {
    }
}

TEST(Scheduler, RunsByTimeAndEqualTimesInSchedulingOrder)
{
    Scheduler s;
    std::vector<Ran> log;
    const std::array<Nanos, 9> times = {Nanos{30}, Nanos{10}, Nanos{20}, Nanos{10}, Nanos{30},
                                        Nanos{0},  Nanos{10}, Nanos{20}, Nanos{0}};
    for (std::size_t i = 0; i < times.size(); i++) {
        record(s, log, times[i], static_cast<int>(i));
    }
    drain(s);
    EXPECT_EQ(log, (std::vector<Ran>{{5, 0}, {8, 0}, {1, 10}, {3, 10}, {6, 10}, {2, 20}, {7, 20}, {0, 30}, {4, 30}}));
}

// An event scheduled by a running action for the current instant, or for an
// instant already past, runs at the current instant after every event that
// was already due then.
TEST(Scheduler, EventsScheduledWhileRunningQueueBehindThoseAlreadyDue)
{
    Scheduler s;
    std::vector<Ran> log;
    s.at(Nanos{10}, [&] {
        log.push_back({0, s.now()});
        record(s, log, Nanos{10}, 3);
        record(s, log, Nanos{4}, 4);
        record(s, log, Nanos{11}, 5);
        s.after(Nanos{0}, [&] { log.push_back({6, s.now()}); });
    });
    record(s, log, Nanos{10}, 1);
    record(s, log, Nanos{12}, 2);
    drain(s);
    EXPECT_EQ(log, (std::vector<Ran>{{0, 10}, {1, 10}, {3, 10}, {4, 10}, {6, 10}, {5, 11}, {2, 12}}));
}

// A series kept as one pending event under reserved handles runs exactly
// as if each of its events had been scheduled when the handles were
// reserved: after the events already due at the same time, before those
// scheduled later, and interleaved by time with everything else.
TEST(Scheduler, ASeriesUnderReservedHandlesRunsAsIfScheduledAtOnce)
{
    const std::array<Nanos, 4> series = {Nanos{10}, Nanos{20}, Nanos{20}, Nanos{30}};
    auto run = [&](bool asOneEvent) {
        Scheduler s;
        std::vector<Ran> log;
        std::size_t next = 0;
        record(s, log, Nanos{20}, 100);
        record(s, log, Nanos{30}, 101);
        if (asOneEvent) {
            const Scheduler::EventId first = s.reserveIds(series.size());
            s.atReserved(series[0], first, [&s, &log, &next, &series, first] {
                log.push_back({static_cast<int>(next), s.now()});
                next++;
                if (next < series.size()) {
                    s.repeatAt(series[next], first + next);
                }
                // Scheduled from inside the series: after its next event
                // at the same time.
                if (next == 2) {
                    record(s, log, Nanos{20}, 103);
                }
            });
        } else {
            for (std::size_t i = 0; i < series.size(); i++) {
                s.at(series[i], [&, i] {
                    log.push_back({static_cast<int>(i), s.now()});
                    if (i == 1) {
                        record(s, log, Nanos{20}, 103);
                    }
                });
            }
        }
        record(s, log, Nanos{20}, 102);
        record(s, log, Nanos{10}, 104);
        drain(s);
        return log;
    };
    const std::vector<Ran> expected = {{0, 10},   {104, 10}, {100, 20}, {1, 20}, {2, 20},
                                       {102, 20}, {103, 20}, {101, 30}, {3, 30}};
    EXPECT_EQ(run(false), expected);
    EXPECT_EQ(run(true), expected);
}

// A repeating action runs in its own slot again: a series of any length
// allocates nothing once running, and its state lives on between runs.
TEST(Scheduler, ARepeatingActionKeepsItsSlotAndState)
{
    Scheduler s;
    s.at(Nanos{0}, [] {});
    s.runNext();
    std::size_t before = allocations();
    Scheduler::EventId first = s.reserveIds(1000);
    std::array<int, 16> state{};
    int runs = 0;
    s.atReserved(Nanos{5}, first, [&, state]() mutable {
        state[0]++;
        runs = state[0];
        if (state[0] < 1000) {
            s.repeatAt(s.now() + Nanos{5}, first + static_cast<Scheduler::EventId>(state[0]));
        }
    });
    drain(s);
    EXPECT_EQ(allocations() - before, 0U);
    EXPECT_EQ(runs, 1000);
    EXPECT_EQ(s.now(), Nanos{5000});
}

TEST(Scheduler, ClockMovesOnlyForwardAndTheObserverSeesEachMove)
{
    Scheduler s;
    std::vector<Nanos> seen;
    s.setTimeObserver([&](Nanos t) { seen.push_back(t); });
    EXPECT_FALSE(s.runNext());
    EXPECT_EQ(s.nextEventTime(), std::nullopt);

    std::vector<Ran> log;
    record(s, log, Nanos{10}, 0);
    record(s, log, Nanos{10}, 1);
    record(s, log, Nanos{25}, 2);
    record(s, log, Nanos{41}, 3);
    EXPECT_EQ(s.nextEventTime(), std::optional<Nanos>{10});
    s.runUntil(Nanos{40});
    EXPECT_EQ(log, (std::vector<Ran>{{0, 10}, {1, 10}, {2, 25}}));
    EXPECT_EQ(s.now(), Nanos{40});
    EXPECT_EQ(s.nextEventTime(), std::optional<Nanos>{41});
    EXPECT_EQ(seen, (std::vector<Nanos>{Nanos{10}, Nanos{25}, Nanos{40}}));

    // A limit in the past runs nothing and leaves the clock alone.
    s.runUntil(Nanos{30});
    EXPECT_EQ(s.now(), Nanos{40});
    EXPECT_EQ(seen.size(), 3U);

    // after() counts from now; the limit is inclusive.
    s.after(Nanos{5}, [&] { log.push_back({4, s.now()}); });
    s.runUntil(Nanos{45});
    EXPECT_EQ(log, (std::vector<Ran>{{0, 10}, {1, 10}, {2, 25}, {3, 41}, {4, 45}}));
    EXPECT_EQ(s.nextEventTime(), std::nullopt);
    EXPECT_EQ(seen.back(), Nanos{45});
}

// An observer that asks for it sees the clock only once per step: at the
// first move to a step or more past its last call.
TEST(Scheduler, AnObserverWithAStepSeesTheFirstMoveOfEachStep)
{
    Scheduler s;
    std::vector<Nanos> seen;
    s.setTimeObserver([&](Nanos t) { seen.push_back(t); }, Nanos{10});
    for (std::uint64_t t : {3, 5, 12, 13, 14, 40, 49, 50, 51}) {
        s.at(Nanos{t}, [] {});
    }
    s.runUntil(Nanos{75});
    EXPECT_EQ(seen, (std::vector<Nanos>{Nanos{3}, Nanos{13}, Nanos{40}, Nanos{50}, Nanos{75}}));
}

// Stopped by an action or by the observer as the clock moves to an event,
// the scheduler runs nothing more: the event the observer stopped it at
// stays pending, unrun, and every run returns at once with the clock where
// it was.
TEST(Scheduler, AStopEndsEveryRunAndLeavesWhatIsPendingUnrun)
{
    for (bool byObserver : {false, true}) {
        SCOPED_TRACE(byObserver ? "observer" : "action");
        Scheduler s;
        std::vector<Ran> log;
        if (byObserver) {
            s.setTimeObserver([&s](Nanos t) {
                if (t >= Nanos{20}) {
                    s.stop();
                }
            });
        } else {
            s.at(Nanos{20}, [&s] { s.stop(); });
        }
        record(s, log, Nanos{10}, 0);
        record(s, log, Nanos{20}, 1);
        record(s, log, Nanos{30}, 2);
        s.runUntil(Nanos{100});
        EXPECT_TRUE(s.stopped());
        EXPECT_EQ(log, (std::vector<Ran>{{0, 10}}));
        EXPECT_EQ(s.now(), Nanos{20});
        EXPECT_EQ(s.nextEventTime(), std::optional<Nanos>{20});
        EXPECT_FALSE(s.runNext());
        EXPECT_FALSE(s.runNextWithin(Nanos{100}));
        s.runUntil(Nanos{200});
        EXPECT_EQ(s.now(), Nanos{20});
        EXPECT_EQ(log.size(), 1U);
    }
}

TEST(Scheduler, RunUntilRunsEventsAtItsLimitButNotAfter)
{
    Scheduler s;
    std::vector<Ran> log;
    record(s, log, Nanos{10}, 0);
    record(s, log, Nanos{20}, 1);
    record(s, log, Nanos{21}, 2);
    s.runUntil(Nanos{20});
    EXPECT_EQ(log, (std::vector<Ran>{{0, 10}, {1, 20}}));
    EXPECT_EQ(s.now(), Nanos{20});
    EXPECT_EQ(s.nextEventTime(), std::optional<Nanos>{21});
}

TEST(Scheduler, CancelledEventsDoNotRunAndStaleHandlesAreIgnored)
{
    Scheduler s;
    std::vector<Ran> log;
    auto first = record(s, log, Nanos{5}, 0);
    auto middle = record(s, log, Nanos{20}, 1);
    record(s, log, Nanos{20}, 2);
    auto last = record(s, log, Nanos{90}, 3);
    Scheduler::EventId sameTime = 0;
    s.at(Nanos{30}, [&] {
        log.push_back({4, s.now()});
        s.cancel(sameTime);  // due at this instant, after this one
    });
    sameTime = record(s, log, Nanos{30}, 5);
    s.cancel(middle);
    s.cancel(last);
    s.runNext();
    s.cancel(first);  // already run
    s.cancel(0);
    s.cancel(~Scheduler::EventId{0});
    s.cancel(middle);  // twice
    drain(s);
    EXPECT_EQ(log, (std::vector<Ran>{{0, 5}, {2, 20}, {4, 30}}));
    EXPECT_EQ(s.now(), Nanos{30});
}

TEST(Scheduler, AnActionMayCancelItselfOrRescheduleWithoutEffectOnOthers)
{
    Scheduler s;
    std::vector<Ran> log;
    Scheduler::EventId self = 0;
    self = s.at(Nanos{10}, [&] {
        log.push_back({0, s.now()});
        s.cancel(self);
        record(s, log, Nanos{15}, 2);
    });
    record(s, log, Nanos{12}, 1);
    drain(s);
    EXPECT_EQ(log, (std::vector<Ran>{{0, 10}, {1, 12}, {2, 15}}));
}

// Handles are distinct and never 0, which callers use for "no event".
TEST(Scheduler, HandlesAreDistinctAndNeverZero)
{
    Scheduler s;
    std::vector<Scheduler::EventId> ids;
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 40; i++) {
            ids.push_back(s.after(static_cast<Nanos>(i % 7), [] {}));
        }
        s.cancel(ids[ids.size() - 3]);
        drain(s);
    }
    for (std::size_t i = 0; i < ids.size(); i++) {
        EXPECT_NE(ids[i], 0U);
        for (std::size_t j = 0; j < i; j++) {
            ASSERT_NE(ids[i], ids[j]) << i << " and " << j;
        }
    }
}

// What an action holds is released when it has run or is cancelled, and
// when the scheduler goes with events still pending; for actions small
// enough to be kept in place and for larger ones.
template <std::size_t Padding> void checkActionsAreReleased()
{
    auto ran = std::make_shared<int>(0);
    auto cancelled = std::make_shared<int>(0);
    auto pending = std::make_shared<int>(0);
    std::weak_ptr<int> ranWeak = ran, cancelledWeak = cancelled, pendingWeak = pending;
    std::array<char, Padding> pad{};
    {
        Scheduler s;
        int runs = 0;
        s.at(Nanos{1}, [&runs, pad, p = std::move(ran)] { runs += *p + 1 + pad[0]; });
        auto id = s.at(Nanos{2}, [pad, p = std::move(cancelled)] { (void)p, (void)pad; });
        s.at(Nanos{3}, [pad, p = std::move(pending)] { (void)p, (void)pad; });
        s.runNext();
        EXPECT_EQ(runs, 1) << Padding;
        EXPECT_TRUE(ranWeak.expired()) << Padding;
        s.cancel(id);
        EXPECT_TRUE(cancelledWeak.expired()) << Padding;
        EXPECT_FALSE(pendingWeak.expired()) << Padding;
    }
    EXPECT_TRUE(pendingWeak.expired()) << Padding;
}

TEST(Scheduler, ActionsAreReleasedOnceRunOrCancelled)
{
    checkActionsAreReleased<1>();
    checkActionsAreReleased<100>();
    checkActionsAreReleased<1000>();
}

// Once the queue has grown to the size a run needs, scheduling, cancelling
// and running allocate nothing, for actions up to the size of the device's
// answer with its record.
TEST(Scheduler, ASteadyRunAllocatesNothing)
{
    Scheduler s;
    struct Answer {
        std::array<std::uint8_t, 150> bytes{};
        std::vector<std::uint8_t> sent;
    };
    unsigned sum = 0;
    auto round = [&] {
        Answer answer;
        answer.sent.assign(39, 0xBD);
        answer.bytes[0] = 1;
        s.after(Nanos{2000}, [&sum, a = std::move(answer)]() mutable { sum += a.bytes[0] + a.sent.at(38); });
        Scheduler::EventId doomed = 0;
        for (int i = 0; i < 40; i++) {
            std::uint8_t b = static_cast<std::uint8_t>(i);
            Scheduler::EventId id = s.after(static_cast<Nanos>(40 * i), [&sum, b] { sum += b; });
            if (i == 7) {
                doomed = id;
            }
        }
        s.cancel(doomed);
        s.runUntil(s.now() + Nanos{3000});
    };
    round();
    round();
    std::size_t before = allocations();
    for (int i = 0; i < 1000; i++) {
        round();
    }
    std::size_t during = allocations() - before;
    // The answer's vector is the test's own: one per round.
    EXPECT_EQ(during, 1000U);
    EXPECT_EQ(sum, 1002U * (1 + 0xBD + 40 * 39 / 2 - 7));
}

// Actions of any size keep their state; an action may itself run the
// queue (a model that waits for the line inside a callback).
TEST(Scheduler, LargeActionsAndNestedRuns)
{
    Scheduler s;
    std::vector<Ran> log;
    std::array<std::uint8_t, 300> big{};
    for (std::size_t i = 0; i < big.size(); i++) {
        big[i] = static_cast<std::uint8_t>(i * 7);
    }
    unsigned sum = 0;
    s.at(Nanos{5}, [&, big] {
        for (std::uint8_t b : big) {
            sum += b;
        }
        log.push_back({0, s.now()});
        record(s, log, Nanos{8}, 2);
        s.runUntil(Nanos{9});  // runs 1 and 2 from inside this action
        log.push_back({3, s.now()});
    });
    record(s, log, Nanos{7}, 1);
    record(s, log, Nanos{9}, 4);
    record(s, log, Nanos{12}, 5);
    drain(s);
    unsigned expected = 0;
    for (std::uint8_t b : big) {
        expected += b;
    }
    EXPECT_EQ(sum, expected);
    EXPECT_EQ(log, (std::vector<Ran>{{0, 5}, {1, 7}, {2, 8}, {4, 9}, {3, 9}, {5, 12}}));
}

// The obvious queue: every pending event in a list, the earliest (and
// among equal times the first scheduled) found by a full scan.
class ReferenceQueue {
public:
    using EventId = std::uint64_t;

    Nanos now() const { return now_; }
    EventId at(Nanos when, std::function<void()> action)
    {
        pending_.push_back({std::max(when, now_), next_, std::move(action)});
        return next_++;
    }
    EventId after(Nanos delay, std::function<void()> action) { return at(now_ + delay, std::move(action)); }
    void cancel(EventId id)
    {
        for (std::size_t i = 0; i < pending_.size(); i++) {
            if (pending_[i].id == id) {
                pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
                return;
            }
        }
    }
    bool runNext()
    {
        if (pending_.empty()) {
            return false;
        }
        std::size_t best = 0;
        for (std::size_t i = 1; i < pending_.size(); i++) {
            const Pending &p = pending_[i];
            if (p.when < pending_[best].when || (p.when == pending_[best].when && p.id < pending_[best].id)) {
                best = i;
            }
        }
        Pending p = std::move(pending_[best]);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(best));
        now_ = std::max(now_, p.when);
        p.action();
        return true;
    }
    void runUntil(Nanos until)
    {
        while (nextEventTime() && *nextEventTime() <= until) {
            runNext();
        }
        now_ = std::max(now_, until);
    }
    std::optional<Nanos> nextEventTime() const
    {
        std::optional<Nanos> t;
        for (const Pending &p : pending_) {
            if (!t || p.when < *t) {
                t = p.when;
            }
        }
        return t;
    }

private:
    struct Pending {
        Nanos when;
        EventId id;
        std::function<void()> action;
    };
    std::vector<Pending> pending_;
    Nanos now_{};
    EventId next_ = 1;
};

// One random program of scheduling (ties are frequent, some times are in
// the past), cancelling (pending and stale handles) and running, whose
// actions schedule further events; returns what ran, when, and the next
// event time after each step.
template <typename Queue> std::vector<Ran> randomWork(Queue &q, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::vector<Ran> log;
    std::vector<typename Queue::EventId> issued;
    int label = 0;
    std::function<void(int, int)> schedule = [&](int depth, int mode) {
        int me = label++;
        Nanos when{};
        switch (mode) {
        case 0:
            when = q.now() + Nanos{pick(4)};  // ties
            break;
        case 1:
            when = q.now() + Nanos{pick(5000)};
            break;
        default:
            when = q.now() > Nanos{50} ? q.now() - Nanos{pick(50)} : Nanos{};  // in the past
            break;
        }
        std::uint32_t children = depth < 3 ? pick(3) : 0;
        int childMode = static_cast<int>(pick(3));
        issued.push_back(q.at(when, [&q, &log, &schedule, me, depth, children, childMode] {
            log.push_back({me, q.now()});
            for (std::uint32_t c = 0; c < children; c++) {
                schedule(depth + 1, childMode);
            }
        }));
    };
    for (int step = 0; step < 20000; step++) {
        // Phases that let the queue grow deep and then drain it.
        bool growing = (step / 2500) % 2 == 0;
        std::uint32_t op = pick(10);
        if (op < (growing ? 6U : 2U)) {
            schedule(0, static_cast<int>(pick(3)));
        } else if (op < 7 && !issued.empty()) {
            q.cancel(issued[pick(static_cast<std::uint32_t>(issued.size()))]);
        } else if (op < 9) {
            q.runNext();
        } else {
            q.runUntil(q.now() + Nanos{pick(200)});
        }
        auto next = q.nextEventTime();
        log.push_back({-1, next ? *next : sim::kLatest});
    }
    while (q.runNext()) {
    }
    log.push_back({-2, q.now()});
    return log;
}

TEST(Scheduler, MatchesTheReferenceQueueOnRandomWork)
{
    for (std::uint32_t seed : {1U, 2U, 3U, 20261222U}) {
        Scheduler s;
        ReferenceQueue r;
        std::vector<Ran> got = randomWork(s, seed);
        std::vector<Ran> want = randomWork(r, seed);
        ASSERT_EQ(got.size(), want.size()) << "seed " << seed;
        for (std::size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(got[i], want[i]) << "seed " << seed << ", entry " << i;
        }
    }
}

}  // namespace
