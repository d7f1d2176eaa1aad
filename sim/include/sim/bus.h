// SPDX-License-Identifier: Apache-2.0
// The board's event bus: everything that happens on the board, as it
// happens, for any number of subscribers (the recorders, tests, checkers).
//
// Each kind of event is a struct of its own with its own list of
// subscribers, so a publisher pays only for the subscribers of what it
// publishes. Subscribers are called in the order they subscribed. Times are
// virtual nanoseconds since power-on; most events happen at the board's
// present time, a transmission on the receive line is announced at its
// start, which may lie ahead.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/run_outcome.h"
#include "sim/time.h"

namespace sim {

// The microcontroller's transmitter starts a byte on the transmit line:
// its start bit begins at time.
struct ByteLoaded {
    Nanos time;
    std::uint8_t byte;
    Nanos bitTime;
};

// The transmitter's stop bit of a byte ended (whether or not the line was
// the serial module's: onLine is false while the pin was held low).
struct ByteShiftedOut {
    Nanos time;
    std::uint8_t byte;
    Nanos bitTime;
    bool onLine;
};

// The far end starts a transmission on the receive line: its bytes go back
// to back from start, each taking kBitsPerByte bit times.
struct Transmission {
    Nanos start;
    std::span<const std::uint8_t> bytes;
    Nanos bitTime;
};

// A byte from the far end has been received by the serial module (its stop
// bit ended at time); framingError when the receiver's rate did not match.
struct ByteReceived {
    Nanos time;
    std::uint8_t byte;
    bool framingError;
};

// The transmit pin was taken from the serial module and driven low.
struct LineHeldLow {
    Nanos time;
};

// ... and given back after length.
struct LineReleased {
    Nanos time;
    Nanos start;
    Nanos length;
};

// A pin of GPIO port A changed level.
struct PinEdge {
    Nanos time;
    int pin;
    bool level;
};

// The serial driver armed a reception of length bytes into the program's
// buffer; a length of 0 withdraws the reception in progress.
struct ReceptionArmed {
    Nanos time;
    std::uint32_t length;
};

// The serial interrupt took the received byte: stored into the armed
// reception (index counts from 0 within it), or dropped with none armed.
struct ByteTaken {
    Nanos time;
    std::uint8_t byte;
    bool stored;
    std::uint32_t index;
};

// Timer counter block 0 started counting (from its current value).
struct CounterStarted {
    Nanos time;
};

// A completion flag of the program (see Application) changed value.
struct FlagChanged {
    Nanos time;
    std::size_t flag;  // index in Application::flags
    std::string_view label;
    int value;
};

// The program printed a whole line (with its line break).
struct ConsoleLine {
    Nanos time;
    std::string_view text;
};

// The program ended a pass of its main loop (count passes so far).
struct PassEnded {
    Nanos time;
    std::uint64_t count;
};

// The run ends, with the status and reason of its outcome (before the
// failed outputs are counted): recorders write out what they hold.
struct RunEnding {
    Nanos time;
    int status;
    EndReason reason = EndReason::Stopped;
    std::string_view message{};  // a fault's
};

// A note for the logs from outside the board's hardware (the runner: which
// pass a request belongs to, the fault a device put on the line, a wait that
// ran out). Its text stands on a line of its own at time or, with
// onNextTransmission, is appended to the line of the far end's next
// transmission on the receive line.
struct LogNote {
    Nanos time;
    std::string_view text;
    bool onNextTransmission;
    // Fills the place a LogPlaceHeld kept for it (its time is that place's).
    bool fillsHeldPlace = false;
};

// A note of its own line at time that the runner cannot word yet (whether
// a wait that a compare event may have ended did end by it): the logs keep
// its place, holding back the lines after it, until a LogNote with
// fillsHeldPlace fills it or a LogPlaceReleased gives it up. One place is
// held at a time.
struct LogPlaceHeld {
    Nanos time;
};
struct LogPlaceReleased {};

// Subscribers of one kind of event.
template <class Event> class Channel {
public:
    using Handler = std::function<void(const Event &)>;

    std::uint64_t add(Handler handler)
    {
        if (handler) {
            live_++;
        }
        handlers_.push_back({nextId_, std::move(handler)});
        return nextId_++;
    }
    void remove(std::uint64_t id)
    {
        for (auto &h : handlers_) {
            if (h.id == id && h.handler) {
                h.handler = nullptr;  // skipped from now on
                live_--;
            }
        }
    }
    // No subscriber now (also when every one there was has gone).
    bool empty() const { return live_ == 0; }
    // Publishing to no subscriber costs one test where it is published.
    [[gnu::always_inline]] void publish(const Event &event)
    {
        if (live_ != 0) {
            dispatch(event);
        }
    }

private:
    [[gnu::noinline]] void dispatch(const Event &event)
    {
        // By index: a handler may subscribe another one while this runs.
        for (std::size_t i = 0; i < handlers_.size(); i++) {
            if (handlers_[i].handler) {
                handlers_[i].handler(event);
            }
        }
    }

    struct Entry {
        std::uint64_t id;
        Handler handler;
    };
    std::vector<Entry> handlers_;
    std::size_t live_ = 0;  // handlers not removed
    std::uint64_t nextId_ = 1;
};

// Keeps a subscription for as long as it lives.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { reset(); }
    void reset()
    {
        if (cancel_) {
            cancel_();
            cancel_ = nullptr;
        }
    }

private:
    std::function<void()> cancel_;
};

class EventBus {
public:
    // Subscribes for the lifetime of the returned token.
    template <class Event, class Fn> [[nodiscard]] Subscription subscribe(Fn &&fn)
    {
        Channel<Event> &c = channel<Event>();
        std::uint64_t id = c.add(std::forward<Fn>(fn));
        return Subscription([&c, id] { c.remove(id); });
    }

    template <class Event> [[gnu::always_inline]] void publish(const Event &event) { channel<Event>().publish(event); }
    // Whether Event has a subscriber: a publisher on the path of every byte
    // builds its event only then.
    template <class Event> [[gnu::always_inline]] bool wanted() { return !channel<Event>().empty(); }

private:
    template <class Event> Channel<Event> &channel() { return std::get<Channel<Event>>(channels_); }

    std::tuple<Channel<ByteLoaded>, Channel<ByteShiftedOut>, Channel<Transmission>, Channel<ByteReceived>,
               Channel<LineHeldLow>, Channel<LineReleased>, Channel<PinEdge>, Channel<ReceptionArmed>,
               Channel<ByteTaken>, Channel<CounterStarted>, Channel<FlagChanged>, Channel<ConsoleLine>,
               Channel<PassEnded>, Channel<RunEnding>, Channel<LogNote>, Channel<LogPlaceHeld>,
               Channel<LogPlaceReleased>>
        channels_;
};

}  // namespace sim
