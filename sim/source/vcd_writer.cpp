#include "sim/vcd_writer.h"

#include <algorithm>
#include <stdexcept>

#include "sim/serial.h"

namespace sim {

namespace {

enum : std::size_t { kTx, kRx, kWake, kFault, kFirstFlag };

// Identifiers of the flags' variables, in the order of the flags.
constexpr const char *kFlagIds[] = {"u", "o", "a", "b", "c", "d", "e", "g", "h", "i"};

// Held changes are written out once there are this many.
constexpr std::size_t kFlushAt = 1024;

// The waveform's time unit: 40 per bit of the link, fine enough for any
// decoder, and a sample rate (10 MHz) that sigrok and PulseView import
// without downsampling. Times are rounded to the nearest unit.
constexpr Nanos kTick = 100;
constexpr const char *kTimescale = "100ns";

}  // namespace

VcdWriter::VcdWriter(const std::string &path, EventBus &bus, Wiring wiring)
    : out_(path),
      error_("waveform file '" + path + "'")
{
    if (!out_) {
        throw std::runtime_error("cannot write waveform file '" + path + "'");
    }
    if (wiring.flagLabels.size() > std::size(kFlagIds)) {
        throw std::runtime_error("the waveform shows at most " + std::to_string(std::size(kFlagIds)) + " flags");
    }
    // Lines idle high (serial) or start low (wake, fault, flags).
    vars_ = {{"t", "link_tx", 1}, {"r", "link_rx", 1}, {"w", "wake", 0}, {"f", "fault", 0}};
    for (std::size_t i = 0; i < wiring.flagLabels.size(); i++) {
        vars_.push_back({kFlagIds[i], wiring.flagLabels[i], 0});
    }
    flagChangedAt_.assign(vars_.size(), 0);
    out_ << "$timescale " << kTimescale << " $end\n$scope module board $end\n";
    for (const auto &v : vars_) {
        out_ << "$var wire 1 " << v.id << ' ' << v.name << " $end\n";
    }
    out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (const auto &v : vars_) {
        last_.push_back(v.initial);
        out_ << v.initial << v.id << '\n';
    }
    out_ << "$end\n";
    timeWritten_ = true;

    subscriptions_.push_back(bus.subscribe<ByteLoaded>([this](const ByteLoaded &e) {
        flushIfMany(e.time);
        drawByte(kTx, e.time, e.byte, e.bitTime);
    }));
    subscriptions_.push_back(bus.subscribe<Transmission>([this](const Transmission &e) {
        for (std::size_t i = 0; i < e.bytes.size(); i++) {
            drawByte(kRx, e.start + e.bitTime * kBitsPerByte * i, e.bytes[i], e.bitTime);
        }
    }));
    subscriptions_.push_back(bus.subscribe<LineHeldLow>([this](const LineHeldLow &e) {
        flushIfMany(e.time);
        change(e.time, kTx, false);
    }));
    subscriptions_.push_back(bus.subscribe<LineReleased>([this](const LineReleased &e) { change(e.time, kTx, true); }));
    subscriptions_.push_back(bus.subscribe<PinEdge>([this, wiring](const PinEdge &e) {
        flushIfMany(e.time);
        if (e.pin == wiring.wakePin) {
            change(e.time, kWake, e.level);
        } else if (e.pin == wiring.faultPin) {
            change(e.time, kFault, e.level);
        }
    }));
    subscriptions_.push_back(bus.subscribe<FlagChanged>([this](const FlagChanged &e) {
        flushIfMany(e.time);
        change(e.time, kFirstFlag + e.flag, e.value != 0);
    }));
    subscriptions_.push_back(bus.subscribe<RunEnding>([this](const RunEnding &) { close(); }));
}

VcdWriter::~VcdWriter() { close(); }

void VcdWriter::change(Nanos when, std::size_t var, bool level)
{
    if (var >= vars_.size()) {
        return;
    }
    if (var >= kFirstFlag) {
        // A flag set and cleared in one instant (by an interrupt and the
        // code polling it, or a CPU that takes no time) is still a pulse:
        // drawn at least one time unit wide, so that a viewer shows it and
        // a counter counts it. Later changes of the flag follow it.
        when = std::max(when, flagChangedAt_[var] + kTick);
        flagChangedAt_[var] = when;
    }
    pending_.push_back(Change{when, seq_++, var, level});
}

void VcdWriter::drawByte(std::size_t var, Nanos start, std::uint8_t byte, Nanos bitTime)
{
    change(start, var, false);
    for (int i = 0; i < 8; i++) {
        change(start + bitTime * static_cast<Nanos>(i + 1), var, ((byte >> i) & 1U) != 0);
    }
    change(start + bitTime * 9, var, true);
}

void VcdWriter::writeChange(const Change &c)
{
    int level = c.level ? 1 : 0;
    if (last_[c.var] == level) {
        return;
    }
    last_[c.var] = level;
    Nanos tick = (c.when + kTick / 2) / kTick;
    if (tick != lastTime_ || !timeWritten_) {
        out_ << '#' << tick << '\n';
        lastTime_ = tick;
        timeWritten_ = true;
    }
    out_ << level << vars_[c.var].id << '\n';
}

void VcdWriter::flushIfMany(Nanos now)
{
    if (pending_.size() > kFlushAt) {
        flushUpTo(now);
    }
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
    error_.check(out_);
}

void VcdWriter::close()
{
    if (closed_) {
        return;
    }
    flushUpTo(~Nanos{0});
    out_.flush();
    error_.check(out_);
    out_.close();
    error_.check(out_);
    closed_ = true;
}

}  // namespace sim
