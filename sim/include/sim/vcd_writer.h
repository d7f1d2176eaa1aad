// Value Change Dump of the board's lines, for GTKWave or PulseView: the
// transmit and receive lines at bit level, the wake and fault lines, and
// the program's completion flags. It is a subscriber of the board's bus.
//
// Changes may be recorded ahead of time (a serial byte's bits are known when
// it starts); they are held back and written in time order once the board's
// time has passed them.
#pragma once

#include <cstdint>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "sim/output_error.h"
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
        std::uint64_t seq;
        std::size_t var;
        bool level;
    };
    void change(Nanos when, std::size_t var, bool level);
    void drawByte(std::size_t var, Nanos start, std::uint8_t byte, Nanos bitTime);
    // Writes the held changes up to and including now once many are held;
    // now is the board's present time, before which nothing more comes.
    void flushIfMany(Nanos now);
    void flushUpTo(Nanos now);
    void writeChange(const Change &c);

    std::ofstream out_;
    OutputError error_;
    std::vector<Var> vars_;
    std::vector<int> last_;
    std::vector<Subscription> subscriptions_;
    std::vector<Change> pending_;
    std::vector<Nanos> flagChangedAt_;  // per variable: a flag's last change as drawn
    std::uint64_t seq_ = 0;
    Nanos lastTime_ = 0;  // in the waveform's time unit
    bool timeWritten_ = false;
    bool closed_ = false;
};

}  // namespace sim
