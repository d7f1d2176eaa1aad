// Value Change Dump of the board's lines, for GTKWave or PulseView.
//
// Changes may be recorded ahead of time (a serial byte's bits are known when
// it starts); they are held back and written in time order once the board's
// time has passed them.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

class VcdWriter {
public:
    enum class Var { Tx, Rx, Wake, Fault, UartRxRdy, RtiTimeout };

    // Opens path for writing; throws std::runtime_error when it cannot.
    explicit VcdWriter(const std::string &path);
    ~VcdWriter();
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    void change(Nanos when, Var var, bool level);
    std::size_t pending() const { return pending_.size(); }
    // Writes every held change up to and including now; no change may be
    // recorded for an earlier time afterwards.
    void flushUpTo(Nanos now);
    // Writes everything held and closes the file.
    void close();

private:
    struct Change {
        Nanos when;
        std::uint64_t seq;
        Var var;
        bool level;
    };
    void writeChange(const Change &c);

    std::ofstream out_;
    std::vector<Change> pending_;
    std::uint64_t seq_ = 0;
    Nanos lastTime_ = 0;
    bool timeWritten_ = false;
    int last_[6];
    bool closed_ = false;
};

}  // namespace sim
