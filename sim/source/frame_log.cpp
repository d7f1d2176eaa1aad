#include "sim/frame_log.h"

#include <stdexcept>

namespace sim {

namespace {

// Appends t in microseconds with three decimals.
void appendMicros(std::string &s, Nanos t)
{
    char buf[OutputFile::kMaxDecimal + 4];
    char *end = OutputFile::decimal(buf, t / 1000);
    const auto frac = static_cast<unsigned>(t % 1000);
    *end++ = '.';
    *end++ = static_cast<char>('0' + frac / 100);
    *end++ = static_cast<char>('0' + frac / 10 % 10);
    *end++ = static_cast<char>('0' + frac % 10);
    s.append(buf, end);
}

// Appends the bytes in upper-case hex, separated by spaces.
void appendHex(std::string &s, std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < bytes.size(); i++) {
        if (i != 0) {
            s += ' ';
        }
        s += kDigits[bytes[i] >> 4];
        s += kDigits[bytes[i] & 0xF];
    }
}

}  // namespace

std::string formatMicros(Nanos t)
{
    std::string s;
    appendMicros(s, t);
    return s;
}

FrameLog::FrameLog(const std::string &path, EventBus &bus, FrameLength frameLength, int wakePin, bool flushEachLine)
    : out_(path),
      flushEachLine_(flushEachLine),
      error_("frame log '" + path + "'"),
      frameLength_(std::move(frameLength))
{
    if (!out_.isOpen()) {
        throw std::runtime_error("cannot write frame log '" + path + "'");
    }
    subscriptions_.push_back(bus.subscribe<ByteLoaded>([this](const ByteLoaded &e) { txByte(e.time, e.byte); }));
    subscriptions_.push_back(bus.subscribe<LineHeldLow>([this](const LineHeldLow &e) { txLowBegin(e.time); }));
    subscriptions_.push_back(bus.subscribe<LineReleased>([this](const LineReleased &e) { txLowEnd(e.time); }));
    subscriptions_.push_back(
        bus.subscribe<Transmission>([this](const Transmission &e) { rxTransmission(e.start, e.bytes); }));
    subscriptions_.push_back(bus.subscribe<PinEdge>([this, wakePin](const PinEdge &e) {
        if (e.pin == wakePin) {
            wakeEdge(e.time, e.level);
        }
    }));
    subscriptions_.push_back(bus.subscribe<LogNote>([this](const LogNote &n) { note(n); }));
    subscriptions_.push_back(bus.subscribe<RunEnding>([this](const RunEnding &) { close(); }));
}

FrameLog::~FrameLog() { close(); }

FrameLog::Entry &FrameLog::open(Nanos start)
{
    auto it = entries_.end();
    while (it != entries_.begin() && std::prev(it)->start > start) {
        --it;
    }
    // A written entry is taken again, with the room its text had.
    if (spare_.empty()) {
        spare_.emplace_back();
    }
    entries_.splice(it, spare_, spare_.begin());
    Entry &e = *std::prev(it);
    e.start = start;
    e.text.clear();
    appendMicros(e.text, start);
    e.complete = false;
    return e;
}

void FrameLog::add(Nanos start, std::string_view text)
{
    Entry &e = open(start);
    e.text += text;
    e.complete = true;
    writeReady();
}

void FrameLog::txByte(Nanos start, std::uint8_t byte)
{
    if (txFrame_ == nullptr) {
        txFrame_ = &open(start);
        txBytes_.clear();
        // A byte that starts no command frame is logged on its own.
        txExpected_ = (frameLength_ ? frameLength_(byte) : std::nullopt).value_or(1);
    }
    txBytes_.push_back(byte);
    if (txBytes_.size() >= txExpected_) {
        endTxFrame();
    }
}

void FrameLog::endTxFrame()
{
    if (txFrame_ == nullptr) {
        return;
    }
    txFrame_->text += " TX ";
    appendHex(txFrame_->text, txBytes_);
    txFrame_->complete = true;
    txFrame_ = nullptr;
    writeReady();
}

void FrameLog::txLowBegin(Nanos start)
{
    // Holding the line low abandons a frame in progress.
    endTxFrame();
    if (txLow_ == nullptr) {
        txLow_ = &open(start);
        txLowStart_ = start;
    }
}

void FrameLog::txLowEnd(Nanos end)
{
    if (txLow_ == nullptr) {
        return;
    }
    txLow_->text += " TXLOW ";
    appendMicros(txLow_->text, end - txLowStart_);
    txLow_->complete = true;
    txLow_ = nullptr;
    writeReady();
}

void FrameLog::rxTransmission(Nanos start, std::span<const std::uint8_t> bytes)
{
    Entry &e = open(start);
    e.text += " RX ";
    appendHex(e.text, bytes);
    if (!rxNote_.empty()) {
        e.text += ' ';
        e.text += rxNote_;
        rxNote_.clear();
    }
    e.complete = true;
    writeReady();
}

void FrameLog::note(const LogNote &n)
{
    if (n.onNextTransmission) {
        rxNote_ += (rxNote_.empty() ? "" : " ") + std::string(n.text);
        return;
    }
    Entry &e = open(n.time);
    e.text += ' ';
    e.text += n.text;
    e.complete = true;
    writeReady();
}

void FrameLog::wakeEdge(Nanos when, bool level) { add(when, level ? " WAKE 1" : " WAKE 0"); }

void FrameLog::writeReady()
{
    bool wrote = false;
    while (!entries_.empty() && entries_.front().complete) {
        out_.write(entries_.front().text);
        out_.put('\n');
        spare_.splice(spare_.end(), entries_, entries_.begin());
        wrote = true;
    }
    if (wrote && flushEachLine_) {
        out_.flush();
    }
    if (wrote && out_.error() != 0) {
        error_.fail(out_.error());
    }
}

void FrameLog::close()
{
    if (closed_) {
        return;
    }
    endTxFrame();
    if (txLow_ != nullptr) {
        txLow_->text += " TXLOW (held)";
        txLow_->complete = true;
        txLow_ = nullptr;
    }
    writeReady();
    closed_ = true;
    if (int error = out_.close(); error != 0) {
        error_.fail(error);
    }
}

}  // namespace sim
