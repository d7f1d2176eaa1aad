// SPDX-License-Identifier: Apache-2.0
// Piecewise-linear profiles in virtual time and the reader of current
// traces in CSV files: values before, between, on and after breakpoints,
// the forward cursor against the direct lookup, seconds to instants, and
// the reader's rows, refusals and limits.
#include "device/pack_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/scratch_folder.h"

namespace {

using device::Breakpoint;
using device::Profile;
using sim::Nanos;

// Runs tables of inputs through the profile functions and the CSV reader and compares what comes
// back with values worked out by hand. Profiles are either written as breakpoint lists or produced
// by the parser, and their times are integer nanoseconds, so a test can stand exactly on a
// breakpoint or one nanosecond beside it. Refusals travel as exceptions: errorOf turns one into a
// string, and parseError and loadError build on it so that a test can compare messages. The file
// tests at the end add a scratch folder and check what loading puts around the parser's own
// message.
constexpr Nanos kSecond = sim::seconds(1);

// The message of what a call throws, or "accepted".
template <class Call> std::string errorOf(Call call)
{
    try {
        // Only a std::runtime_error becomes a string. An exception of another type leaves this
        // function and fails the test that called it.
        call();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    // Returned for input that was not refused, so a case expecting a refusal fails with this word
    // in its output.
    return "accepted";
}

std::string parseError(const std::string &text, const device::CsvLimits &limits = {})
{
    return errorOf([&] { device::parseCurrentCsv(text, limits); });
}

TEST(PackProfile, HoldsTheEndsIsLinearBetweenAndTakesTheLaterValueAtAStep)
{
    // The lines rise by 1 per second up to the step and by 0.5 per second after it: 3 s gives 1 +
    // 1 = 2, and 6 s gives -1 + 2 * 0.5 = 0.
    Profile p{{{2 * kSecond, 1.0}, {4 * kSecond, 3.0}, {4 * kSecond, -1.0}, {8 * kSecond, 1.0}}};
    const std::pair<Nanos, double> cases[] = {
        {Nanos{}, 1.0},                        // before the first: the first value
        {2 * kSecond, 1.0},                    // on the first
        {3 * kSecond, 2.0},                    // between
        {4 * kSecond - Nanos{1}, 3.0 - 1e-9},  // just before the step
        {4 * kSecond, -1.0},                   // at the step: the later value
        {6 * kSecond, 0.0},                    // on the ramp after it
        {8 * kSecond, 1.0},                    // on the last
        {1000 * kSecond, 1.0},                 // after the last: held
    };
    for (auto [t, value] : cases) {
        // The tolerance must stay well below 1e-9, the change over one nanosecond on the first
        // line, or the case just before the step could not be told from 3.0.
        EXPECT_NEAR(device::profileValueAt(p, t), value, 1e-12) << t.count();
    }
    EXPECT_EQ(device::profileValueAt(device::constantProfile(2.5), 123 * kSecond), 2.5);
}

TEST(PackProfile, TheCursorAgreesWithTheLookupAndEndsEachLineAtTheNextBreakpoint)
{
    Profile p{{{Nanos{}, 0.0}, {3 * kSecond, 3.0}, {3 * kSecond, 0.5}, {5 * kSecond, 0.5}, {9 * kSecond, -2.0}}};
    device::ProfileCursor cursor(p);
    // Quarter seconds are whole nanoseconds, so the walk lands exactly on 3, 5 and 9 s, and it
    // goes on to 12 s to cover the held value. Time only grows here, as a forward cursor needs.
    for (Nanos t{}; t <= 12 * kSecond; t += kSecond / 4) {
        cursor.moveTo(t);
        // Compared without a tolerance: cursor and lookup must give the same double, not merely
        // close ones.
        EXPECT_EQ(cursor.value(), device::profileValueAt(p, t)) << t.count();
        std::optional<Nanos> end = cursor.segmentEnd();
        if (t < 9 * kSecond) {
            ASSERT_TRUE(end.has_value()) << t.count();
            // The strict comparisons put a breakpoint in the line it starts: at 3 s the end is
            // already 5 s, not 3 s. From 9 s on no breakpoint follows and there is no end.
            EXPECT_EQ(*end, t < 3 * kSecond ? 3 * kSecond : t < 5 * kSecond ? 5 * kSecond : 9 * kSecond) << t.count();
        } else {
            EXPECT_FALSE(end.has_value()) << t.count();
        }
    }
    // The line that holds ends at its breakpoint with the value before a
    // step there.
    device::ProfileCursor before(p);
    // Placed inside the first line and left there: valueAt(3 s) then extends that line to 3.0,
    // where a lookup at 3 s would give the later value, 0.5.
    before.moveTo(2 * kSecond);
    EXPECT_DOUBLE_EQ(before.valueAt(3 * kSecond), 3.0);
}

TEST(PackProfile, SecondsBecomeTheNearestInstant)
{
    // Rounding goes to the nearest nanosecond: 4e-10 s is 0.4 ns and becomes 0, 6e-10 s is 0.6 ns
    // and becomes 1. The range includes both ends, 0 (also as -0.0) and 1e9 s; a value outside it,
    // NaN and infinity give no instant.
    const std::pair<double, std::optional<Nanos>> cases[] = {
        {0.0, Nanos{}},
        {-0.0, Nanos{}},
        {1.5, Nanos{1500000000}},
        {0.1, Nanos{100000000}},
        {4e-10, Nanos{}},
        {6e-10, Nanos{1}},
        {1e9, 1000000000 * kSecond},
        {-1e-9, std::nullopt},
        {1e9 + 1, std::nullopt},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (auto [secs, instant] : cases) {
        EXPECT_EQ(device::instantFromSeconds(secs), instant) << secs;
    }
    EXPECT_EQ(device::spanSeconds(Nanos{2500000000}), 2.5);
}

TEST(CurrentCsv, ReadsRows)
{
    // The header is optional, lines may end in CRLF, and the last one needs no line end. Order is
    // judged on rounded instants: 0.4 ns followed by 0.1 ns runs backwards as text, but both
    // become 0, so the rows form a step. The last case sits on the inclusive limits of time and
    // current.
    const std::pair<const char *, std::vector<Breakpoint>> cases[] = {
        {"time_s,current_a\n0,1\n1,2\n", {{Nanos{}, 1.0}, {kSecond, 2.0}}},
        {"0,1\n", {{Nanos{}, 1.0}}},
        {"time_s,current_a\r\n0,1.5\r\n2,-3e-1\r\n", {{Nanos{}, 1.5}, {2 * kSecond, -0.3}}},
        {"0,1\n1,2", {{Nanos{}, 1.0}, {kSecond, 2.0}}},
        {"0,0\n5,0\n5,3\n7.25,3\n", {{Nanos{}, 0.0}, {5 * kSecond, 0.0}, {5 * kSecond, 3.0}, {Nanos{7250000000}, 3.0}}},
        {"0.0000000004,1\n0.0000000001,2\n", {{Nanos{}, 1.0}, {Nanos{}, 2.0}}},  // one instant once rounded
        {"10,-10000\n1e9,10000\n", {{10 * kSecond, -10000.0}, {1000000000 * kSecond, 10000.0}}},
    };
    for (const auto &[text, points] : cases) {
        SCOPED_TRACE(text);
        Profile p = device::parseCurrentCsv(text);
        // Fatal on purpose, since the loop below indexes p.points by the expected count.
        ASSERT_EQ(p.points.size(), points.size());
        for (std::size_t k = 0; k < points.size(); k++) {
            EXPECT_EQ(p.points[k].at, points[k].at) << k;
            EXPECT_EQ(p.points[k].value, points[k].value) << k;
        }
        // What the parser accepts must also satisfy the profile check at the pack's current limit.
        EXPECT_NO_THROW(device::checkProfile(p, device::kMaxPackCurrent, "current"));
    }
}

TEST(CurrentCsv, RefusesWithTheLineAndTheReason)
{
    // 2 + 127 = 129 bytes, one more than a line may have.
    const std::string longLine = "0," + std::string(127, '0');
    // The inputs are std::string because one holds a zero byte: its explicit length of 8 keeps the
    // text after that byte, which a plain literal would lose. The expected texts show unprintable
    // bytes as '?' and cut a long field off with dots. Of two carriage returns before a newline
    // only one belongs to the line end; the other stays in the field.
    const std::pair<std::string, const char *> cases[] = {
        {"", "empty: no rows"},
        {"time_s,current_a\n", "no rows after the header"},
        {"time,current\n0,1\n", "line 1: expected the header 'time_s,current_a', not 'time,current'"},
        {"Time_s,current_a\n", "line 1: expected the header"},
        {"0,1\n\n1,2\n", "line 2: empty line"},
        {"0,1\n1,2\n\n", "line 3: empty line"},
        {"\r\n0,1\n", "line 1: empty line"},
        {"0;1\n", "line 1: expected two fields time_s,current_a, not '0;1'"},
        {"0,1,2\n", "line 1: expected two fields"},
        {"0,\n", "line 1: the current is empty"},
        {",1\n", "line 1: the time is empty"},
        {"0,abc\n", "line 1: the current 'abc' is not a decimal number"},
        {"0, 1\n", "line 1: the current ' 1' is not a decimal number"},
        {"0,1 \n", "line 1: the current '1 ' is not a decimal number"},
        {"+1,1\n", "line 1: the time '+1' is not a decimal number"},
        {"0x10,1\n", "line 1: the time '0x10' is not a decimal number"},
        {"0,1\r\r\n", "line 1: the current '1?' is not a decimal number"},
        {"0,\"1\"\n", "line 1: the current '\"1\"' is not a decimal number"},
        {"0,inf\n", "line 1: the current 'inf' is not finite"},
        {"0,1\n1,nan\n", "line 2: the current 'nan' is not finite"},
        {"0,1e999\n", "line 1: the current '1e999' is out of range"},
        {"-1,1\n", "line 1: the time -1 s is out of range (0 to 1000000000 s)"},
        {"2e9,1\n", "line 1: the time 2000000000 s is out of range"},
        {"0,10000.5\n", "line 1: the current 10000.5 A is out of range (magnitude at most 10000 A)"},
        {"0,1\n2,1\n1,1\n", "line 3: the time 1 s is before the time 2 s of line 2"},
        {"time_s,current_a\n0,1\n1,1\n1,2\n1,3\n", "line 5: a third row at the time 1 s (two make a step)"},
        {"0,1\ntime_s,current_a\n", "line 2: the time 'time_s' is not a decimal number"},
        {longLine + "\n", "line 1: longer than 128 bytes"},
        {std::string("0,\x01\x7f\xff") + "\n", "line 1: the current '\?\?\?' is not a decimal number"},
        {"0," + std::string(200, 'x'), "line 1: longer than 128 bytes"},
        {"0," + std::string(60, 'x'), "'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
        {std::string("0,1\n\0,1\n", 8), "line 2: the time '?' is not a decimal number"},
    };
    for (const auto &[text, why] : cases) {
        SCOPED_TRACE(text);
        std::string error = parseError(text);
        // A substring search, so a case may quote just the telling part of a message.
        EXPECT_NE(error.find(why), std::string::npos) << error;
        // The message must stay on one line even when the refused text has line breaks or control
        // bytes.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    // The longest line allowed is read.
    EXPECT_EQ(device::parseCurrentCsv("0," + std::string(126, '0')).points.size(), 1U);
}

TEST(CurrentCsv, KeepsToItsLimits)
{
    device::CsvLimits limits;
    limits.maxRows = 2;
    EXPECT_EQ(device::parseCurrentCsv("0,1\n1,1\n", limits).points.size(), 2U);
    EXPECT_EQ(parseError("0,1\n1,1\n2,1\n", limits), "line 3: more than 2 rows");
    // Back to the defaults, so that the row limit of 2 plays no part in the byte checks.
    limits = {};
    limits.maxBytes = 8;
    EXPECT_EQ(device::parseCurrentCsv("0,1\n1,1\n", limits).points.size(), 2U);
    // The text is 9 bytes and its third line is empty; the size is what gets reported, without a
    // line number.
    EXPECT_EQ(parseError("0,1\n1,1\n\n", limits), "larger than 8 bytes");
}

class CurrentCsvFile : public test_support::ScratchFolderTest {
protected:
    CurrentCsvFile() : ScratchFolderTest("bms-current-csv") {}

    static std::string loadError(const std::string &path, const device::CsvLimits &limits = {})
    {
        return errorOf([&] { device::loadCurrentCsv(path, limits); });
    }
};

TEST_F(CurrentCsvFile, ReadsAFileAndNamesItInItsMessages)
{
    std::string good = writeFile("good.csv", "time_s,current_a\n0,3\n3600,3\n").string();
    Profile p = device::loadCurrentCsv(good);
    ASSERT_EQ(p.points.size(), 2U);
    EXPECT_EQ(p.points[1].at, 3600 * kSecond);

    std::string bad = writeFile("bad.csv", "0,1\n1,x\n").string();
    // The parser's message, with its line number, follows the file's path unchanged.
    EXPECT_EQ(loadError(bad), "current file '" + bad + "': line 2: the current 'x' is not a decimal number");
    std::string missing = file("missing.csv").string();
    // The endings here and below are the system's texts for ENOENT and EISDIR, so these checks
    // depend on the C library's wording.
    EXPECT_EQ(loadError(missing), "cannot read current file '" + missing + "': No such file or directory");
    EXPECT_EQ(loadError(dir.string()), "cannot read current file '" + dir.string() + "': Is a directory");

    // A file of many reads is read to its last byte and refused one byte
    // past the limit.
    std::string rows;
    // Times rise by one second a row, so order and range hold. The text comes to 148890 bytes, and
    // the row count must fit the default maxRows, as only maxBytes is set below.
    for (int n = 0; n < 20000; n++) {
        rows += std::to_string(n) + ",1\n";
    }
    std::string big = writeFile("big.csv", rows).string();
    device::CsvLimits limits;
    limits.maxBytes = rows.size();
    EXPECT_EQ(device::loadCurrentCsv(big, limits).points.size(), 20000U);
    limits.maxBytes = rows.size() - 1;
    EXPECT_EQ(loadError(big, limits),
              "current file '" + big + "': larger than " + std::to_string(rows.size() - 1) + " bytes");
}

}  // namespace
