#include "emu/peripherals.h"

namespace emu {

namespace {

// GCR0 of the control block (offset taken from the part's register
// description) and port A's registers, whose block starts at 0x34.
constexpr std::uint32_t kGcr0 = 0x00;
constexpr std::uint32_t kGcr0Reset = 1U << 0;  // 1 = out of reset
constexpr std::uint32_t kPortA = 0x34;
constexpr std::uint32_t kDir = kPortA + 0x00;
constexpr std::uint32_t kDin = kPortA + 0x04;
constexpr std::uint32_t kDout = kPortA + 0x08;
constexpr std::uint32_t kDset = kPortA + 0x0C;
constexpr std::uint32_t kDclr = kPortA + 0x10;
constexpr std::uint32_t kPdr = kPortA + 0x14;
constexpr std::uint32_t kPuldis = kPortA + 0x18;
constexpr std::uint32_t kPsl = kPortA + 0x1C;

}  // namespace

std::optional<std::uint32_t> GpioModule::read(std::uint32_t offset)
{
    switch (offset) {
    case kGcr0:
        return gcr0_;
    case kDir:
        return portA_.dir();
    case kDin:
        return portA_.levels();
    case kDout:
    case kDset:
    case kDclr:
        return portA_.out();
    case kPdr:
        return portA_.openDrain();
    case kPuldis:
        return portA_.pullDisable();
    case kPsl:
        return portA_.pullSelect();
    default:
        return std::nullopt;  // interrupt, offset and emulation registers
    }
}

bool GpioModule::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    std::uint32_t bits = value & mask;
    switch (offset) {
    case kGcr0: {
        std::uint32_t before = gcr0_;
        gcr0_ = merge(gcr0_, value, mask) & kGcr0Reset;
        if ((before & kGcr0Reset) != 0 && (gcr0_ & kGcr0Reset) == 0) {
            portA_.reset();
        }
        return true;
    }
    case kDir:
    case kDin:
    case kDout:
    case kDset:
    case kDclr:
    case kPdr:
    case kPuldis:
    case kPsl:
        break;
    default:
        return false;
    }
    if ((gcr0_ & kGcr0Reset) == 0) {
        return true;  // the module is held in reset
    }
    switch (offset) {
    case kDir:
        portA_.setDir(merge(portA_.dir(), value, mask));
        break;
    case kDout:
        portA_.setOut(merge(portA_.out(), value, mask));
        break;
    case kDset:
        portA_.setOut(portA_.out() | bits);
        break;
    case kDclr:
        portA_.setOut(portA_.out() & ~bits);
        break;
    case kPdr:
        portA_.setOpenDrain(merge(portA_.openDrain(), value, mask));
        break;
    case kPuldis:
        portA_.setPulls(merge(portA_.pullDisable(), value, mask), portA_.pullSelect());
        break;
    case kPsl:
        portA_.setPulls(portA_.pullDisable(), merge(portA_.pullSelect(), value, mask));
        break;
    default:
        break;  // DIN is read-only
    }
    return true;
}

}  // namespace emu
