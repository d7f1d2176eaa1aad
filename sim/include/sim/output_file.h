// SPDX-License-Identifier: Apache-2.0
// A file the recorders write: their text collects in a buffer of its own
// and goes out in large blocks, so that a record of many small lines costs
// few system calls. The first write that fails is kept: error() tells it
// as soon as it happened, close() (which also writes out what is held)
// tells it or the close's own failure. A fatal signal's handler writes out
// what the open files hold up to their last whole line (fatal_signal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace sim {

class OutputFile {
public:
    // Creates or truncates path; isOpen() tells whether that worked, and
    // error() why not.
    explicit OutputFile(const std::string &path);
    // Closes the file if close() was not called; a failure goes unreported
    // then, so a caller that cares calls close().
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool isOpen() const { return fd_ >= 0; }

    void put(char c)
    {
        if (used_ == kSize) {
            drain();
        }
        buf_[used_++] = c;
    }
    void write(std::string_view text)
    {
        if (text.size() > kSize - used_) {
            drain();
            if (text.size() > kSize) {
                writeOut(text.data(), text.size());
                return;
            }
        }
        std::memcpy(buf_.get() + used_, text.data(), text.size());
        used_ += text.size();
    }
    // value in decimal, without leading zeros.
    void writeDecimal(std::uint64_t value) { commit(decimal(room(kMaxDecimal), value)); }

    // For a writer that formats in place: room() gives space for n bytes
    // (at most a few hundred), commit() takes what was written up to end.
    char *room(std::size_t n)
    {
        if (n > kSize - used_) {
            drain();
        }
        return buf_.get() + used_;
    }
    void commit(const char *end) { used_ = static_cast<std::size_t>(end - buf_.get()); }

    // The two digits of 0 to 99, at twice the number.
    static constexpr char kDigitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    // Writes value in decimal at out and returns the end.
    static constexpr std::size_t kMaxDecimal = 20;
    static char *decimal(char *out, std::uint64_t value)
    {
        char digits[kMaxDecimal];
        char *first = digits + kMaxDecimal;
        while (value >= 100) {
            const auto pair = static_cast<std::size_t>(value % 100) * 2;
            value /= 100;
            *--first = kDigitPairs[pair + 1];
            *--first = kDigitPairs[pair];
        }
        if (value >= 10) {
            const auto pair = static_cast<std::size_t>(value) * 2;
            *--first = kDigitPairs[pair + 1];
            *--first = kDigitPairs[pair];
        } else {
            *--first = static_cast<char>('0' + value);
        }
        const auto n = static_cast<std::size_t>(digits + kMaxDecimal - first);
        std::memcpy(out, first, n);
        return out + n;
    }

    // Writes out what is held now (for a file followed as it grows).
    void flush() { drain(); }
    // 0, or the errno of the first write that failed.
    int error() const { return error_; }
    // Writes out what is held and closes the file. Returns 0, or the errno
    // of the first write (or the close) that failed.
    int close();

    // Writes out what every open file holds up to its last whole line,
    // with write(2) alone: for a fatal signal's handler, after which
    // nothing more is written. (At most kMaxOpen files at once are known
    // to it.)
    static void saveAllHeldLines() noexcept;
    static constexpr std::size_t kMaxOpen = 64;

private:
    static constexpr std::size_t kSize = 256 * 1024;

    void saveHeldLines() noexcept;

    void drain();
    void writeOut(const char *data, std::size_t length);

    int fd_ = -1;
    int error_ = 0;
    std::unique_ptr<char[]> buf_;
    std::size_t used_ = 0;
    int openSlot_ = -1;  // in the list of open files, if it is in it
};

// Writes numbers that go up in small steps, such as times: the digits above
// the last 6 * Groups change rarely, so they are kept as text and only the
// last ones are formatted.
template <unsigned Groups> class SteppingDecimal {
public:
    // Needs room for OutputFile::kMaxDecimal characters at out.
    char *put(char *out, std::uint64_t value)
    {
        constexpr std::uint64_t kGroup = 1'000'000;
        std::uint64_t low = 1;
        for (unsigned i = 0; i < Groups; i++) {
            low *= kGroup;
        }
        const std::uint64_t high = value / low;
        if (high == 0) {
            return OutputFile::decimal(out, value);
        }
        if (high != high_ || length_ == 0) {
            high_ = high;
            length_ = static_cast<std::size_t>(OutputFile::decimal(text_, high) - text_);
        }
        std::memcpy(out, text_, sizeof text_);  // a fixed length: no call
        out += length_;
        std::uint64_t rest = value % low;
        for (unsigned g = Groups; g-- > 0;) {
            putGroup(out + 6 * g, static_cast<std::uint32_t>(rest % kGroup));
            rest /= kGroup;
        }
        return out + 6 * Groups;
    }

private:
    // Six digits of group, with leading zeros.
    static void putGroup(char *out, std::uint32_t group)
    {
        const std::uint32_t top = group / 10000;
        const std::uint32_t rest = group % 10000;
        std::memcpy(out, &OutputFile::kDigitPairs[2 * top], 2);
        std::memcpy(out + 2, &OutputFile::kDigitPairs[2 * (rest / 100)], 2);
        std::memcpy(out + 4, &OutputFile::kDigitPairs[2 * (rest % 100)], 2);
    }

    std::uint64_t high_ = 0;
    char text_[OutputFile::kMaxDecimal] = {};
    std::size_t length_ = 0;
};

}  // namespace sim
