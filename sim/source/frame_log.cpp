// SPDX-License-Identifier: Apache-2.0
#include "sim/frame_log.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// Room for a time in microseconds with three decimals.
constexpr std::size_t kMicrosRoom = OutputFile::kMaxDecimal + 4;
// A line longer than this is built in its entry's text rather than in the
// file's buffer.
constexpr std::size_t kDirectLimit = 4096;

// Writes t in microseconds with three decimals at out; returns the end.
char *putMicros(char *out, Nanos t)
{
    out = OutputFile::decimal(out, t.count() / 1000);
    // The remainder is padded by hand to three digits: 1234005 ns gives 1234 and 5, written as
    // 1234.005.
    const auto frac = static_cast<unsigned>(t.count() % 1000);
    *out++ = '.';
    *out++ = static_cast<char>('0' + frac / 100);
    *out++ = static_cast<char>('0' + frac / 10 % 10);
    *out++ = static_cast<char>('0' + frac % 10);
    return out;
}

// Writes the bytes in upper-case hex, separated by spaces. Needs room for
// one character more than it writes.
char *putHex(char *out, std::span<const std::uint8_t> bytes)
{
    // Each byte's two digits and the space after them, stored as one word.
    static constexpr auto kDigits = [] {
        constexpr char kHex[] = "0123456789ABCDEF";
        std::array<std::array<char, 4>, 256> digits{};
        for (std::size_t i = 0; i < 256; i++) {
            digits[i] = {kHex[i >> 4], kHex[i & 0xF], ' ', ' '};
        }
        return digits;
    }();
    // Without this, the step back at the end would drop a character that the caller had written.
    if (bytes.empty()) {
        return out;
    }
    for (const std::uint8_t b : bytes) {
        // Four bytes are stored but only three are kept, so the next byte's digits overwrite the
        // fourth.
        std::memcpy(out, kDigits[b].data(), 4);
        out += 3;
    }
    return out - 1;  // no space after the last
}

char *putText(char *out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

}  // namespace

// Keeps the digits of the whole seconds in text_, as most of a time's text is the same from line
// to line within a second. For 12000345006 ns, text_ holds "12", below is 345006, micros is 345
// and nanos is 6, which gives 12000345.006. Times under one second go to putMicros(), as they must
// not get leading zeros.
[[gnu::always_inline]] inline char *FrameLog::TimeText::put(char *out, Nanos t)
{
    constexpr Nanos kSecond = seconds(1);
    const std::uint64_t whole = t / kSecond;
    if (whole == 0) {
        return putMicros(out, t);
    }
    if (whole != seconds_) {
        seconds_ = whole;
        length_ = static_cast<std::size_t>(OutputFile::decimal(text_, whole) - text_);
    }
    // Copies the whole array whatever length_ is, so out needs room for all of text_. What lies
    // beyond length_ is overwritten or left past the returned end.
    std::memcpy(out, text_, sizeof text_);  // a fixed length: no call
    out += length_;
    // The microseconds within the second, six digits with leading zeros,
    // then the point and the nanoseconds.
    const auto below = static_cast<std::uint32_t>((t - whole * kSecond).count());
    const std::uint32_t micros = below / 1000;
    const std::uint32_t nanos = below % 1000;
    const char *pairs = OutputFile::kDigitPairs;
    std::memcpy(out, pairs + 2 * (micros / 10000), 2);
    std::memcpy(out + 2, pairs + 2 * (micros / 100 % 100), 2);
    std::memcpy(out + 4, pairs + 2 * (micros % 100), 2);
    out[6] = '.';
    out[7] = static_cast<char>('0' + nanos / 100);
    std::memcpy(out + 8, pairs + 2 * (nanos % 100), 2);
    return out + 10;
}

std::string formatMicros(Nanos t)
{
    char buf[kMicrosRoom];
    return std::string(buf, putMicros(buf, t));
}

FrameLog::FrameLog(const std::string &path, EventBus &bus, FrameLength frameLength, int wakePin, bool flushEachLine,
                   int faultPin)
    : out_(path),
      flushEachLine_(flushEachLine),
      error_("frame log '" + path + "'"),
      frameLength_(std::move(frameLength))
{
    if (!out_.isOpen()) {
        error_.fail(out_.error());
        throw std::runtime_error(error_.message());
    }
    subscriptions_.push_back(bus.subscribe<ByteLoaded>([this](const ByteLoaded &e) { txByte(e.time, e.byte); }));
    subscriptions_.push_back(bus.subscribe<LineHeldLow>([this](const LineHeldLow &e) { txLowBegin(e.time); }));
    subscriptions_.push_back(bus.subscribe<LineReleased>([this](const LineReleased &e) { txLowEnd(e.length); }));
    subscriptions_.push_back(
        bus.subscribe<Transmission>([this](const Transmission &e) { rxTransmission(e.start, e.bytes); }));
    subscriptions_.push_back(bus.subscribe<PinEdge>([this, wakePin, faultPin](const PinEdge &e) {
        if (e.pin == wakePin) {
            pinEdge(e.time, e.level ? " WAKE 1" : " WAKE 0");
        } else if (e.pin == faultPin) {
            pinEdge(e.time, e.level ? " FAULTLINE 1" : " FAULTLINE 0");
        }
    }));
    subscriptions_.push_back(bus.subscribe<LogNote>([this](const LogNote &n) { note(n); }));
    subscriptions_.push_back(bus.subscribe<LogPlaceHeld>([this](const LogPlaceHeld &e) { holdPlace(e.time); }));
    subscriptions_.push_back(bus.subscribe<LogPlaceReleased>([this](const LogPlaceReleased &) { releasePlace(); }));
    // Board::finish() checks its outputs after publishing this event, so an error from the last
    // write is recorded by then.
    subscriptions_.push_back(bus.subscribe<RunEnding>([this](const RunEnding &) { close(); }));
}

FrameLog::~FrameLog() { close(); }

// Reserves a line's place by its start time, before its text is known. Entries with equal starts
// keep the order they were opened in: with 10, 20 and 20 waiting, 15 goes before the first 20 and
// another 20 after both. Splicing moves list nodes without changing their addresses, so txFrame_,
// txLow_ and held_ stay valid while other entries come and go.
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
    e.complete = false;
    return e;
}

// Here length is an upper bound for what fill writes, not counting the time and the newline. The
// true end is known only afterwards and goes to commit().
template <class Fill> void FrameLog::put(Nanos start, std::size_t length, Fill fill)
{
    char *p = out_.room(kMicrosRoom + length + 1);
    p = fill(startDigits_.put(p, start));
    *p++ = '\n';
    out_.commit(p);
    written();
}

// Gives an opened entry its text. The entry may be written and moved to spare_ before this
// returns, so callers clear their pointer to it first and don't use it afterwards.
template <class Fill> void FrameLog::complete(Entry &e, std::size_t length, Fill fill)
{
    if (&e == &entries_.front() && length <= kDirectLimit) {
        // Nothing before it is waiting: the line goes straight to the file.
        put(e.start, length, fill);
        // With the first entry gone, complete lines that waited behind it can go out too.
        spare_.splice(spare_.end(), entries_, entries_.begin());
        writeReady();
        return;
    }
    // Sized for the longest possible text, filled, then cut to what was written. The string keeps
    // its capacity for the entry's next use.
    e.text.resize(kMicrosRoom + length);
    char *first = e.text.data();
    e.text.resize(static_cast<std::size_t>(fill(startDigits_.put(first, e.start)) - first));
    e.complete = true;
    writeReady();
}

// Logs a line whose text is already known. Order by start time holds among waiting entries only:
// with none waiting, the line goes out now, even if its start is earlier than that of a line
// already written.
template <class Fill> void FrameLog::line(Nanos start, std::size_t length, Fill fill)
{
    if (entries_.empty() && length <= kDirectLimit) {
        put(start, length, fill);
    } else {
        complete(open(start), length, fill);
    }
}

void FrameLog::add(Entry &e, std::string_view text)
{
    complete(e, text.size(), [text](char *p) { return putText(p, text); });
}

void FrameLog::txByte(Nanos start, std::uint8_t byte)
{
    // Most bytes continue a frame: they are only kept until its line is due.
    if (txFrame_ == nullptr) [[unlikely]] {
        startTxFrame(start, byte);
    }
    txBytes_.push_back(byte);
    // The size is checked after the byte is added, so an expected length of 1 ends the frame with
    // its first byte, and a length of 4 with the fourth.
    if (txBytes_.size() >= txExpected_) [[unlikely]] {
        endTxFrame();
    }
}

void FrameLog::startTxFrame(Nanos start, std::uint8_t first)
{
    // The place is taken at the first byte, so the frame is logged at its start time, and lines
    // that start later wait until it ends.
    txFrame_ = &open(start);
    txBytes_.clear();
    // A byte that starts no command frame is logged on its own.
    txExpected_ = (frameLength_ ? frameLength_(first) : std::nullopt).value_or(1);
}

void FrameLog::endTxFrame()
{
    if (txFrame_ == nullptr) {
        return;
    }
    Entry &e = *txFrame_;
    txFrame_ = nullptr;
    // Four characters for " TX " and three for each byte: three bytes reserve 13 and use 12, as
    // the last has no space after it.
    complete(e, 4 + txBytes_.size() * 3, [this](char *p) { return putHex(putText(p, " TX "), txBytes_); });
}

void FrameLog::txLowBegin(Nanos start)
{
    // Holding the line low abandons a frame in progress.
    endTxFrame();
    // A second begin without a release keeps the first start time.
    if (txLow_ == nullptr) {
        txLow_ = &open(start);
    }
}

void FrameLog::txLowEnd(Nanos length)
{
    if (txLow_ == nullptr) {
        return;
    }
    Entry &e = *txLow_;
    txLow_ = nullptr;
    complete(e, 7 + kMicrosRoom, [length](char *p) { return putMicros(putText(p, " TXLOW "), length); });
}

void FrameLog::rxTransmission(Nanos start, std::span<const std::uint8_t> bytes)
{
    // The line reads rxNote_ while it is built, so the note is cleared only afterwards; it then
    // belongs to this transmission alone.
    line(start, 4 + bytes.size() * 3 + 1 + rxNote_.size(), [this, bytes](char *p) {
        p = putHex(putText(p, " RX "), bytes);
        if (!rxNote_.empty()) {
            *p++ = ' ';
            p = putText(p, rxNote_);
        }
        return p;
    });
    rxNote_.clear();
}

void FrameLog::note(const LogNote &n)
{
    if (n.onNextTransmission) {
        rxNote_ += (rxNote_.empty() ? "" : " ") + std::string(n.text);
        return;
    }
    auto fill = [&n](char *p) {
        *p++ = ' ';
        return putText(p, n.text);
    };
    // The note appears at the time the place was held, not at its own. Without a held place it
    // becomes an ordinary line at n.time.
    if (n.fillsHeldPlace && held_ != nullptr) {
        Entry &e = *held_;
        held_ = nullptr;
        complete(e, 1 + n.text.size(), fill);
        return;
    }
    line(n.time, 1 + n.text.size(), fill);
}

void FrameLog::holdPlace(Nanos time)
{
    // Only one place is held at a time; an earlier one still unfilled is dropped without a line.
    releasePlace();
    held_ = &open(time);
}

void FrameLog::releasePlace()
{
    if (held_ == nullptr) {
        return;
    }
    // The list needs an iterator to unlink the entry, and held_ is only a pointer.
    auto it = std::find_if(entries_.begin(), entries_.end(), [this](const Entry &e) { return &e == held_; });
    held_ = nullptr;
    spare_.splice(spare_.end(), entries_, it);
    writeReady();
}

void FrameLog::pinEdge(Nanos when, std::string_view text)
{
    line(when, text.size(), [text](char *p) { return putText(p, text); });
}

void FrameLog::writeReady()
{
    bool wrote = false;
    // Stops at the first entry still without text, even if later ones are complete; this keeps the
    // file in order.
    while (!entries_.empty() && entries_.front().complete) {
        out_.write(entries_.front().text);
        out_.put('\n');
        spare_.splice(spare_.end(), entries_, entries_.begin());
        wrote = true;
    }
    if (wrote) {
        written();
    }
}

void FrameLog::written()
{
    if (flushEachLine_) {
        out_.flush();
    }
    if (out_.error() != 0) {
        error_.fail(out_.error());
    }
}

void FrameLog::close()
{
    if (closed_) {
        return;
    }
    // Each entry still open must be completed or removed before writeReady(), or it would keep
    // back the lines after it. A frame cut short is logged with the bytes it has.
    endTxFrame();
    if (txLow_ != nullptr) {
        Entry &e = *txLow_;
        txLow_ = nullptr;
        add(e, " TXLOW (held)");
    }
    // A note still undecided says nothing.
    releasePlace();
    writeReady();
    closed_ = true;
    if (int error = out_.close(); error != 0) {
        error_.fail(error);
    }
}

}  // namespace sim
