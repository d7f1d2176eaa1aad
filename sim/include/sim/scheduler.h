// Event queue of the hardware models. Time moves only from one event to the
// next; events due at the same instant run in the order they were scheduled,
// so every run with the same inputs is the same.
#pragma once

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
    // What at() accepts: anything callable as void(), this among others.
    using Action = std::function<void()>;
    using EventId = std::uint64_t;

    Scheduler() = default;
    // Pending events refer to the scheduler's own storage.
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    Nanos now() const { return now_; }

    // Schedules action at time when (not before now). Returns a handle for
    // cancel().
    template <typename F>
        requires std::invocable<std::decay_t<F> &>
    EventId at(Nanos when, F &&action)
    {
        Slot &slot = spareSlot();
        slot.emplace(std::forward<F>(action));
        return enqueue(when, slot);
    }
    template <typename F>
        requires std::invocable<std::decay_t<F> &>
    EventId after(Nanos delay, F &&action)
    {
        return at(now_ + delay, std::forward<F>(action));
    }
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
    // Holds one pending action. An action of up to kInline bytes lives in
    // the slot itself (every action the board models schedule does, the
    // device's answer with its record being the largest); a larger one on
    // the heap. Slots never move, so an action runs where it is, free to
    // schedule further events meanwhile.
    class Slot {
    public:
        static constexpr std::size_t kInline = 192;
        static constexpr std::size_t kAlign = alignof(std::max_align_t);

        Slot() = default;
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;
        ~Slot() { reset(); }

        template <typename Fn>
        static constexpr bool kFitsInline = std::conjunction_v<std::bool_constant<sizeof(Fn) <= kInline>,
                                                               std::bool_constant<alignof(Fn) <= kAlign>>;

        template <typename F>
        void emplace(F &&f)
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
    // Earlier time first; at equal times the one scheduled first (ids grow).
    static bool runsBefore(const Entry &a, const Entry &b)
    {
        return a.when < b.when || (a.when == b.when && a.id < b.id);
    }

    // The slot the next at() fills; it stays spare until enqueue() takes it.
    Slot &spareSlot();
    EventId enqueue(Nanos when, Slot &slot);
    void release(Slot &slot);
    void advanceTo(Nanos t);
    void siftUp(std::size_t i);
    void siftDown(std::size_t i);
    void removeAt(std::size_t i);

    // Binary min-heap of the pending events on (when, id): the root runs
    // next. Its entries are small and plainly copied as the heap reorders.
    // Slots are reused once their event has run or been cancelled, so a
    // steady run allocates nothing here.
    std::vector<Entry> heap_;
    std::deque<Slot> slots_;
    std::vector<Slot *> freeSlots_;
    Nanos now_ = 0;
    EventId nextId_ = 1;
    std::function<void(Nanos)> observer_;
};

}  // namespace sim
