// SPDX-License-Identifier: Apache-2.0
#include "device/pack_profile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <span>
#include <stdexcept>
#include <system_error>

#include "pack_text.h"
#include "sim/input_file.h"

namespace device {

namespace {

using detail::shortNumber;

std::string seconds(sim::Nanos at) { return shortNumber(spanSeconds(at)) + " s"; }

// Text from the input for a message: printable ASCII only, cut short.
std::string quoted(std::string_view text)
{
    // The cut counts input bytes, so a 40-byte field shows its first 32 and then "..." inside the
    // closing quote.
    constexpr std::size_t kShown = 32;
    std::string out = "'";
    for (char c : text.substr(0, kShown)) {
        // Bytes of 0x80 and above fail this test whether char is signed or not, so UTF-8 text
        // shows one '?' for each byte.
        out += (c >= ' ' && c <= '~') ? c : '?';
    }
    if (text.size() > kShown) {
        out += "...";
    }
    return out + "'";
}

// Where a breakpoint after the ones so far would break the order.
enum class OrderFault { None, Back, Third };

// The points so far must already be in order, which is why looking at the last two is enough.
// After times 0, 5, 5 a new time of 6 gives None, 4 gives Back and another 5 gives Third: two
// points at one instant make a step, and a third would have no meaning.
OrderFault orderFault(std::span<const Breakpoint> points, sim::Nanos at)
{
    std::size_t n = points.size();
    if (n == 0) {
        return OrderFault::None;
    }
    if (at < points[n - 1].at) {
        return OrderFault::Back;
    }
    if (n >= 2 && at == points[n - 1].at && at == points[n - 2].at) {
        return OrderFault::Third;
    }
    return OrderFault::None;
}

}  // namespace

std::optional<sim::Nanos> instantFromSeconds(double secs)
{
    // NaN compares false with both bounds, so it needs the finite test. Negative times must be
    // gone before the cast to an unsigned count below.
    if (!std::isfinite(secs) || secs < 0 || secs > kMaxProfileSeconds) {
        return std::nullopt;
    }
    // Rounding to whole nanoseconds can merge times that differ in the text: 0 and 4e-10 s both
    // become 0 ns, and the order check then sees them as equal.
    return sim::Nanos{static_cast<std::uint64_t>(std::llround(secs * 1e9))};
}

// Throws at the first fault found, with what as the start of the message and breakpoints counted
// from 1. A value whose magnitude equals limit still passes.
void checkProfile(const Profile &profile, double limit, const std::string &what)
{
    const std::vector<Breakpoint> &points = profile.points;
    if (points.empty()) {
        throw std::runtime_error(what + ": no breakpoints");
    }
    if (points.size() > kMaxProfilePoints) {
        throw std::runtime_error(what + ": more than " + std::to_string(kMaxProfilePoints) + " breakpoints");
    }
    for (std::size_t k = 0; k < points.size(); k++) {
        const Breakpoint &p = points[k];
        // A lambda, so that the text is built only for a breakpoint that fails.
        auto where = [&] { return what + ": breakpoint " + std::to_string(k + 1) + ": "; };
        if (!std::isfinite(p.value) || std::fabs(p.value) > limit) {
            throw std::runtime_error(where() + "the value " + shortNumber(p.value) +
                                     " is out of range (magnitude at most " + shortNumber(limit) + ")");
        }
        // Each point is judged against those before it, which have all passed by now. The first
        // one sees an empty span and gives None, so points[k - 1] exists wherever Back is
        // reported.
        switch (orderFault(std::span(points).first(k), p.at)) {
        case OrderFault::Back:
            throw std::runtime_error(where() + "its time " + seconds(p.at) + " is before that of the one before (" +
                                     seconds(points[k - 1].at) + ")");
        case OrderFault::Third:
            throw std::runtime_error(where() + "a third breakpoint at " + seconds(p.at) + " (two make a step)");
        case OrderFault::None:
            break;
        }
    }
}

// The binary search relies on the time order that checkProfile enforces.
double profileValueAt(const Profile &profile, sim::Nanos at)
{
    auto next = std::upper_bound(profile.points.begin(), profile.points.end(), at,
                                 [](sim::Nanos t, const Breakpoint &p) { return t < p.at; });
    // The index is the number of breakpoints at or before the instant, from 0 to the size. With
    // times 0, 5, 5, 10 an instant of 4 gives 1 and an instant of 5 gives 3, past both points of
    // the step.
    return detail::lineValue(profile.points, static_cast<std::size_t>(next - profile.points.begin()), at);
}

namespace {

// Being noreturn, it lets the parser's switch cases end without a break and its checks go on
// without an else.
[[noreturn]] void lineFault(std::size_t line, const std::string &what)
{
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

double field(std::string_view text, const char *name, std::size_t line)
{
    if (text.empty()) {
        lineFault(line, std::string("the ") + name + " is empty");
    }
    double value = 0;
    // from_chars ignores the locale and skips neither leading spaces nor a plus sign. It stops at
    // the first character it can't use, so the end pointer has to be compared as well: "1.5x"
    // parses as 1.5 but is refused.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        lineFault(line, std::string("the ") + name + " " + quoted(text) + " is out of range");
    }
    if (ec != std::errc{} || ptr != text.data() + text.size()) {
        lineFault(line, std::string("the ") + name + " " + quoted(text) + " is not a decimal number");
    }
    // from_chars accepts words such as "inf" and "nan", which get as far as here.
    if (!std::isfinite(value)) {
        lineFault(line, std::string("the ") + name + " " + quoted(text) + " is not finite");
    }
    return value;
}

}  // namespace

// Applies the rules of checkProfile row by row, so that a message can name the line at fault. The
// number of rows is bounded by limits.
Profile parseCurrentCsv(std::string_view text, const CsvLimits &limits)
{
    if (text.size() > limits.maxBytes) {
        throw std::runtime_error("larger than " + std::to_string(limits.maxBytes) + " bytes");
    }
    Profile profile;
    std::vector<Breakpoint> &points = profile.points;
    std::size_t line = 0;
    std::size_t lastRowLine = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        line++;
        std::size_t end = text.find('\n', pos);
        std::string_view row = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // A newline at the very end leaves pos at the size and ends the loop, so it doesn't count
        // as an empty line; a second one after it does.
        pos = end == std::string_view::npos ? text.size() : end + 1;
        // Done before the length check, so the carriage return of a CRLF ending isn't counted.
        if (!row.empty() && row.back() == '\r') {
            row.remove_suffix(1);
        }
        if (row.size() > limits.maxLineBytes) {
            lineFault(line, "longer than " + std::to_string(limits.maxLineBytes) + " bytes");
        }
        // Must come before the header test below, which reads row[0].
        if (row.empty()) {
            lineFault(line, "empty line");
        }
        // The header is optional, but must match exactly and stand on the first line.
        if (line == 1 && row == kCurrentCsvHeader) {
            continue;
        }
        // A first line that starts like a word is meant as a header.
        if (line == 1 && (std::isalpha(static_cast<unsigned char>(row[0])) != 0 || row[0] == '_')) {
            lineFault(line, "expected the header '" + std::string(kCurrentCsvHeader) + "', not " + quoted(row));
        }
        std::size_t comma = row.find(',');
        if (comma == std::string_view::npos || row.find(',', comma + 1) != std::string_view::npos) {
            lineFault(line, "expected two fields time_s,current_a, not " + quoted(row));
        }
        double secs = field(row.substr(0, comma), "time", line);
        double amps = field(row.substr(comma + 1), "current", line);
        std::optional<sim::Nanos> at = instantFromSeconds(secs);
        if (!at) {
            lineFault(line, "the time " + shortNumber(secs) + " s is out of range (0 to " +
                                shortNumber(kMaxProfileSeconds) + " s)");
        }
        if (std::fabs(amps) > kMaxPackCurrent) {
            lineFault(line, "the current " + shortNumber(amps) + " A is out of range (magnitude at most " +
                                shortNumber(kMaxPackCurrent) + " A)");
        }
        switch (orderFault(points, *at)) {
        case OrderFault::Back:
            lineFault(line, "the time " + shortNumber(secs) + " s is before the time " + seconds(points.back().at) +
                                " of line " + std::to_string(lastRowLine));
        case OrderFault::Third:
            lineFault(line, "a third row at the time " + seconds(*at) + " (two make a step)");
        case OrderFault::None:
            break;
        }
        // Tested before the row is stored, so exactly maxRows rows are accepted and the next one
        // fails.
        if (points.size() == limits.maxRows) {
            lineFault(line, "more than " + std::to_string(limits.maxRows) + " rows");
        }
        points.push_back(Breakpoint{*at, amps});
        lastRowLine = line;
    }
    // Every line either throws, stores a point or is the header, so lines without points mean a
    // header alone.
    if (points.empty()) {
        throw std::runtime_error(line == 0 ? "empty: no rows" : "no rows after the header");
    }
    return profile;
}

Profile loadCurrentCsv(const std::string &path, const CsvLimits &limits)
{
    std::string where = "current file '" + path + "': ";
    // Read up to one byte past the limit, which tells a file that is too
    // large from one that just fits without reading the rest of it.
    std::string text = sim::readInputFile(path, limits.maxBytes + 1, "current file '" + path + "'");
    // Only the parser's errors get the prefix here; the reader is handed the file's name itself.
    try {
        return parseCurrentCsv(text, limits);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(where + e.what());
    }
}

}  // namespace device
