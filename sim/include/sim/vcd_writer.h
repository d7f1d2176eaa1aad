// SPDX-License-Identifier: Apache-2.0
// Value Change Dump of the board's lines, for GTKWave or PulseView: the
// transmit and receive lines at bit level, the wake and fault lines, and
// the program's completion flags. It is a subscriber of the board's bus.
//
// Changes may be recorded ahead of time (a serial byte's edges are known
// when it starts); they are held back and written in time order once the
// board's time has passed them. While the transmit line is held low it
// shows low, even in the middle of a byte; given back, it shows what the
// serial module is shifting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/output_error.h"
#include "sim/output_file.h"
#include "sim/time.h"

namespace sim {

class VcdWriter {
public:
    // The board's wiring of the lines it shows.
    struct Wiring {
        int wakePin;
        int faultPin;
        std::vector<std::string> flagLabels;  // one variable per completion flag
    };

    // Opens path for writing and subscribes to the bus; throws
    // std::runtime_error when the file cannot be written.
    VcdWriter(const std::string &path, EventBus &bus, Wiring wiring);
    ~VcdWriter();
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    // Writes everything held and closes the file (also at the run's end).
    void close();
    // Writes the changes held up to now, the board's present time, into
    // the file's buffer (after a fatal signal, see fatal_signal.h).
    void writeUpTo(Nanos now);
    // The first write or close that failed, if any.
    const OutputError &outputError() const { return error_; }

private:
    struct Var {
        std::string id;
        std::string name;
        int initial;
    };
    struct Change {
        Nanos when;
        std::uint32_t var;
        bool level;
    };
    struct SerialByte {
        Nanos start;
        std::uint8_t byte;
        Nanos bitTime;
    };
    void change(Nanos when, std::size_t var, bool level);
    void drawByte(std::size_t var, const SerialByte &b);
    void drawEdgesAfter(std::size_t var, const SerialByte &b, unsigned slot);
    bool txShifting(Nanos when) const;
    void holdTxLow(Nanos when);
    void releaseTx(Nanos when);
    // Writes the held changes up to and including now once many are held;
    // now is the board's present time, before which nothing more comes.
    void flushIfMany(Nanos now);
    void flushUpTo(Nanos now);
    void writeChange(const Change &c);

    OutputFile out_;
    OutputError error_;
    std::vector<Var> vars_;
    std::vector<int> last_;
    std::vector<Subscription> subscriptions_;
    // Changes not yet written, from pending_[first_] on, in the order they
    // are written: by time, and at equal times in the order recorded.
    std::vector<Change> pending_;
    std::size_t first_ = 0;
    std::optional<SerialByte> txByte_;  // the last byte the transmitter started
    std::vector<Nanos> flagChangedAt_;  // per variable: a flag's last change as drawn
    std::uint64_t lastTime_ = 0;        // the last time written, in the waveform's unit
    SteppingDecimal<1> tickDigits_;
    bool closed_ = false;
};

}  // namespace sim
