// SPDX-License-Identifier: Apache-2.0
// Piecewise-linear profiles in virtual time (the pack's current, the
// device's other inputs) and the reader of current traces in CSV files.
//
// A profile is a list of breakpoints. Between two breakpoints the value is
// linear in time; a time given twice is a step (the first value holds up
// to that instant, the second from it on). Before the first breakpoint the
// first value holds, after the last the last value holds, so one breakpoint
// is a constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/time.h"

namespace device {

// Virtual time in the pack model. These two functions are the only places
// where it meets seconds: every instant and span is a sim::Nanos
// otherwise.
//
// The length of a span in seconds.
inline double spanSeconds(sim::Nanos span) { return static_cast<double>(span.count()) / 1e9; }
// The latest instant a profile may name: 10^9 s, about 31 years.
inline constexpr double kMaxProfileSeconds = 1e9;
// The instant nearest to a time in seconds; nullopt unless it is finite and
// within 0 ... kMaxProfileSeconds.
std::optional<sim::Nanos> instantFromSeconds(double seconds);

struct Breakpoint {
    sim::Nanos at{};
    double value = 0.0;
};

struct Profile {
    std::vector<Breakpoint> points;  // times never decrease; at most two share one instant
};

// A profile of one value for all time.
inline Profile constantProfile(double value) { return Profile{{Breakpoint{sim::Nanos{}, value}}}; }

// At most this many breakpoints in one profile.
inline constexpr std::size_t kMaxProfilePoints = 1000000;

// Checks a profile: 1 ... kMaxProfilePoints breakpoints, times in order with
// at most two at one instant, every value finite and of magnitude at most
// limit. Throws std::runtime_error with a one-line message that starts with
// what (e.g. "current"), naming the first breakpoint at fault (1 for the
// first).
void checkProfile(const Profile &profile, double limit, const std::string &what);

// The value at an instant, the later value at a step (a checked profile).
double profileValueAt(const Profile &profile, sim::Nanos at);

namespace detail {

// The value of the line that holds before breakpoint next of a checked
// profile (the first one later than the instant the caller is at), at an
// instant on that line: from the breakpoint before (or the start of time)
// up to breakpoint next.
inline double lineValue(const std::vector<Breakpoint> &points, std::size_t next, sim::Nanos at)
{
    if (next == 0) {
        return points.front().value;
    }
    if (next == points.size()) {
        return points.back().value;
    }
    const Breakpoint &a = points[next - 1];
    const Breakpoint &b = points[next];
    return a.value + (b.value - a.value) * (spanSeconds(at - a.at) / spanSeconds(b.at - a.at));
}

}  // namespace detail

// Walks a checked profile forward in time, in constant time per step for
// instants that never go back: the pack model's view of its current and
// its other inputs. It keeps the profile. (Inline: the pack model calls it
// for every input at every conversion.)
class ProfileCursor {
public:
    explicit ProfileCursor(Profile profile) : profile_(std::move(profile)) { moveTo(sim::Nanos{}); }

    const Profile &profile() const { return profile_; }

    // Moves to an instant no earlier than the last one.
    void moveTo(sim::Nanos at)
    {
        at_ = at;
        while (next_ < profile_.points.size() && profile_.points[next_].at <= at) {
            next_++;
        }
    }
    // The value at the current instant (after a step there).
    double value() const { return valueAt(at_); }
    // The next breakpoint after the current instant, where the line that
    // holds now ends; nullopt after the last.
    std::optional<sim::Nanos> segmentEnd() const
    {
        if (next_ < profile_.points.size()) {
            return profile_.points[next_].at;
        }
        return std::nullopt;
    }
    // The value of the line that holds now, at an instant from the current
    // one to segmentEnd() (at segmentEnd() itself: the value before a step
    // there).
    double valueAt(sim::Nanos at) const { return detail::lineValue(profile_.points, next_, at); }

private:
    Profile profile_;
    std::size_t next_ = 0;  // the first breakpoint later than at_
    sim::Nanos at_{};
};

// Pack current traces: "time_s,current_a" rows of decimal numbers, time in
// seconds of virtual time, current in amperes, discharge positive.
//
//  - An optional first line "time_s,current_a" is the header.
//  - Each row is two numbers and one comma, nothing else: no spaces, no
//    quotes, no leading "+", no infinities or NaN. Numbers are as C++'s
//    from_chars reads them (1.5, -2, 3e-1), independent of the locale.
//  - Lines end in LF or CR LF; the last line may lack its end. Empty
//    lines are refused, at the end too.
//  - Times are 0 ... kMaxProfileSeconds and never decrease. A time given
//    on two rows in a row is a step; three rows at one instant are refused.
//    Times are rounded to whole nanoseconds, and rows that round to one
//    instant count as one instant.
//  - Currents are of magnitude at most kMaxPackCurrent.
//  - At least one row.
inline constexpr double kMaxPackCurrent = 10000.0;  // amperes
inline constexpr std::string_view kCurrentCsvHeader = "time_s,current_a";

struct CsvLimits {
    std::size_t maxBytes = 16 * 1024 * 1024;
    std::size_t maxRows = kMaxProfilePoints;
    std::size_t maxLineBytes = 128;  // the line end excluded
};

// Parses a current trace. Throws std::runtime_error with a one-line message
// "line N: ..." (N counted from 1) naming the first problem, or one naming
// a limit.
Profile parseCurrentCsv(std::string_view text, const CsvLimits &limits = {});
// Reads and parses a file, reading no more than the byte limit allows; the
// message names the file.
Profile loadCurrentCsv(const std::string &path, const CsvLimits &limits = {});

}  // namespace device
