#include "emu/peripherals.h"

namespace emu {

namespace {

// Offsets taken from the part's register description (FRC0/UC0/CPUC0 also
// read in the reference manual).
constexpr std::uint32_t kGctrl = 0x00;
constexpr std::uint32_t kCompctrl = 0x0C;
constexpr std::uint32_t kFrc0 = 0x10;
constexpr std::uint32_t kUc0 = 0x14;
constexpr std::uint32_t kCpuc0 = 0x18;
constexpr std::uint32_t kComp0 = 0x50;  // COMPn at 0x50 + 8n, UDCPn at 0x54 + 8n
constexpr std::uint32_t kUdcp3 = 0x6C;
constexpr std::uint32_t kSetIntEna = 0x80;
constexpr std::uint32_t kClearIntEna = 0x84;
constexpr std::uint32_t kIntFlag = 0x88;

constexpr std::uint32_t kGctrlCnt0En = 1U << 0;
constexpr std::uint32_t kGctrlCnt1En = 1U << 1;
constexpr std::uint32_t kCompctrlSelBlock1 = 0x1111U;  // COMPSELn at bit 4n
constexpr std::uint32_t kCompareInts = 0xFU;           // INT0..INT3

}  // namespace

std::optional<std::uint32_t> TimerModule::read(std::uint32_t offset)
{
    if (offset >= kComp0 && offset <= kUdcp3) {
        int n = static_cast<int>((offset - kComp0) / 8);
        return (offset & 4U) == 0 ? rti_.compare(n) : rti_.update(n);
    }
    switch (offset) {
    case kGctrl:
        return gctrl_;
    case kCompctrl:
        return compctrl_;
    case kFrc0:
        return rti_.frc();
    case kUc0:
        return rti_.uc();
    case kCpuc0:
        return rti_.cpuc();
    case kSetIntEna:
    case kClearIntEna:
        return rti_.intEnabled();
    case kIntFlag:
        return rti_.flags();
    default:
        return std::nullopt;  // time base, capture and counter block 1
    }
}

bool TimerModule::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    bool modelled = writeRegister(offset, value, mask);
    updateRequests();
    return modelled;
}

bool TimerModule::pureRead(std::uint32_t offset) const { return offset != kFrc0 && offset != kUc0; }

void TimerModule::updateRequests() const
{
    for (int n = 0; n < 4; n++) {
        requests.set(static_cast<std::size_t>(n), rti_.irqPending(n));
    }
}

bool TimerModule::writeRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    std::uint32_t bits = value & mask;
    if (offset >= kComp0 && offset <= kUdcp3) {
        int n = static_cast<int>((offset - kComp0) / 8);
        if ((offset & 4U) == 0) {
            rti_.setCompare(n, merge(rti_.compare(n), value, mask));
        } else {
            rti_.setUpdate(n, merge(rti_.update(n), value, mask));
        }
        return true;
    }
    switch (offset) {
    case kGctrl: {
        std::uint32_t next = merge(gctrl_, value, mask);
        if ((next & kGctrlCnt1En) != 0) {
            faults_.fault("the timer's counter block 1 was started; the board models counter block 0 only");
            return true;
        }
        if ((next & kGctrlCnt0En) != 0 && !rti_.running()) {
            if (auto mismatch = system_.clockMismatch(true)) {
                faults_.fault("the timer was started with clocks the board does not run: " + *mismatch);
                return true;
            }
            rti_.start();
        } else if ((next & kGctrlCnt0En) == 0) {
            rti_.stop();
        }
        gctrl_ = next;
        return true;
    }
    case kCompctrl:
        compctrl_ = merge(compctrl_, value, mask);
        if ((compctrl_ & kCompctrlSelBlock1) != 0) {
            faults_.fault("a timer compare was put on counter block 1; the board models counter block 0 only");
        }
        return true;
    case kFrc0:
        rti_.setFrc(merge(rti_.frc(), value, mask));
        return true;
    case kUc0:
        rti_.setUc(merge(rti_.uc(), value, mask));
        return true;
    case kCpuc0:
        rti_.setCpuc(merge(rti_.cpuc(), value, mask));
        return true;
    case kSetIntEna:
        if ((bits & ~kCompareInts) != 0) {
            faults_.fault("timer interrupts other than the four compares were enabled; the board does not model them");
            return true;
        }
        rti_.enableInts(bits);
        return true;
    case kClearIntEna:
        rti_.disableInts(bits & kCompareInts);
        return true;
    case kIntFlag:
        rti_.clearFlags(bits & kCompareInts);  // flags clear when written with 1
        return true;
    default:
        return false;
    }
}

}  // namespace emu
