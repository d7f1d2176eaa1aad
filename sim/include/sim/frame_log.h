// SPDX-License-Identifier: Apache-2.0
// Frame log of the link: one line per frame and per line event, in the order
// of their start times.
//
//   <time µs> TX <bytes>         command frame, first byte's start bit at time
//   <time µs> RX <bytes>         one transmission of the device
//   <time µs> TXLOW <length µs>  transmit line held low (clear or reset)
//   <time µs> WAKE <0|1>         edge of the wake line
//   <time µs> FAULTLINE <0|1>    edge of the fault line
//   <time µs> <note>             a note of the runner's (LogNote) on a line
//                                of its own; a note meant for the next
//                                transmission is appended to its RX line; a
//                                place held for a note (LogPlaceHeld) keeps
//                                the lines after it back until it is filled
//                                or given up (and at the close)
//
// Times have three decimals; bytes are upper-case hex separated by spaces.
// Lines are written as soon as every line before them is complete, and
// flushed one by one when asked to (a paced run, so that it can be
// followed as it grows). It is a subscriber of the board's bus.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bus.h"
#include "sim/output_error.h"
#include "sim/output_file.h"
#include "sim/time.h"

namespace sim {

std::string formatMicros(Nanos t);

class FrameLog {
public:
    // The length of the command frame a byte starts (the device's framing);
    // nullopt when it starts none.
    using FrameLength = std::function<std::optional<std::size_t>(std::uint8_t first)>;

    // Opens path for writing and subscribes to the bus; edges of wakePin
    // and of faultPin (if not negative) are logged; with flushEachLine
    // every line is passed on to the file as it is written. Throws
    // std::runtime_error when the file cannot be written.
    FrameLog(const std::string &path, EventBus &bus, FrameLength frameLength, int wakePin, bool flushEachLine = false,
             int faultPin = -1);
    ~FrameLog();
    FrameLog(const FrameLog &) = delete;
    FrameLog &operator=(const FrameLog &) = delete;

    // Writes what is held and closes the file (also at the run's end).
    void close();
    // The first write or close that failed, if any.
    const OutputError &outputError() const { return error_; }

private:
    // A byte from the microcontroller whose start bit begins at start.
    // Bytes are grouped into command frames by the length their first byte
    // announces.
    void txByte(Nanos start, std::uint8_t byte);
    // Opens the line of the frame that the byte first begins.
    [[gnu::noinline]] void startTxFrame(Nanos start, std::uint8_t first);
    void txLowBegin(Nanos start);
    void txLowEnd(Nanos length);
    void rxTransmission(Nanos start, std::span<const std::uint8_t> bytes);
    void pinEdge(Nanos when, std::string_view text);
    void note(const LogNote &n);
    void holdPlace(Nanos time);
    void releasePlace();

    // A line whose time is known; its text (after the time) may come later.
    struct Entry {
        Nanos start;
        std::string text;  // the whole line, held while an earlier one is open
        bool complete;
    };
    // Opens an entry in start order.
    Entry &open(Nanos start);
    // Completes e with the text fill writes (at most length characters) and
    // writes out what is ready.
    template <class Fill> void complete(Entry &e, std::size_t length, Fill fill);
    // A line complete at once: written now when nothing before it waits.
    template <class Fill> void line(Nanos start, std::size_t length, Fill fill);
    // Writes a line straight to the file.
    template <class Fill> void put(Nanos start, std::size_t length, Fill fill);
    void add(Entry &e, std::string_view text);
    void endTxFrame();
    void writeReady();
    void written();

    OutputFile out_;
    bool flushEachLine_;
    OutputError error_;
    std::string rxNote_;  // appended to the next RX line
    FrameLength frameLength_;
    std::vector<Subscription> subscriptions_;
    std::list<Entry> entries_;  // in start order
    std::list<Entry> spare_;    // written entries, kept for their text's room
    Entry *txFrame_ = nullptr;
    std::vector<std::uint8_t> txBytes_;
    std::size_t txExpected_ = 0;
    Entry *txLow_ = nullptr;
    Entry *held_ = nullptr;  // the place held for a note
    // The lines' times in microseconds with three decimals. The whole
    // seconds change rarely from one line to the next: their digits are
    // kept as text, and only the nine digits below them are formatted.
    class TimeText {
    public:
        // Needs room for kMicrosRoom characters at out.
        char *put(char *out, Nanos t);

    private:
        std::uint64_t seconds_ = 0;  // whole seconds
        char text_[OutputFile::kMaxDecimal] = {};
        std::size_t length_ = 0;
    };
    TimeText startDigits_;
    bool closed_ = false;
};

}  // namespace sim
