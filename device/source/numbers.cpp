// SPDX-License-Identifier: Apache-2.0
#include "device/numbers.h"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace device {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The digits of text from pos on; pos is moved past them.
std::string_view digitsAt(std::string_view text, std::size_t &pos)
{
    std::size_t from = pos;
    while (pos < text.size() && isDigit(text[pos])) {
        pos++;
    }
    return text.substr(from, pos - from);
}

// A decimal value exactly as written: 0.digits x 10^point, with the digits
// kept without leading or trailing zeros (none for zero).
struct ExactDecimal {
    bool negative = false;
    std::string digits;
    std::int64_t point = 0;

    bool zero() const { return digits.empty(); }
};

// Far beyond any exponent a text of bounded size can need, and far from
// overflowing when the digits' count is added.
constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;

std::optional<ExactDecimal> exactDecimal(std::string_view text, bool exponent)
{
    ExactDecimal d;
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '-') {
        d.negative = true;
        pos++;
    }
    std::string_view whole = digitsAt(text, pos);
    std::string_view fraction;
    if (pos < text.size() && text[pos] == '.') {
        pos++;
        fraction = digitsAt(text, pos);
    }
    if (whole.empty() && fraction.empty()) {
        return std::nullopt;
    }
    std::int64_t scale = 0;
    if (exponent && pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        pos++;
        bool down = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            down = text[pos] == '-';
            pos++;
        }
        std::string_view digits = digitsAt(text, pos);
        if (digits.empty()) {
            return std::nullopt;
        }
        for (char c : digits) {
            scale = std::min(kExponentCap, scale * 10 + (c - '0'));
        }
        scale = down ? -scale : scale;
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    std::string all = std::string(whole) + std::string(fraction);
    std::size_t lead = all.find_first_not_of('0');
    if (lead == std::string::npos) {
        return d;  // zero, whatever its sign and exponent
    }
    std::size_t last = all.find_last_not_of('0');
    d.digits = all.substr(lead, last + 1 - lead);
    d.point = static_cast<std::int64_t>(whole.size()) - static_cast<std::int64_t>(lead) + scale;
    return d;
}

// -1, 0 or 1 as a is below, equal to or above b.
int compare(const ExactDecimal &a, const ExactDecimal &b)
{
    int signA = a.zero() ? 0 : a.negative ? -1 : 1;
    int signB = b.zero() ? 0 : b.negative ? -1 : 1;
    if (signA != signB || signA == 0) {
        return signA < signB ? -1 : signA > signB ? 1 : 0;
    }
    // Same sign, neither zero: compare the magnitudes, then turn for negatives.
    int magnitude = 0;
    if (a.point != b.point) {
        magnitude = a.point < b.point ? -1 : 1;
    } else {
        int c = a.digits.compare(b.digits);  // no trailing zeros: shorter is smaller
        magnitude = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return signA * magnitude;
}

ExactDecimal bound(std::string_view text)
{
    auto d = exactDecimal(text, false);
    if (!d) {
        throw std::logic_error("a range end is not a decimal number");
    }
    return *d;
}

}  // namespace

NumberRead<std::uint64_t> readWhole(std::string_view text, std::uint64_t lo, std::uint64_t hi, bool hex)
{
    NumberRead<std::uint64_t> r;
    int base = 10;
    std::string_view digits = text;
    bool negative = false;
    if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    } else if (!text.empty() && text[0] == '-') {
        negative = true;
        digits = text.substr(1);
    }
    bool valid = !digits.empty();
    for (char c : digits) {
        valid = valid && (base == 16 ? isHexDigit(c) : isDigit(c));
    }
    if (!valid) {
        r.fault = NumberFault::NotANumber;
        return r;
    }
    std::size_t lead = digits.find_first_not_of('0');
    std::uint64_t value = 0;
    if (lead != std::string_view::npos) {
        if (negative) {
            r.fault = NumberFault::OutOfRange;  // below every range, which start at 0 or more
            return r;
        }
        digits = digits.substr(lead);
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        if (ec != std::errc{} || ptr != digits.data() + digits.size()) {
            r.fault = NumberFault::OutOfRange;  // beyond 64 bits
            return r;
        }
    }
    if (value < lo || value > hi) {
        r.fault = NumberFault::OutOfRange;
        return r;
    }
    r.value = value;
    return r;
}

NumberRead<double> readDecimal(std::string_view text, std::string_view lo, std::string_view hi, bool exponent)
{
    NumberRead<double> r;
    auto exact = exactDecimal(text, exponent);
    if (!exact) {
        r.fault = NumberFault::NotANumber;
        return r;
    }
    if (compare(*exact, bound(lo)) < 0 || compare(*exact, bound(hi)) > 0) {
        r.fault = NumberFault::OutOfRange;
        return r;
    }
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), r.value);
    if (ec == std::errc::result_out_of_range) {
        // Within a finite range, only a value too small for any double:
        // zero is the nearest.
        r.value = exact->negative ? -0.0 : 0.0;
    } else if (ec != std::errc{} || ptr != text.data() + text.size()) {
        throw std::logic_error("a decimal number of the grammar was not converted");
    }
    return r;
}

}  // namespace device
