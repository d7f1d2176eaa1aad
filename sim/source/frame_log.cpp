#include "sim/frame_log.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

std::string formatMicros(Nanos t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%03llu", static_cast<unsigned long long>(t / 1000),
                  static_cast<unsigned long long>(t % 1000));
    return buf;
}

namespace {

std::string hexBytes(std::span<const std::uint8_t> bytes)
{
    std::string s;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!s.empty()) {
            s += ' ';
        }
        s += buf;
    }
    return s;
}

}  // namespace

FrameLog::FrameLog(const std::string &path, EventBus &bus, FrameLength frameLength, int wakePin, bool flushEachLine)
    : out_(path),
      flushEachLine_(flushEachLine),
      error_("frame log '" + path + "'"),
      frameLength_(std::move(frameLength))
{
    if (!out_) {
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
    return *entries_.insert(it, Entry{start, formatMicros(start), false});
}

void FrameLog::add(Nanos start, const std::string &text)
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
    txFrame_->text += " TX " + hexBytes(txBytes_);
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
    txLow_->text += " TXLOW " + formatMicros(end - txLowStart_);
    txLow_->complete = true;
    txLow_ = nullptr;
    writeReady();
}

void FrameLog::rxTransmission(Nanos start, std::span<const std::uint8_t> bytes)
{
    std::string text = " RX " + hexBytes(bytes);
    if (!rxNote_.empty()) {
        text += ' ' + rxNote_;
        rxNote_.clear();
    }
    add(start, text);
}

void FrameLog::note(const LogNote &n)
{
    if (n.onNextTransmission) {
        rxNote_ += (rxNote_.empty() ? "" : " ") + std::string(n.text);
        return;
    }
    add(n.time, " " + std::string(n.text));
}

void FrameLog::wakeEdge(Nanos when, bool level) { add(when, level ? " WAKE 1" : " WAKE 0"); }

void FrameLog::writeReady()
{
    bool wrote = false;
    while (!entries_.empty() && entries_.front().complete) {
        out_ << entries_.front().text << '\n';
        entries_.pop_front();
        wrote = true;
    }
    if (wrote && flushEachLine_) {
        out_.flush();
    }
    if (wrote) {
        error_.check(out_);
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
    out_.flush();
    error_.check(out_);
    out_.close();
    error_.check(out_);
    closed_ = true;
}

}  // namespace sim
