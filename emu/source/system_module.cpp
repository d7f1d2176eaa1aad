// SPDX-License-Identifier: Apache-2.0
#include <cstdio>

#include "emu/peripherals.h"
#include "part/memory_map.h"
#include "part/system.h"

namespace emu {

namespace {

namespace sys = part::system;

// Holds the clock registers and tells whether the rates they select are those the board runs at.
// Writes are only stored; the serial and timer modules call clockMismatch() when they are started,
// so registers may pass through unsuitable values during setup. Rates are carried as fractions and
// compared without rounding.
inline constexpr const part::Register &kCsdis = part::named(sys::kRegisters, "CSDIS");
// Limits the inverted CSDIS to bits that exist: with a mask of 0x3 and CSDIS at 0x2, CSVSTAT reads
// 0x1.
constexpr std::uint32_t kSourcesPresent = kCsdis.defined();

// A clock rate as an exact fraction of hertz.
struct Rate {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
    bool valid = false;
    // Multiplying instead of dividing keeps the test exact: 160000000/2 is 80 MHz because
    // 160000000 == 80000000 * 2. An invalid rate equals nothing, not even 0.
    bool is(std::uint64_t hz) const { return valid && num == hz * den; }
    double hz() const { return valid ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
};

std::string describe(const Rate &r)
{
    if (!r.valid) {
        return "no clock";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g MHz", r.hz() / 1e6);
    return buf;
}

}  // namespace

SystemModule::SystemModule()
    : table_(part::mapEntry(part::Block::System).size,
             {
                 {kCsdis},
                 {part::named(sys::kRegisters, "CSDISSET")},
                 {part::named(sys::kRegisters, "CSDISCLR")},
                 {sys::kGhvsrc},
                 {part::named(sys::kRegisters, "VCLKASRC")},
                 {sys::kRclksrc},
                 // An enabled source is valid at once (the PLL locks
                 // instantly).
                 {part::named(sys::kRegisters, "CSVSTAT"),
                  [this](std::uint32_t) { return ~table_.stored(kCsdis) & kSourcesPresent; }, nullptr, false},
                 {sys::kPllctl1},
                 {sys::kPllctl2},
                 {sys::kClkcntl},
             })
{
}

// Returns nothing when all checked clocks match, otherwise a text naming the selected rates and
// the board's.
std::optional<std::string> SystemModule::clockMismatch(bool timer) const
{
    std::uint32_t csdis = table_.stored(kCsdis);
    std::uint32_t pllctl1 = table_.stored(sys::kPllctl1);
    std::uint32_t pllctl2 = table_.stored(sys::kPllctl2);
    auto source = [&](std::uint32_t n) {
        Rate r;
        // The range test comes first so that csdis is not shifted by an out-of-range source
        // number. The invalid Rate returned fails every is() and prints as "no clock".
        if (n >= sys::kSources || ((csdis >> n) & 1U) != 0) {
            return r;  // a disabled source gives no clock
        }
        if (n == sys::kSourceOscillator) {
            r = Rate{kOscillatorHz, 1, true};
        } else if (n == sys::kSourcePll) {
            sys::Ratio pll = sys::pllRatio(pllctl1, pllctl2);
            r = Rate{kOscillatorHz * pll.num, pll.den, true};
        }
        return r;  // the low-power oscillators' rates are not modelled
    };
    std::uint32_t clkcntl = table_.stored(sys::kClkcntl);
    std::uint32_t rclksrc = table_.stored(sys::kRclksrc);
    Rate gclk = source(sys::kGhvsrcSource.of(table_.stored(sys::kGhvsrc)));
    Rate vclk = gclk;
    // The field holds the divisor minus one: 1 turns 160 MHz into 80 MHz. An invalid gclk leaves
    // vclk invalid too.
    vclk.den *= sys::kVclkR.of(clkcntl) + 1;
    std::string problem;
    if (!gclk.is(part::clocks::kCoreHz) || !vclk.is(part::clocks::kVclkHz)) {
        problem = "the core clock is " + describe(gclk) + " and VCLK " + describe(vclk);
    }
    if (timer) {
        std::uint32_t rtiSource = sys::kRti1Src.of(rclksrc);
        // VCLK as the source already includes its own divider; the timer's comes on top.
        Rate rticlk = rtiSource == sys::kSourceVclk ? vclk : source(rtiSource);
        // The field is a power of two: 3 divides by 8.
        rticlk.den *= 1U << sys::kRti1Div.of(rclksrc);
        if (!rticlk.is(part::clocks::kTimerHz)) {
            problem += std::string(problem.empty() ? "" : "; ") + "the timer clock is " + describe(rticlk);
        }
    }
    if (problem.empty()) {
        return std::nullopt;
    }
    return problem + " (the board runs the core and VCLK at " + describe(Rate{part::clocks::kCoreHz, 1, true}) +
           " and the timer clock at " + describe(Rate{part::clocks::kTimerHz, 1, true}) + ")";
}

}  // namespace emu
