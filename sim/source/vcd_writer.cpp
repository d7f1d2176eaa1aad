// SPDX-License-Identifier: Apache-2.0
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
constexpr Nanos kTick = nanoseconds(100);
constexpr const char *kTimescale = "100ns";

}  // namespace

VcdWriter::VcdWriter(const std::string &path, EventBus &bus, Wiring wiring)
    : out_(path),
      error_("waveform file '" + path + "'")
{
    if (!out_.isOpen()) {
        error_.fail(out_.error());
        throw std::runtime_error(error_.message());
    }
    if (wiring.flagLabels.size() > std::size(kFlagIds)) {
        throw std::runtime_error("the waveform shows at most " + std::to_string(std::size(kFlagIds)) + " flags");
    }
    // Lines idle high (serial) or start low (wake, fault, flags).
    vars_ = {{"t", "link_tx", 1}, {"r", "link_rx", 1}, {"w", "wake", 0}, {"f", "fault", 0}};
    for (std::size_t i = 0; i < wiring.flagLabels.size(); i++) {
        vars_.push_back({kFlagIds[i], wiring.flagLabels[i], 0});
    }
    flagChangedAt_.assign(vars_.size(), Nanos{});
    out_.write("$timescale ");
    out_.write(kTimescale);
    out_.write(" $end\n$scope module board $end\n");
    for (const auto &v : vars_) {
        out_.write("$var wire 1 ");
        out_.write(v.id);
        out_.put(' ');
        out_.write(v.name);
        out_.write(" $end\n");
    }
    out_.write("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (const auto &v : vars_) {
        last_.push_back(v.initial);
        out_.put(static_cast<char>('0' + v.initial));
        out_.write(v.id);
        out_.put('\n');
    }
    out_.write("$end\n");  // the header ends at time 0 (lastTime_)

    subscriptions_.push_back(bus.subscribe<ByteLoaded>([this](const ByteLoaded &e) {
        flushIfMany(e.time);
        txByte_ = SerialByte{e.time, e.byte, e.bitTime};
        drawByte(kTx, *txByte_);
    }));
    subscriptions_.push_back(bus.subscribe<Transmission>([this](const Transmission &e) {
        for (std::size_t i = 0; i < e.bytes.size(); i++) {
            drawByte(kRx, {e.start + e.bitTime * kBitsPerByte * i, e.bytes[i], e.bitTime});
        }
    }));
    subscriptions_.push_back(bus.subscribe<LineHeldLow>([this](const LineHeldLow &e) {
        flushIfMany(e.time);
        holdTxLow(e.time);
    }));
    subscriptions_.push_back(bus.subscribe<LineReleased>([this](const LineReleased &e) { releaseTx(e.time); }));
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
    const Change c{when, static_cast<std::uint32_t>(var), level};
    // Mostly recorded in time order: the new change goes after every held
    // one at its time or earlier, found from the back in a step or two.
    if (pending_.size() == first_ || pending_.back().when <= when) {
        pending_.push_back(c);
        return;
    }
    std::size_t at = pending_.size();
    while (at > first_ && pending_[at - 1].when > when) {
        at--;
    }
    pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(at), c);
}

namespace {

constexpr unsigned kSlots = kBitsPerByte;

// The level of slot k of a serial byte: the start bit, eight data bits
// (least significant first), the stop bit.
bool slotLevel(std::uint8_t byte, unsigned k)
{
    if (k == 0) {
        return false;
    }
    return k > 8 || ((byte >> (k - 1)) & 1U) != 0;
}

}  // namespace

void VcdWriter::drawByte(std::size_t var, const SerialByte &b)
{
    change(b.start, var, false);
    drawEdgesAfter(var, b, 0);
}

// Only the edges: a bit that repeats the one before changes nothing.
void VcdWriter::drawEdgesAfter(std::size_t var, const SerialByte &b, unsigned slot)
{
    bool level = slotLevel(b.byte, slot);
    for (unsigned k = slot + 1; k < kSlots; k++) {
        if (slotLevel(b.byte, k) != level) {
            level = !level;
            change(b.start + b.bitTime * k, var, level);
        }
    }
}

bool VcdWriter::txShifting(Nanos when) const { return txByte_ && when < txByte_->start + txByte_->bitTime * kSlots; }

void VcdWriter::holdTxLow(Nanos when)
{
    // The pin is held low whatever the serial module shifts: the rest of a
    // byte in progress is not drawn.
    if (txShifting(when)) {
        auto held = std::remove_if(pending_.begin() + static_cast<std::ptrdiff_t>(first_), pending_.end(),
                                   [when](const Change &c) { return c.var == kTx && c.when > when; });
        pending_.erase(held, pending_.end());
    }
    change(when, kTx, false);
}

void VcdWriter::releaseTx(Nanos when)
{
    if (!txShifting(when)) {
        change(when, kTx, true);  // idle
        return;
    }
    // Back to the serial module's output: the bit of the byte still
    // shifting, and the edges after it.
    const SerialByte &b = *txByte_;
    const auto slot = static_cast<unsigned>((when - b.start) / b.bitTime);
    change(when, kTx, slotLevel(b.byte, slot));
    drawEdgesAfter(kTx, b, slot);
}

[[gnu::always_inline]] inline void VcdWriter::writeChange(const Change &c)
{
    int level = c.level ? 1 : 0;
    if (last_[c.var] == level) {
        return;
    }
    last_[c.var] = level;
    const std::string &id = vars_[c.var].id;
    char *p = out_.room(OutputFile::kMaxDecimal + id.size() + 4);
    const std::uint64_t tick = (c.when + kTick / 2) / kTick;
    if (tick != lastTime_) {
        *p++ = '#';
        p = tickDigits_.put(p, tick);
        *p++ = '\n';
        lastTime_ = tick;
    }
    *p++ = static_cast<char>('0' + level);
    p = std::copy(id.begin(), id.end(), p);
    *p++ = '\n';
    out_.commit(p);
}

void VcdWriter::flushIfMany(Nanos now)
{
    if (pending_.size() - first_ > kFlushAt) {
        flushUpTo(now);
    }
}

void VcdWriter::writeUpTo(Nanos now)
{
    if (closed_) {
        return;
    }
    while (first_ < pending_.size() && pending_[first_].when <= now) {
        writeChange(pending_[first_++]);
    }
}

void VcdWriter::flushUpTo(Nanos now)
{
    writeUpTo(now);
    // What is written goes once it is most of what is held.
    if (first_ * 2 >= pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
    }
    if (out_.error() != 0) {
        error_.fail(out_.error());
    }
}

void VcdWriter::close()
{
    if (closed_) {
        return;
    }
    flushUpTo(kLatest);
    closed_ = true;
    if (int error = out_.close(); error != 0) {
        error_.fail(error);
    }
}

}  // namespace sim
