// SPDX-License-Identifier: Apache-2.0
// The one grammar of numbers that every option and scenario file reads:
// each text is either taken, with its value, or refused as no number or as
// out of range, and values beyond a double's precision are compared with
// the range's ends exactly.
#include "device/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using device::NumberFault;
using device::readDecimal;
using device::readWhole;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct WholeCase {
    const char *text;
    std::uint64_t lo, hi;
    bool hex;
    NumberFault fault;
    std::uint64_t value;  // when taken
};

TEST(WholeNumbers, TakenOrRefusedWithTheReason)
{
    const WholeCase cases[] = {
        // Decimal digits; leading zeros do not make octal.
        {"0", 0, 10, false, NumberFault::None, 0},
        {"7", 0, 10, false, NumberFault::None, 7},
        {"0100", 0, 1000, false, NumberFault::None, 100},
        {"000000000000000000000000000000001", 1, kMax, false, NumberFault::None, 1},
        {"18446744073709551615", 0, kMax, false, NumberFault::None, kMax},
        // Range ends, exactly.
        {"65535", 0, 65535, false, NumberFault::None, 65535},
        {"65536", 0, 65535, false, NumberFault::OutOfRange, 0},
        {"0", 1, 10, false, NumberFault::OutOfRange, 0},
        {"18446744073709551616", 0, kMax, false, NumberFault::OutOfRange, 0},
        {"99999999999999999999999", 1, kMax, false, NumberFault::OutOfRange, 0},
        // A '-' is read: a negative number is out of range, "-0" is zero.
        {"-1", 0, 10, false, NumberFault::OutOfRange, 0},
        {"-99999999999999999999999", 0, 10, false, NumberFault::OutOfRange, 0},
        {"-0", 0, 10, false, NumberFault::None, 0},
        {"-000", 1, 10, false, NumberFault::OutOfRange, 0},
        // Not a whole number: anything else.
        {"", 0, 10, false, NumberFault::NotANumber, 0},
        {"-", 0, 10, false, NumberFault::NotANumber, 0},
        {"+5", 0, 10, false, NumberFault::NotANumber, 0},
        {" 5", 0, 10, false, NumberFault::NotANumber, 0},
        {"5 ", 0, 10, false, NumberFault::NotANumber, 0},
        {"5\n", 0, 10, false, NumberFault::NotANumber, 0},
        {"2.5", 0, 10, false, NumberFault::NotANumber, 0},
        {"2.0", 0, 10, false, NumberFault::NotANumber, 0},
        {"1e2", 0, 1000, false, NumberFault::NotANumber, 0},
        {"3x", 0, 10, false, NumberFault::NotANumber, 0},
        {"0x10", 0, 100, false, NumberFault::NotANumber, 0},
        {"--5", 0, 10, false, NumberFault::NotANumber, 0},
        {"inf", 0, 10, false, NumberFault::NotANumber, 0},
        // With hex (counts): 0x or 0X and hex digits, no sign.
        {"0x10", 0, 65535, true, NumberFault::None, 16},
        {"0XfF", 0, 65535, true, NumberFault::None, 255},
        {"0x0000000000000000000000000ffff", 0, 65535, true, NumberFault::None, 65535},
        {"0x10000", 0, 65535, true, NumberFault::OutOfRange, 0},
        {"0x10000000000000000", 0, 65535, true, NumberFault::OutOfRange, 0},
        {"0100", 0, 65535, true, NumberFault::None, 100},
        {"-1", 0, 65535, true, NumberFault::OutOfRange, 0},
        {"0x", 0, 65535, true, NumberFault::NotANumber, 0},
        {"0xZZ", 0, 65535, true, NumberFault::NotANumber, 0},
        {"-0x10", 0, 65535, true, NumberFault::NotANumber, 0},
        {"0x 10", 0, 65535, true, NumberFault::NotANumber, 0},
        {"x10", 0, 65535, true, NumberFault::NotANumber, 0},
    };
    for (const WholeCase &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' in " + std::to_string(c.lo) + " to " + std::to_string(c.hi) +
                     (c.hex ? " with hex" : ""));
        auto r = readWhole(c.text, c.lo, c.hi, c.hex);
        EXPECT_EQ(r.fault, c.fault);
        if (c.fault == NumberFault::None) {
            EXPECT_EQ(r.value, c.value);
        }
    }
}

struct DecimalCase {
    const char *text;
    const char *lo, *hi;
    bool exponent;
    NumberFault fault;
    double value;  // when taken: the nearest double
};

TEST(DecimalNumbers, TakenOrRefusedWithTheReason)
{
    const DecimalCase cases[] = {
        // Digits with at most one point and a digit on either side.
        {"0", "0", "1", false, NumberFault::None, 0.0},
        {"1", "0", "1", false, NumberFault::None, 1.0},
        {"0.25", "0", "1", false, NumberFault::None, 0.25},
        {".5", "0", "1", false, NumberFault::None, 0.5},
        {"1.", "0", "1", false, NumberFault::None, 1.0},
        {"3.7", "0", "5", false, NumberFault::None, 3.7},
        {"004.500", "0", "5", false, NumberFault::None, 4.5},
        // The range's ends, compared with the exact value written.
        {"1.0000000000000000000000000000", "0", "1", false, NumberFault::None, 1.0},
        {"1.00000000000000001", "0", "1", false, NumberFault::OutOfRange, 0},
        {"1.0000001", "0", "1", false, NumberFault::OutOfRange, 0},
        {"0.99999999999999999999", "0", "1", false, NumberFault::None, 1.0},
        {"5", "0", "5", false, NumberFault::None, 5.0},
        {"5.000000000000000000001", "0", "5", false, NumberFault::OutOfRange, 0},
        {"4.999999999999999999999", "0", "5", false, NumberFault::None, 5.0},
        {"0.000000000000000000000000001", "0", "1", false, NumberFault::None, 1e-27},
        {"1.5", "0", "1", false, NumberFault::OutOfRange, 0},
        {"10", "0", "5", false, NumberFault::OutOfRange, 0},
        {"99999999999999999999999999999999", "0", "5", false, NumberFault::OutOfRange, 0},
        // A '-' is read: below 0 is out of range, "-0" and "-0.0" are zero.
        {"-0.1", "0", "1", false, NumberFault::OutOfRange, 0},
        {"-1", "0", "1", false, NumberFault::OutOfRange, 0},
        {"-.5", "0", "1", false, NumberFault::OutOfRange, 0},
        {"-0", "0", "1", false, NumberFault::None, 0.0},
        {"-0.000", "0", "1", false, NumberFault::None, 0.0},
        {"-0.000000000000000000001", "0", "1", false, NumberFault::OutOfRange, 0},
        // Not a decimal number.
        {"", "0", "1", false, NumberFault::NotANumber, 0},
        {".", "0", "1", false, NumberFault::NotANumber, 0},
        {"-", "0", "1", false, NumberFault::NotANumber, 0},
        {"0..1", "0", "1", false, NumberFault::NotANumber, 0},
        {"0.1.2", "0", "1", false, NumberFault::NotANumber, 0},
        {"+0.5", "0", "1", false, NumberFault::NotANumber, 0},
        {" 0.5", "0", "1", false, NumberFault::NotANumber, 0},
        {"0.5 ", "0", "1", false, NumberFault::NotANumber, 0},
        {"0,5", "0", "1", false, NumberFault::NotANumber, 0},
        {"5e-1", "0", "1", false, NumberFault::NotANumber, 0},
        {"0x1", "0", "1", false, NumberFault::NotANumber, 0},
        {"inf", "0", "1", false, NumberFault::NotANumber, 0},
        {"nan", "0", "1", false, NumberFault::NotANumber, 0},
        {"3.7v", "0", "5", false, NumberFault::NotANumber, 0},
        // With an exponent (JSON numbers of a scenario file).
        {"37e-1", "0", "5", true, NumberFault::None, 3.7},
        {"0.5E+1", "0", "5", true, NumberFault::None, 5.0},
        {"5e0", "0", "5", true, NumberFault::None, 5.0},
        {"50000000000000000001e-19", "0", "5", true, NumberFault::OutOfRange, 0},
        {"1e-400", "0", "5", true, NumberFault::None, 0.0},
        {"1e-99999999999999999999999", "0", "5", true, NumberFault::None, 0.0},
        {"0e99999999999999999999999", "0", "5", true, NumberFault::None, 0.0},
        {"1e99999999999999999999999", "0", "5", true, NumberFault::OutOfRange, 0},
        {"-1e-5", "0", "5", true, NumberFault::OutOfRange, 0},
        {"1e", "0", "5", true, NumberFault::NotANumber, 0},
        {"1e+", "0", "5", true, NumberFault::NotANumber, 0},
        {"e5", "0", "5", true, NumberFault::NotANumber, 0},
    };
    for (const DecimalCase &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' in " + c.lo + " to " + c.hi + (c.exponent ? " with exponent" : ""));
        auto r = readDecimal(c.text, c.lo, c.hi, c.exponent);
        EXPECT_EQ(r.fault, c.fault);
        if (c.fault == NumberFault::None) {
            EXPECT_EQ(r.value, c.value);
        }
    }
}

// The value taken is the double nearest to the text, not one computed
// digit by digit.
TEST(DecimalNumbers, ValueIsTheNearestDouble)
{
    EXPECT_EQ(readDecimal("0.1", "0", "1").value, 0.1);
    EXPECT_EQ(readDecimal("0.30000000000000004", "0", "1").value, 0.1 + 0.2);
    EXPECT_EQ(readDecimal("4.9406564584124654e-324", "0", "1", true).value, 4.9406564584124654e-324);
    EXPECT_EQ(readDecimal("2.4703282292062328e-324", "0", "1", true).value, 4.9406564584124654e-324);
}

}  // namespace
