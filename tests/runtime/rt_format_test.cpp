// SPDX-License-Identifier: Apache-2.0
// The runtime's formatter. %f is checked against the exact decimal value of
// the double rounded half away from zero (test_reference.h); the integer,
// string and character conversions against the C library, which formats
// them the same way.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rt_format.h"
#include "test_reference.h"

namespace {

template <class... Args> std::string rt(const char *fmt, Args... args)
{
    char buf[2048];
    int n = rt_snprintf(buf, sizeof buf, fmt, args...);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf))) << fmt;
    return buf;
}

// Through vsnprintf, so that a format without arguments is not taken for
// a format-string hole (-Wformat-security, on in Debian's package builds).
void libcFormat(char *buf, std::size_t size, const char *fmt, ...)
{
    std::va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, size, fmt, args);
    va_end(args);
}

template <class... Args> std::string libc(const char *fmt, Args... args)
{
    char buf[2048];
    libcFormat(buf, sizeof buf, fmt, args...);
    return buf;
}

#define EXPECT_LIKE_LIBC(...) EXPECT_EQ(rt(__VA_ARGS__), libc(__VA_ARGS__)) << #__VA_ARGS__

std::string fixedFormat(int precision) { return "%." + std::to_string(precision) + "f"; }

// Exact ties at the last decimal kept, which the C library rounds to even.
struct Tie {
    double value;
    int precision;
    const char *text;
};

TEST(FormatFixed, ExactTiesRoundAwayFromZero)
{
    const Tie ties[] = {
        {8.8203125, 6, "8.820313"},    // 1129 / 128
        {0.0078125, 6, "0.007813"},    // 1 / 128
        {1.1015625, 6, "1.101563"},    // 141 / 128
        {39.9921875, 6, "39.992188"},  // 5119 / 128
        {-8.8203125, 6, "-8.820313"},
        {-0.0078125, 6, "-0.007813"},
        {0.5, 0, "1"},
        {1.5, 0, "2"},
        {2.5, 0, "3"},
        {-0.5, 0, "-1"},
        {-2.5, 0, "-3"},
        {0.0625, 3, "0.063"},
        {0.4375, 3, "0.438"},
        {0.25, 1, "0.3"},
        {0.00048828125, 10, "0.0004882813"},  // 1 / 2048
        {4503599627370495.5, 0, "4503599627370496"},
        {9.5, 0, "10"},
        {999999.9921875, 6, "999999.992188"},
    };
    for (const Tie &t : ties) {
        std::string fmt = t.precision == 6 ? "%f" : fixedFormat(t.precision);
        EXPECT_EQ(rt(fmt.c_str(), t.value), t.text) << t.value;
        EXPECT_EQ(ref::fixed(t.value, t.precision), t.text) << "reference, " << t.value;
    }
}

// Values whose binary expansion is long or that sit next to a rounding
// boundary, at several precisions.
TEST(FormatFixed, PrintsTheExactValueRounded)
{
    const double values[] = {
        0.0,
        0.1,
        0.2,
        0.3,
        1.0 / 3.0,
        2.0 / 3.0,
        1e-7,
        5e-7,  // just below 0.0000005 in binary: not a tie
        1.5e-6,
        2.5e-7,
        4.9e-324,
        2.2250738585072014e-308,
        0.9999995,
        0.99999949999999999,
        39.999999999,
        39.9999995,
        39.99999949999,
        40.0,
        65535 * 0.000076295,
        static_cast<double>(static_cast<float>(65535 * 0.000076295)),
        static_cast<double>(8 * static_cast<float>(65535 * 0.000076295)),
        static_cast<double>(static_cast<float>(48496 * 0.000076295)),
        29.600019,
        123456789.125,
        4294967296.0 + 0.5,
        9007199254740993.0,
        1e15 + 0.3,
        1e22,
        1e300,
        DBL_MAX,
        static_cast<double>(FLT_MAX),
        static_cast<double>(FLT_MIN),
    };
    for (double v : values) {
        for (double signedV : {v, -v}) {
            for (int precision : {0, 1, 3, 6, 10, 17, 25, 40}) {
                std::string fmt = fixedFormat(precision);
                EXPECT_EQ(rt(fmt.c_str(), signedV), ref::fixed(signedV, precision)) << fmt << " of " << signedV;
            }
            EXPECT_EQ(rt("%f", signedV), ref::fixed(signedV, 6)) << signedV;
        }
    }
}

TEST(FormatFixed, LargeValuesPrintTheirExactIntegerDigits)
{
    EXPECT_EQ(rt("%.0f", 1e300), libc("%.0f", 1e300));
    EXPECT_EQ(rt("%f", 1e300), libc("%.0f", 1e300) + ".000000");
    EXPECT_EQ(rt("%f", 1e22), "10000000000000000000000.000000");
    EXPECT_EQ(rt("%f", 1e23), "99999999999999991611392.000000");
    EXPECT_EQ(rt("%.0f", 9007199254740993.0), "9007199254740992");
    EXPECT_EQ(rt("%.0f", DBL_MAX).size(), 309U);
}

TEST(FormatFixed, ValuesAroundZero)
{
    EXPECT_EQ(rt("%f", 0.0), "0.000000");
    EXPECT_EQ(rt("%f", -0.0), "-0.000000");
    EXPECT_EQ(rt("%.0f", 0.0), "0");
    EXPECT_EQ(rt("%f", 5e-7), "0.000000");
    EXPECT_EQ(rt("%f", 5.0000000000000004e-7), "0.000001");
    EXPECT_EQ(rt("%f", -4e-7), "-0.000000");
    EXPECT_EQ(rt("%f", 4.9e-324), "0.000000");
    EXPECT_EQ(rt("%.40f", 4.9e-324), "0.0000000000000000000000000000000000000000");
}

TEST(FormatFixed, PrecisionIsAtMost40)
{
    EXPECT_EQ(rt("%.50f", 0.1), ref::fixed(0.1, 40));
    EXPECT_EQ(rt("%.40f", 0.1), "0.1000000000000000055511151231257827021182");
}

TEST(FormatFixed, InfinityAndNan)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(rt("%f", inf), "inf");
    EXPECT_EQ(rt("%f", -inf), "-inf");
    EXPECT_EQ(rt("%f", nan), "nan");
    EXPECT_EQ(rt("%.3f", inf), "inf");
    EXPECT_LIKE_LIBC("%8f|", inf);
    EXPECT_LIKE_LIBC("%-8f|", -inf);
    EXPECT_LIKE_LIBC("%+f", inf);
    EXPECT_LIKE_LIBC("%08.3f", -inf);
    EXPECT_LIKE_LIBC("%6f|", nan);
}

// Width and flags; the values are no ties, so the C library's text is the
// exact value rounded too.
TEST(FormatFixed, WidthAndFlags)
{
    EXPECT_LIKE_LIBC("%12.3f|", 3.14159);
    EXPECT_LIKE_LIBC("%-12.3f|", 3.14159);
    EXPECT_LIKE_LIBC("%+.2f", 3.14159);
    EXPECT_LIKE_LIBC("% .2f", 3.14159);
    EXPECT_LIKE_LIBC("%+ .2f", 3.14159);
    EXPECT_LIKE_LIBC("% .2f", -3.14159);
    EXPECT_LIKE_LIBC("%012.4f", -2.71828);
    EXPECT_LIKE_LIBC("%+012.4f", 2.71828);
    EXPECT_LIKE_LIBC("%-+10.1f|", 2.71828);
    EXPECT_LIKE_LIBC("%-010.1f|", 2.71828);
    EXPECT_LIKE_LIBC("%3f", 123.456);
    EXPECT_LIKE_LIBC("%.0f|%5.0f|%-5.0f|", 7.25, 7.25, 7.25);
    EXPECT_LIKE_LIBC("%.f", 7.75);
    EXPECT_LIKE_LIBC("Pack Voltage= %f\n", 29.600019454956055);
}

TEST(FormatIntegers, LikeTheCLibrary)
{
    EXPECT_LIKE_LIBC("%d %d %d %d", 0, -1, INT_MIN, INT_MAX);
    EXPECT_LIKE_LIBC("%i", -12345);
    EXPECT_LIKE_LIBC("%5d|%-5d|%05d|%05d", 42, 42, 42, -42);
    EXPECT_LIKE_LIBC("%+d|% d|%+ d|%+d", 7, 7, 7, -7);
    EXPECT_LIKE_LIBC("%2d|%1d", 12345, -12345);
    EXPECT_LIKE_LIBC("%u %u", 0U, UINT_MAX);
    EXPECT_LIKE_LIBC("%x %X %08x %-8x|", 0xDEADBEEFU, 0xDEADBEEFU, 0xBEEFU, 0xBEEFU);
    EXPECT_LIKE_LIBC("%x", 0U);
    EXPECT_LIKE_LIBC("%ld %ld %lu", LONG_MIN, LONG_MAX, ULONG_MAX);
    EXPECT_LIKE_LIBC("%lld %lld %llu %llx", LLONG_MIN, LLONG_MAX, ULLONG_MAX, ULLONG_MAX);
    EXPECT_LIKE_LIBC("%zu %zx", SIZE_MAX, static_cast<std::size_t>(0x1234));
    EXPECT_LIKE_LIBC("%020lld|%-20lld|", LLONG_MIN, LLONG_MIN);
}

// h and hh convert the promoted argument to short and char first.
TEST(FormatIntegers, ShortAndCharModifiersConvert)
{
    EXPECT_LIKE_LIBC("%hd %hd %hd", 70000, -1, 32768);
    EXPECT_LIKE_LIBC("%hu %hx", 70000, 0x12345);
    EXPECT_LIKE_LIBC("%hhd %hhd %hhd", 300, -1, 128);
    EXPECT_LIKE_LIBC("%hhu %hhx %hhX", 300, -1, 0x1AB);
    EXPECT_LIKE_LIBC("%hhx", static_cast<int>(static_cast<signed char>(-2)));
}

TEST(FormatText, StringsCharactersAndPercent)
{
    EXPECT_LIKE_LIBC("%s", "abc");
    EXPECT_LIKE_LIBC("[%s]", "");
    EXPECT_LIKE_LIBC("%8s|%-8s|", "abc", "abc");
    EXPECT_LIKE_LIBC("%.2s|%8.2s|%-8.2s|%.0s|", "abcdef", "abcdef", "abcdef", "abcdef");
    EXPECT_LIKE_LIBC("%2s", "abcdef");
    EXPECT_LIKE_LIBC("%c%c%c", 'x', 'y', 'z');
    EXPECT_LIKE_LIBC("%3c|%-3c|", 'x', 'y');
    EXPECT_LIKE_LIBC("%%|100%%|%d%%", 5);
    EXPECT_LIKE_LIBC("no conversions at all");
}

// A conversion the formatter does not know is printed as written.
TEST(FormatText, UnknownConversionIsPrintedAsWritten)
{
    EXPECT_EQ(rt("a%qb"), "a%qb");
    EXPECT_EQ(rt("%5q|%d", 3), "%5q|3");
    EXPECT_EQ(rt("end%"), "end%");
}

TEST(FormatBuffer, TruncatesAndReturnsTheFullLength)
{
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(rt_snprintf(buf, 5, "%d", 123456), 6);
    EXPECT_STREQ(buf, "1234");
    EXPECT_EQ(buf[5], '#');

    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(rt_snprintf(buf, 1, "%f", 8.8203125), 8);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '#');

    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(rt_snprintf(buf, 0, "%s", "abc"), 3);
    EXPECT_EQ(buf[0], '#');

    EXPECT_EQ(rt_snprintf(buf, sizeof buf, "%s", "1234567"), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(rt_snprintf(buf, sizeof buf, "%s", "12345678"), 8);
    EXPECT_STREQ(buf, "1234567");
}

}  // namespace

namespace {

// A second exact reference, independent of the C library and of the
// formatter: the double's integer mantissa written in decimal, then doubled
// or halved digit by digit once per power of two. Returns the integer and
// fraction digits of |v|.
struct Decimal {
    std::string whole;
    std::string fraction;
};

Decimal exactDecimal(double v)
{
    int e = 0;
    double f = std::frexp(std::fabs(v), &e);
    auto m = static_cast<std::uint64_t>(std::ldexp(f, 53));  // |v| = m * 2^(e - 53), exactly
    e -= 53;
    Decimal d{std::to_string(m), ""};
    for (; e > 0; e--) {
        int carry = 0;
        for (auto it = d.whole.rbegin(); it != d.whole.rend(); ++it) {
            int x = (*it - '0') * 2 + carry;
            *it = static_cast<char>('0' + x % 10);
            carry = x / 10;
        }
        if (carry != 0) {
            d.whole.insert(d.whole.begin(), '1');
        }
    }
    for (; e < 0; e++) {
        int rem = 0;
        for (char &c : d.whole) {
            int x = rem * 10 + (c - '0');
            c = static_cast<char>('0' + x / 2);
            rem = x % 2;
        }
        for (char &c : d.fraction) {
            int x = rem * 10 + (c - '0');
            c = static_cast<char>('0' + x / 2);
            rem = x % 2;
        }
        if (rem != 0) {
            d.fraction.push_back('5');
        }
        while (d.whole.size() > 1 && d.whole[0] == '0') {
            d.whole.erase(d.whole.begin());
        }
    }
    return d;
}

// The exact decimal rounded to the given decimals, halves upward in
// magnitude, with the sign of v.
std::string roundedDecimal(double v, int decimals)
{
    Decimal d = exactDecimal(v);
    std::string frac = d.fraction + std::string(static_cast<std::size_t>(decimals) + 1, '0');
    std::string digits = d.whole + frac.substr(0, static_cast<std::size_t>(decimals));
    if (frac[static_cast<std::size_t>(decimals)] >= '5') {
        std::size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') {
            digits[--i] = '0';
        }
        if (i == 0) {
            digits.insert(digits.begin(), '1');
        } else {
            digits[i - 1]++;
        }
    }
    std::size_t whole = digits.size() - static_cast<std::size_t>(decimals);
    std::string text = digits.substr(0, whole);
    if (decimals > 0) {
        text += "." + digits.substr(whole);
    }
    return (std::signbit(v) ? "-" : "") + text;
}

// Values chosen for the places where a formatter goes wrong: exact ties at
// several decimals (n / 2^(p+1) with n odd is a tie at p decimals) and their
// neighbours either side, carries through nines, the largest and smallest
// magnitudes, subnormals, integers beyond 2^53, negative zero.
TEST(FormatFixedExact, MatchesDigitByDigitDecimalArithmetic)
{
    std::vector<double> values = {
        0.0,
        -0.0,
        1.0,
        0.5,
        8.8203125,
        39.9921875,
        0.9999995,
        9.9999995,
        99999.9999995,
        0.1,
        1.0 / 3.0,
        DBL_MAX,
        -DBL_MAX,
        DBL_MIN,
        DBL_TRUE_MIN,
        std::nextafter(DBL_MIN, 0.0),
        3 * DBL_TRUE_MIN,
        0x1p-1000,
        0x1p52,
        0x1p53 + 2,
        0x1p63,
        0x1p64,
        0x1p100,
        1e300,
        1e308,
        123456789012345678.0,
        0x1.fffffffffffffp-1,
        static_cast<double>(FLT_MAX),
        static_cast<double>(FLT_MIN),
        static_cast<double>(FLT_TRUE_MIN),
    };
    for (int p : {0, 1, 2, 5, 6, 7, 12, 20, 40}) {
        for (double n : {1.0, 3.0, 1129.0, 5119.0, 999999.0 * 128 + 127, 4503599627370495.0}) {
            double tie = std::ldexp(n, -(p + 1));
            values.push_back(tie);
            values.push_back(std::nextafter(tie, 0.0));
            values.push_back(std::nextafter(tie, 1e300));
        }
    }
    for (double v : values) {
        for (double sv : {v, -v}) {
            for (int precision : {0, 1, 3, 6, 7, 10, 17, 25, 40}) {
                std::string fmt = fixedFormat(precision);
                std::string want = roundedDecimal(sv, precision);
                ASSERT_EQ(rt(fmt.c_str(), sv), want) << fmt << " of " << std::hexfloat << sv;
                // The two references agree, so neither is wrong in the same way as the formatter.
                ASSERT_EQ(ref::fixed(sv, precision), want) << fmt << " of " << std::hexfloat << sv;
            }
        }
    }
}

// Random doubles over the whole exponent range, at random precisions,
// against the exact digits the C library prints.
TEST(FormatFixedExact, RandomDoublesOfEveryMagnitude)
{
    std::mt19937_64 rng(2026);
    for (int i = 0; i < 3000; i++) {
        std::uint64_t bits = rng();
        // Spread the exponents evenly, subnormals and the largest included.
        bits = (bits & 0x800FFFFFFFFFFFFFULL) | ((rng() % 2047) << 52);
        double v = std::bit_cast<double>(bits);
        int precision = static_cast<int>(rng() % 41);
        std::string fmt = fixedFormat(precision);
        ASSERT_EQ(rt(fmt.c_str(), v), ref::fixed(v, precision)) << fmt << " of " << std::hexfloat << v;
        ASSERT_EQ(rt("%f", v), ref::fixed(v, 6)) << std::hexfloat << v;
    }
}

// Width, sign and zero padding around the longest numbers.
TEST(FormatFixedExact, FieldsAroundLongNumbers)
{
    std::string max = ref::fixed(DBL_MAX, 6);
    EXPECT_EQ(rt("%+f", DBL_MAX), "+" + max);
    EXPECT_EQ(rt("%330f|", DBL_MAX), std::string(330 - max.size(), ' ') + max + "|");
    EXPECT_EQ(rt("%-330f|", -DBL_MAX), "-" + max + std::string(330 - max.size() - 1, ' ') + "|");
    EXPECT_EQ(rt("%0330.0f", DBL_MAX), std::string(330 - 309, '0') + ref::fixed(DBL_MAX, 0));
    EXPECT_EQ(rt("% .40f", DBL_TRUE_MIN), " " + ref::fixed(DBL_TRUE_MIN, 40));
    EXPECT_EQ(rt("%08.2f", -0.0), "-0000.00");
    EXPECT_EQ(rt("%+.0f", -0.0), "-0");
}

}  // namespace

extern "C" bool rtFixedFastPath(std::uint64_t mant, int exp2, int precision, std::uint64_t *scaled);

namespace {

__extension__ typedef unsigned __int128 U128;

// The fast path's domain, worked out here on its own: a fraction left
// after the mantissa's trailing zero bits are taken off (m * 2^-k, k > 0,
// m odd; or k = 0 with e < 0 at the start) and m * 10^p below 2^64.
struct Stripped {
    std::uint64_t m;
    int k;
};

Stripped stripped(std::uint64_t mant, int exp2)
{
    Stripped s{mant, -exp2};
    while (s.k > 0 && (s.m & 1U) == 0U) {
        s.m >>= 1;
        s.k--;
    }
    return s;
}

U128 pow10(int p)
{
    U128 r = 1;
    for (int i = 0; i < p; i++) {
        r *= 10U;
    }
    return r;
}

bool inFastDomain(std::uint64_t mant, int exp2, int p)
{
    if (mant == 0U || exp2 >= 0) {
        return false;
    }
    Stripped s = stripped(mant, exp2);
    return U128{s.m} * pow10(p) < (U128{1} << 64);
}

// round(m * 10^p / 2^k), halves up, in 128-bit arithmetic (k < 128).
std::uint64_t roundedScaled(std::uint64_t mant, int exp2, int p)
{
    Stripped s = stripped(mant, exp2);
    U128 x = U128{s.m} * pow10(p);
    if (s.k == 0) {
        return static_cast<std::uint64_t>(x);
    }
    if (s.k >= 127) {
        return 0U;
    }
    return static_cast<std::uint64_t>((x + (U128{1} << (s.k - 1))) >> s.k);
}

// The mantissa and exponent of a finite double, |v| = mant * 2^exp2.
void decompose(double v, std::uint64_t &mant, int &exp2)
{
    auto bits = std::bit_cast<std::uint64_t>(v);
    int e = static_cast<int>((bits >> 52) & 0x7FFU);
    mant = bits & 0xFFFFFFFFFFFFFULL;
    exp2 = -1074;
    if (e != 0) {
        mant |= 1ULL << 52;
        exp2 = e - 1075;
    }
}

// The odd mantissas nearest the domain's edge at precision p (the largest
// m with m * 10^p < 2^64), either side, that a double holds.
std::vector<std::uint64_t> edgeMantissas(int p)
{
    U128 limit = ((U128{1} << 64) - 1U) / pow10(p);
    std::vector<std::uint64_t> ms;
    for (int d = -6; d <= 6; d++) {
        U128 m = limit + static_cast<unsigned>(d + 6) - 6U;
        if (m > 0U && m < (U128{1} << 53)) {
            ms.push_back(static_cast<std::uint64_t>(m | 1U));
        }
    }
    return ms;
}

// A value m * 2^-k as a double (m below 2^53, the result normal or
// subnormal without loss).
double valueOf(std::uint64_t m, int k) { return std::ldexp(static_cast<double>(m), -k); }

// The fast path, called on its own, takes exactly the numbers of its
// domain and gives for each the exact value rounded half up: at the edge
// of the domain for every precision it covers, for exponents on either
// side of 64 (past which the result is 0) and at ties (k = p + 1).
TEST(FormatFixedFast, TakesItsDomainAndRoundsAsTheExactValue)
{
    int inside = 0;
    int outside = 0;
    for (int p = 0; p <= 22; p++) {
        std::vector<std::uint64_t> ms = edgeMantissas(p < 20 ? p : 19);
        for (std::uint64_t m : {1ULL, 3ULL, 0x1FFFFFFFFFFFFFULL, 0x10000000000001ULL, 0xFFFFFFULL}) {
            ms.push_back(m);
        }
        for (std::uint64_t m : ms) {
            for (int k : {1, 2, p, p + 1, p + 2, 20, 31, 32, 33, 52, 53, 63, 64, 65, 66, 100, 1074}) {
                if (k < 1) {
                    continue;
                }
                double v = valueOf(m, k);
                std::uint64_t mant = 0;
                int exp2 = 0;
                decompose(v, mant, exp2);
                std::uint64_t q = 0;
                bool fast = rtFixedFastPath(mant, exp2, p, &q);
                ASSERT_EQ(fast, inFastDomain(mant, exp2, p)) << std::hexfloat << v << " at " << p;
                if (fast) {
                    ASSERT_EQ(q, roundedScaled(mant, exp2, p)) << std::hexfloat << v << " at " << p;
                    inside++;
                } else {
                    outside++;
                }
            }
        }
    }
    std::uint64_t q = 0;
    EXPECT_FALSE(rtFixedFastPath(0, -1074, 6, &q));       // zero: nothing to round
    EXPECT_FALSE(rtFixedFastPath(1ULL << 52, 0, 6, &q));  // whole: the exact path's recipe needs no rounding
    // The edges were crossed both ways.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

// A mantissa m (odd, below 2^53) for which m * 10^p / 2^k has the fraction
// 1/2 + step * 2^(p-k): just above or below a tie by the least a double
// at that precision can be (step = +-1), or the tie itself (step = 0).
std::uint64_t nearTie(int p, int k, int step, std::uint64_t high)
{
    // m * 5^p = 2^(k-p-1) + step (mod 2^(k-p)); 5^p is odd, so invertible.
    int bits = k - p;
    U128 mod = U128{1} << bits;
    U128 five = pow10(p) >> p;
    U128 inv = 1;
    for (int i = 0; i < 7; i++) {
        inv = (inv * (2U - five * inv)) % mod;  // Newton's step for the inverse mod 2^bits
    }
    U128 want = ((U128{1} << (bits - 1)) + mod + static_cast<unsigned>(step + 1) - 1U) % mod;
    U128 m = (want * inv) % mod + (U128{high} << bits);
    return static_cast<std::uint64_t>(m);
}

// Random doubles across the fast path's edges, printed through the whole
// formatter and compared with the digit-by-digit reference: mantissas at
// the domain's edge and at powers of two near it, ties and the nearest
// values either side of them, exponents around 64, at the precision the
// value was made for and one either side (which moves the edge).
TEST(FormatFixedFast, RandomDoublesAcrossItsEdgesPrintTheExactValue)
{
    std::mt19937_64 rng(2027);
    int inside = 0;
    int outside = 0;
    for (int i = 0; i < 20000; i++) {
        int p = static_cast<int>(rng() % 20);
        std::uint64_t m = 0;
        int k = 0;
        switch (i % 4) {
        case 0: {  // at the edge of the domain
            std::vector<std::uint64_t> ms = edgeMantissas(p);
            m = ms.empty() ? (rng() >> 11) | 1U : ms[rng() % ms.size()];
            k = 1 + static_cast<int>(rng() % 70);
            break;
        }
        case 1: {  // a power of two near the edge, and its neighbours
            U128 limit = ((U128{1} << 64) - 1U) / pow10(p);
            int top = 0;
            while (top < 52 && (U128{1} << (top + 1)) <= limit) {
                top++;
            }
            m = (1ULL << std::max(top - static_cast<int>(rng() % 2), 0)) + (rng() % 3) - 1U;
            k = 1 + static_cast<int>(rng() % 70);
            break;
        }
        default: {  // a tie, or as near one as a double gets at p decimals
            k = p + 2 + static_cast<int>(rng() % 40);
            int step = static_cast<int>(rng() % 3) - 1;
            int bits = k - p;
            std::uint64_t high = bits < 53 ? rng() % (1ULL << std::min(53 - bits, 30)) : 0U;
            m = nearTie(p, k, step, high);
            if (m == 0U || m >= (1ULL << 53)) {
                continue;
            }
            // What was asked for: the fraction of m * 10^p / 2^k is 1/2 + step * 2^(p-k).
            U128 below = (U128{m} * pow10(p)) & ((U128{1} << k) - 1U);
            U128 half = U128{1} << (k - 1);
            U128 want = step < 0 ? half - (U128{1} << p) : half + static_cast<unsigned>(step) * (U128{1} << p);
            ASSERT_TRUE(below == want) << m << " " << p << " " << k;
            break;
        }
        }
        double v = valueOf(m, k);
        if (v == 0.0 || static_cast<std::uint64_t>(std::ldexp(v, k)) != m) {
            continue;  // not held exactly
        }
        for (int q = std::max(p - 1, 0); q <= p + 1; q++) {
            std::uint64_t mant = 0;
            int exp2 = 0;
            decompose(v, mant, exp2);
            (inFastDomain(mant, exp2, q) ? inside : outside)++;
            for (double sv : {v, -v}) {
                std::string fmt = fixedFormat(q);
                ASSERT_EQ(rt(fmt.c_str(), sv), roundedDecimal(sv, q)) << fmt << " of " << std::hexfloat << sv;
            }
        }
    }
    EXPECT_GT(inside, 10000);
    EXPECT_GT(outside, 5000);
}

}  // namespace
