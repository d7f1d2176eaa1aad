#include "emu/peripherals.h"

namespace emu {

namespace {

// Register offsets.
constexpr std::uint32_t kGcr0 = 0x00;
constexpr std::uint32_t kGcr1 = 0x04;
constexpr std::uint32_t kSetInt = 0x0C;
constexpr std::uint32_t kClearInt = 0x10;
constexpr std::uint32_t kSetIntLvl = 0x14;
constexpr std::uint32_t kClearIntLvl = 0x18;
constexpr std::uint32_t kFlr = 0x1C;
constexpr std::uint32_t kIntVect0 = 0x20;
constexpr std::uint32_t kIntVect1 = 0x24;
constexpr std::uint32_t kFormat = 0x28;
constexpr std::uint32_t kBrs = 0x2C;
constexpr std::uint32_t kRd = 0x34;
constexpr std::uint32_t kTd = 0x38;
constexpr std::uint32_t kPio0 = 0x3C;
constexpr std::uint32_t kPio8 = 0x5C;

constexpr std::uint32_t kGcr0Reset = 1U << 0;  // 1 = out of reset
// GCR1: the line format bits are read from the reference manual; the loop
// back and the RX/TX enables are taken from the part's register
// description.
constexpr std::uint32_t kGcr1CommMode = 1U << 0;
constexpr std::uint32_t kGcr1Timing = 1U << 1;  // 1 = asynchronous
constexpr std::uint32_t kGcr1ParityEna = 1U << 2;
constexpr std::uint32_t kGcr1Stop = 1U << 4;   // 1 = two stop bits
constexpr std::uint32_t kGcr1Clock = 1U << 5;  // 1 = internal baud clock
constexpr std::uint32_t kGcr1LinMode = 1U << 6;
constexpr std::uint32_t kGcr1SwnRst = 1U << 7;  // 0 holds the state machines in reset
constexpr std::uint32_t kGcr1LoopBack = 1U << 16;
constexpr std::uint32_t kGcr1RxEna = 1U << 24;
constexpr std::uint32_t kGcr1TxEna = 1U << 25;

// FLR bits, shared by SETINT/CLEARINT for the interrupts; taken from the
// part's register description.
constexpr std::uint32_t kFlrTxRdy = 1U << 8;
constexpr std::uint32_t kFlrRxRdy = 1U << 9;
constexpr std::uint32_t kFlrTxEmpty = 1U << 11;
constexpr std::uint32_t kFlrPe = 1U << 24;
constexpr std::uint32_t kFlrOe = 1U << 25;
constexpr std::uint32_t kFlrFe = 1U << 26;
constexpr std::uint32_t kFlrErrors = kFlrPe | kFlrOe | kFlrFe;

// INTVECTn: the interrupt offsets, highest priority first; taken from the
// part's register description.
struct Vector {
    std::uint32_t flag;
    std::uint32_t number;
};
constexpr std::array<Vector, 5> kVectors{{
    {kFlrPe, 3},
    {kFlrFe, 6},
    {kFlrOe, 9},
    {kFlrRxRdy, 11},
    {kFlrTxRdy, 12},
}};
constexpr std::uint32_t kInterruptFlags = kFlrTxRdy | kFlrRxRdy | kFlrErrors;

constexpr std::uint32_t kPinRx = 1U << 1;
constexpr std::uint32_t kPinTx = 1U << 2;

constexpr std::uint32_t kFormatCharMask = 7U;  // character length - 1
constexpr std::uint32_t kBrsPrescalerMask = 0x00FFFFFFU;

// PIO registers by index: 2 reads the pins, 4 and 5 set and clear bits of 3.
constexpr std::size_t kPioDataIn = 2;
constexpr std::size_t kPioDataOut = 3;
constexpr std::size_t kPioSet = 4;
constexpr std::size_t kPioClear = 5;

}  // namespace

SerialModule::SerialModule(sim::UartModel &uart, sim::SerialLink &link, const SystemModule &system, FaultSink &faults)
    : uart_(uart),
      link_(link),
      system_(system),
      faults_(faults)
{
}

bool SerialModule::active() const { return (gcr0_ & kGcr0Reset) != 0 && (gcr1_ & kGcr1SwnRst) != 0; }

std::uint32_t SerialModule::flags() const
{
    std::uint32_t f = errors_;
    if (active() && uart_.txReady()) {
        f |= kFlrTxRdy;
    }
    if (active() && uart_.txEmpty()) {
        f |= kFlrTxEmpty;
    }
    if (uart_.rxReady()) {
        f |= kFlrRxRdy;
    }
    return f;
}

std::uint32_t SerialModule::pending() const { return flags() & intEnable_ & kInterruptFlags; }

bool SerialModule::line(int level) const
{
    std::uint32_t p = pending();
    return (level == 0 ? p & ~intLevel_ : p & intLevel_) != 0;
}

std::uint32_t SerialModule::vector(int level) const
{
    std::uint32_t p = pending() & (level == 0 ? ~intLevel_ : intLevel_);
    for (const Vector &v : kVectors) {
        if ((p & v.flag) != 0) {
            return v.number;
        }
    }
    return 0;
}

void SerialModule::resetModule()
{
    gcr1_ = 0;
    intEnable_ = 0;
    intLevel_ = 0;
    format_ = 0;
    brs_ = 0;
    errors_ = 0;
    pio_ = {};
    uart_.reset();
    updateTxPin();
}

// The transmit pin is the serial module's while PIO0 says so; otherwise it
// is a general-purpose pin, pulling the line low when it is an output at 0.
void SerialModule::updateTxPin()
{
    bool gpio = (pio_[0] & kPinTx) == 0;
    bool low = gpio && (pio_[1] & kPinTx) != 0 && (pio_[kPioDataOut] & kPinTx) == 0;
    link_.setTxForcedLow(low);
}

// Released from SWnRST: the board's link carries 8N1 characters at the rate
// from BRS, from the 80 MHz VCLK.
void SerialModule::started()
{
    std::string unsupported;
    if ((gcr1_ & kGcr1Timing) == 0 || (gcr1_ & kGcr1Clock) == 0 || (gcr1_ & kGcr1CommMode) != 0 ||
        (gcr1_ & kGcr1LinMode) != 0) {
        unsupported = "not asynchronous idle-line mode with the internal clock";
    } else if ((gcr1_ & kGcr1ParityEna) != 0 || (gcr1_ & kGcr1Stop) != 0 || (format_ & kFormatCharMask) != 7U) {
        unsupported = "not 8 data bits, no parity, 1 stop bit";
    } else if ((gcr1_ & kGcr1LoopBack) != 0) {
        unsupported = "loop back";
    }
    if (!unsupported.empty()) {
        faults_.fault("the serial module was started in a mode the board's link does not carry (" + unsupported + ")");
        return;
    }
    if (auto mismatch = system_.clockMismatch(false)) {
        faults_.fault("the serial module was started with clocks the board does not run: " + *mismatch);
    }
}

void SerialModule::received()
{
    if (!active() || (gcr1_ & kGcr1RxEna) == 0) {
        (void)uart_.readRx();  // a receiver in reset or disabled keeps nothing
    } else {
        if (uart_.overrun()) {
            errors_ |= kFlrOe;
        }
        if (uart_.framingError()) {
            errors_ |= kFlrFe;
        }
    }
    uart_.clearErrors();
    updateRequests();
}

void SerialModule::updateRequests() const
{
    requests.set(0, line(0));
    requests.set(1, line(1));
}

bool SerialModule::pureRead(std::uint32_t offset) const { return offset != kRd; }

bool SerialModule::transmitInterruptEnabled() const { return (intEnable_ & kFlrTxRdy) != 0; }

std::optional<std::uint32_t> SerialModule::read(std::uint32_t offset)
{
    auto value = readRegister(offset);
    updateRequests();  // reading RD clears RXRDY
    return value;
}

bool SerialModule::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    bool modelled = writeRegister(offset, value, mask);
    updateRequests();
    return modelled;
}

std::optional<std::uint32_t> SerialModule::readRegister(std::uint32_t offset)
{
    if (offset >= kPio0 && offset <= kPio8) {
        std::size_t n = (offset - kPio0) / 4;
        if (n == kPioDataIn) {
            // The receive line idles high; the transmit pin reads what it drives.
            return kPinRx | (link_.txForcedLow() ? 0U : kPinTx);
        }
        return pio_[n == kPioSet || n == kPioClear ? kPioDataOut : n];
    }
    switch (offset) {
    case kGcr0:
        return gcr0_;
    case kGcr1:
        return gcr1_;
    case kSetInt:
    case kClearInt:
        return intEnable_;
    case kSetIntLvl:
    case kClearIntLvl:
        return intLevel_;
    case kFlr:
        return flags();
    case kIntVect0:
        return vector(0);
    case kIntVect1:
        return vector(1);
    case kFormat:
        return format_;
    case kBrs:
        return brs_;
    case kRd:
        // Reading the received data clears RXRDY.
        if (uart_.rxReady()) {
            lastRx_ = uart_.readRx();
        }
        return lastRx_;
    case kTd:
        return lastTx_;
    default:
        return std::nullopt;  // GCR2, the emulation data register, the LIN registers
    }
}

bool SerialModule::writeRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    if (offset == kGcr0) {
        std::uint32_t before = gcr0_;
        gcr0_ = merge(gcr0_, value, mask) & kGcr0Reset;
        if ((before & kGcr0Reset) != 0 && (gcr0_ & kGcr0Reset) == 0) {
            resetModule();
        }
        return true;
    }
    bool known = (offset >= kPio0 && offset <= kPio8) || offset == kGcr1 || offset == kSetInt || offset == kClearInt ||
                 offset == kSetIntLvl || offset == kClearIntLvl || offset == kFlr || offset == kIntVect0 ||
                 offset == kIntVect1 || offset == kFormat || offset == kBrs || offset == kRd || offset == kTd;
    if (!known) {
        return false;
    }
    if ((gcr0_ & kGcr0Reset) == 0) {
        return true;  // a module held in reset ignores writes
    }
    std::uint32_t bits = value & mask;
    if (offset >= kPio0 && offset <= kPio8) {
        std::size_t n = (offset - kPio0) / 4;
        if (n == kPioSet) {
            pio_[kPioDataOut] |= bits;
        } else if (n == kPioClear) {
            pio_[kPioDataOut] &= ~bits;
        } else if (n != kPioDataIn) {
            pio_[n] = merge(pio_[n], value, mask);
        }
        updateTxPin();
        return true;
    }
    switch (offset) {
    case kGcr1: {
        std::uint32_t before = gcr1_;
        gcr1_ = merge(gcr1_, value, mask);
        if ((before & kGcr1SwnRst) != 0 && (gcr1_ & kGcr1SwnRst) == 0) {
            uart_.reset();  // transfers in progress are dropped, flags cleared
            errors_ = 0;
        } else if ((before & kGcr1SwnRst) == 0 && (gcr1_ & kGcr1SwnRst) != 0) {
            started();
        }
        break;
    }
    case kSetInt:
        intEnable_ |= bits;
        break;
    case kClearInt:
        intEnable_ &= ~bits;
        break;
    case kSetIntLvl:
        intLevel_ |= bits;
        break;
    case kClearIntLvl:
        intLevel_ &= ~bits;
        break;
    case kFlr:
        errors_ &= ~(bits & kFlrErrors);  // the error flags clear when written with 1
        break;
    case kFormat:
        format_ = merge(format_, value, mask);
        break;
    case kBrs: {
        brs_ = merge(brs_, value, mask);
        // Asynchronous bit time: 16 * (P + 1) + M periods of the 12.5 ns
        // VCLK, to the nearest ns.
        std::uint64_t periods = 16 * (std::uint64_t{brs_ & kBrsPrescalerMask} + 1) + ((brs_ >> 24) & 0xFU);
        uart_.setBitTime((periods * 25 + 1) / 2);
        break;
    }
    case kTd:
        lastTx_ = merge(lastTx_, value, mask);
        if (active() && (gcr1_ & kGcr1TxEna) != 0) {
            uart_.writeTx(static_cast<std::uint8_t>(lastTx_ & 0xFFU));
        }
        break;
    default:
        break;  // read-only registers ignore writes
    }
    return true;
}

}  // namespace emu
