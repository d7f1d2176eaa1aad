#include "sim/vcd_writer.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

struct VarInfo {
    const char *id;
    const char *name;
    int initial;
};

// Lines idle high (serial) or start low (wake, fault, flags).
constexpr VarInfo kVars[] = {
    {"t", "link_tx", 1}, {"r", "link_rx", 1},     {"w", "wake", 0},
    {"f", "fault", 0},   {"u", "UART_RX_RDY", 0}, {"o", "RTI_TIMEOUT", 0},
};

}  // namespace

VcdWriter::VcdWriter(const std::string &path) : out_(path)
{
    if (!out_) {
        throw std::runtime_error("cannot write waveform file '" + path + "'");
    }
    out_ << "$timescale 1ns $end\n$scope module board $end\n";
    for (const auto &v : kVars) {
        out_ << "$var wire 1 " << v.id << ' ' << v.name << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (int i = 0; i < 6; i++) {
        last_[i] = kVars[i].initial;
        out_ << kVars[i].initial << kVars[i].id << '\n';
    }
    out_ << "$end\n";
    timeWritten_ = true;
}

VcdWriter::~VcdWriter() { close(); }

void VcdWriter::change(Nanos when, Var var, bool level) { pending_.push_back(Change{when, seq_++, var, level}); }

void VcdWriter::writeChange(const Change &c)
{
    int idx = static_cast<int>(c.var);
    int level = c.level ? 1 : 0;
    if (last_[idx] == level) {
        return;
    }
    last_[idx] = level;
    if (c.when != lastTime_ || !timeWritten_) {
        out_ << '#' << c.when << '\n';
        lastTime_ = c.when;
        timeWritten_ = true;
    }
    out_ << level << kVars[idx].id << '\n';
}

void VcdWriter::flushUpTo(Nanos now)
{
    auto due = std::partition(pending_.begin(), pending_.end(), [&](const Change &c) { return c.when <= now; });
    std::sort(pending_.begin(), due,
              [](const Change &a, const Change &b) { return a.when != b.when ? a.when < b.when : a.seq < b.seq; });
    for (auto it = pending_.begin(); it != due; ++it) {
        writeChange(*it);
    }
    pending_.erase(pending_.begin(), due);
}

void VcdWriter::close()
{
    if (closed_) {
        return;
    }
    flushUpTo(~Nanos{0});
    out_.flush();
    out_.close();
    closed_ = true;
}

}  // namespace sim
