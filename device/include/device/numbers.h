// SPDX-License-Identifier: Apache-2.0
// The one grammar of the numbers the tools read, on the command line and in
// scenario files, and exact range checks.
//
// A whole number is decimal digits (leading zeros do not make it octal);
// where hex is allowed, also 0x or 0X and hex digits. A decimal number is
// digits with at most one decimal point and at least one digit (5, 0.25,
// .5, 5.); in a scenario file's JSON numbers an exponent may follow (1e-3).
// Neither takes a '+', white space, "inf" or "nan". A '-' before the digits
// is read, so that a negative value is refused as out of range (a value, but
// not one of the range) rather than as no number; "-0" is zero.
//
// The range check compares the exact value written, however many digits it
// has, with the range's ends: 1.00000000000000001 is above 1 although the
// nearest double is 1. A decimal number in range is then used as the double
// nearest to it.
#pragma once

#include <cstdint>
#include <string_view>

namespace device {

// Why a number's text was refused.
enum class NumberFault : std::uint8_t {
    None,
    NotANumber,  // the text is not a number of the grammar
    OutOfRange,  // a number, outside the range
};

template <class T> struct NumberRead {
    T value{};
    NumberFault fault = NumberFault::None;

    bool ok() const { return fault == NumberFault::None; }
};

// A whole number from lo to hi; with hex, 0x hex digits are taken too.
NumberRead<std::uint64_t> readWhole(std::string_view text, std::uint64_t lo, std::uint64_t hi, bool hex = false);

// A decimal number from lo to hi, both given as decimal text (e.g. "0",
// "5"); with exponent, JSON's e or E and a signed exponent may follow.
NumberRead<double> readDecimal(std::string_view text, std::string_view lo, std::string_view hi, bool exponent = false);

}  // namespace device
