#include "emu/peripherals.h"

#include <cstdio>

namespace emu {

namespace {

// Offsets, fields and reset values taken from the part's register
// description.
constexpr std::uint32_t kCsdis = 0x30;
constexpr std::uint32_t kCsdisSet = 0x34;
constexpr std::uint32_t kCsdisClr = 0x38;
constexpr std::uint32_t kGhvsrc = 0x48;
constexpr std::uint32_t kVclkasrc = 0x4C;
constexpr std::uint32_t kRclksrc = 0x50;
constexpr std::uint32_t kCsvstat = 0x54;
constexpr std::uint32_t kPllctl1 = 0x70;
constexpr std::uint32_t kPllctl2 = 0x74;
constexpr std::uint32_t kClkcntl = 0xD0;

// After reset only the oscillator and the two low-power oscillators run.
constexpr std::uint32_t kCsdisReset = 0xCE;
constexpr std::uint32_t kSourcesPresent = 0xFF;

constexpr std::uint32_t kSourceOscillator = 0;
constexpr std::uint32_t kSourcePll = 1;
constexpr std::uint32_t kSourceVclk = 9;  // as the timer clock source only

constexpr std::uint64_t kCoreHz = 80'000'000;
constexpr std::uint64_t kTimerHz = 40'000'000;

// A clock rate as an exact fraction of hertz.
struct Rate {
    std::uint64_t num = 0;
    std::uint64_t den = 1;
    bool valid = false;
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

SystemModule::SystemModule() : csdis_(kCsdisReset) {}

std::optional<std::uint32_t> SystemModule::read(std::uint32_t offset)
{
    switch (offset) {
    case kCsdis:
    case kCsdisSet:
    case kCsdisClr:
        return csdis_;
    case kGhvsrc:
        return ghvsrc_;
    case kVclkasrc:
        return vclkasrc_;
    case kRclksrc:
        return rclksrc_;
    case kCsvstat:
        // An enabled source is valid at once (the PLL locks instantly).
        return ~csdis_ & kSourcesPresent;
    case kPllctl1:
        return pllctl1_;
    case kPllctl2:
        return pllctl2_;
    case kClkcntl:
        return clkcntl_;
    default:
        return std::nullopt;
    }
}

bool SystemModule::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    switch (offset) {
    case kCsdis:
        csdis_ = merge(csdis_, value, mask) & kSourcesPresent;
        return true;
    case kCsdisSet:
        csdis_ |= value & mask & kSourcesPresent;
        return true;
    case kCsdisClr:
        csdis_ &= ~(value & mask);
        return true;
    case kGhvsrc:
        ghvsrc_ = merge(ghvsrc_, value, mask);
        return true;
    case kVclkasrc:
        vclkasrc_ = merge(vclkasrc_, value, mask);
        return true;
    case kRclksrc:
        rclksrc_ = merge(rclksrc_, value, mask);
        return true;
    case kPllctl1:
        pllctl1_ = merge(pllctl1_, value, mask);
        return true;
    case kPllctl2:
        pllctl2_ = merge(pllctl2_, value, mask);
        return true;
    case kClkcntl:
        clkcntl_ = merge(clkcntl_, value, mask);
        return true;
    default:
        return false;
    }
}

std::optional<std::string> SystemModule::clockMismatch(bool timer) const
{
    auto source = [this](std::uint32_t n) {
        Rate r;
        if (n > 7 || ((csdis_ >> n) & 1U) != 0) {
            return r;  // a disabled source gives no clock
        }
        if (n == kSourceOscillator) {
            r = Rate{kOscillatorHz, 1, true};
        } else if (n == kSourcePll) {
            // f = fOSC / (REFCLKDIV + 1) * (PLLMUL / 256 + 1) / ((ODPLL + 1) * (PLLDIV + 1))
            std::uint64_t refclkdiv = (pllctl1_ >> 16) & 0x3FU;
            std::uint64_t pllmul = pllctl1_ & 0xFFFFU;
            std::uint64_t plldiv = (pllctl1_ >> 24) & 0x1FU;
            std::uint64_t odpll = (pllctl2_ >> 9) & 0x7U;
            r = Rate{kOscillatorHz * (pllmul + 256), 256 * (refclkdiv + 1) * (odpll + 1) * (plldiv + 1), true};
        }
        return r;  // the low-power oscillators' rates are not modelled
    };
    Rate gclk = source(ghvsrc_ & 0xFU);
    Rate vclk = gclk;
    vclk.den *= ((clkcntl_ >> 16) & 0xFU) + 1;
    std::string problem;
    if (!gclk.is(kCoreHz) || !vclk.is(kCoreHz)) {
        problem = "the core clock is " + describe(gclk) + " and VCLK " + describe(vclk);
    }
    if (timer) {
        std::uint32_t rtiSource = rclksrc_ & 0xFU;
        Rate rticlk = rtiSource == kSourceVclk ? vclk : source(rtiSource);
        rticlk.den *= 1U << ((rclksrc_ >> 8) & 3U);
        if (!rticlk.is(kTimerHz)) {
            problem += std::string(problem.empty() ? "" : "; ") + "the timer clock is " + describe(rticlk);
        }
    }
    if (problem.empty()) {
        return std::nullopt;
    }
    return problem + " (the board runs the core and VCLK at 80 MHz and the timer clock at 40 MHz)";
}

}  // namespace emu
