#include "host/virtual_mcu.h"

#include <cstdio>
#include <cstdlib>

#include "rti.h"
#include "sci.h"

extern "C" {
sciBASE_t hostScilinRegs;
gioPORT_t hostGioPortARegs;
}

namespace host {

namespace {

VirtualMcu *g_current = nullptr;
constexpr int kCompare1 = 1;

[[noreturn]] void fatal(sim::Board &board, const char *what)
{
    std::fprintf(stderr, "virtual microcontroller: %s\n", what);
    board.finish(1);
}

}  // namespace

VirtualMcu::VirtualMcu(sim::Board &board)
    : board_(board),
      sched_(board.scheduler()),
      bus_(board.bus()),
      uart_(board.uart()),
      rti_(board.rti())
{
    const auto &flags = board_.application().flags;
    for (std::size_t i = 0; i < flags.size(); i++) {
        if (flags[i].hostWord != nullptr) {
            flags_.push_back({flags[i].hostWord, i, 0});
        }
    }
    g_current = this;
    uart_.setRxHook({[](void *mcu) { static_cast<VirtualMcu *>(mcu)->rxRaised(); }, this});
    rti_.onCompareIrq = [this](int) { interruptRaised(); };
}

VirtualMcu::~VirtualMcu()
{
    uart_.setRxHook({});
    rti_.onCompareIrq = nullptr;
    if (g_current == this) {
        g_current = nullptr;
    }
}

VirtualMcu &VirtualMcu::current()
{
    if (g_current == nullptr) {
        std::fprintf(stderr, "virtual microcontroller: kit called with no board\n");
        std::abort();
    }
    return *g_current;
}

void VirtualMcu::sync()
{
    const sciBASE_t &sci = hostScilinRegs;
    // The transmit pin is the serial module's while PIO0 says so; otherwise
    // it is a general-purpose pin, driven low when it is an output at 0.
    bool gpioMode = (sci.PIO0 & SCI_PIN_TX) == 0;
    bool forcedLow = gpioMode && (sci.PIO1 & SCI_PIN_TX) != 0 && (sci.PIO3 & SCI_PIN_TX) == 0;
    board_.link().setTxForcedLow(forcedLow);
    // Bit time from the prescaler: 16 * (BRS + 1) periods of the 80 MHz VCLK.
    board_.uart().setBitTime(static_cast<sim::Nanos>((sci.BRS & 0xFFFFFFU) + 1) * 200);
    publishFlags();
}

// The program's completion flags, for the recorders (the kit itself acts
// on none of them).
void VirtualMcu::publishFlags()
{
    for (WatchedFlag &f : flags_) {
        int value = *f.word;
        if (value != f.last) {
            f.last = value;
            board_.setFlag(f.index, value);
        }
    }
}

void VirtualMcu::wait(sim::Nanos duration) { board_.scheduler().runUntil(board_.scheduler().now() + duration); }

void VirtualMcu::idle(sim::Nanos duration)
{
    sync();
    wait(duration);
}

bool VirtualMcu::flagSet()
{
    publishFlags();
    for (const WatchedFlag &f : flags_) {
        if (f.last != 0) {
            return true;
        }
    }
    return false;
}

void VirtualMcu::waitForNotification()
{
    // A flag already set ends the program's wait at its first test: there
    // is nothing to sleep for, as a core's polling loop would not.
    if (flagSet()) {
        awaited_ = notifications_;
        return;
    }
    sim::Scheduler &sched = board_.scheduler();
    while (notifications_ == awaited_) {
        // Events may carry on up to any time until a notification yields.
        if (!sched.runNextWithin(~sim::Nanos{0})) {
            fatal(board_, "the program waits for an interrupt that nothing will raise");
        }
    }
    // The rest of the instant that woke the sleep happens before the
    // program looks at its flags: a core takes a second interrupt pending
    // at the same instant (the limit's compare event and the last byte of
    // an answer) before its next instruction. So every notification of
    // that instant is seen by the program's one look, and counts as woken
    // by this sleep.
    sched.runUntil(sched.now());
    awaited_ = notifications_;
}

void VirtualMcu::waitTxReady()
{
    while (!board_.uart().txReady()) {
        if (!board_.scheduler().runNext()) {
            fatal(board_, "the transmitter never became ready");
        }
    }
}

void VirtualMcu::enableIrq()
{
    irqUnmasked_ = true;
    serviceInterrupts();
}

void VirtualMcu::setIrqChannelsEnabled(bool enabled)
{
    channelsEnabled_ = enabled;
    serviceInterrupts();
}

void VirtualMcu::armReception(std::uint8_t *data, std::uint32_t length)
{
    board_.uart().clearErrors();
    rxData_ = data;
    rxRemaining_ = length;
    rxIndex_ = 0;
    board_.bus().publish(sim::ReceptionArmed{board_.scheduler().now(), length});
}

void VirtualMcu::setRxInterrupt(bool enabled)
{
    rxInterrupt_ = enabled;
    serviceInterrupts();
}

void VirtualMcu::resetSerial()
{
    board_.uart().reset();
    rxData_ = nullptr;
    rxRemaining_ = 0;
}

// The serial module's interrupt, once per received byte: inline in the
// loop below, as it runs for every byte of every answer.
inline void VirtualMcu::serialIsr()
{
    inIsr_ = true;
    const std::uint8_t byte = uart_.readRx();
    if (rxRemaining_ > 0) {
        *rxData_++ = byte;
        bytesStored_++;
        if (bus_.wanted<sim::ByteTaken>()) {
            bus_.publish(sim::ByteTaken{sched_.now(), byte, true, rxIndex_});
        }
        rxIndex_++;
        if (--rxRemaining_ == 0) {
            notify([] { sciNotification(scilinREG, SCI_RX_INT); });
        }
    } else {
        bytesDropped_++;
        bus_.publish(sim::ByteTaken{sched_.now(), byte, false, 0});
    }
    inIsr_ = false;
}

// Takes pending interrupts one at a time, the timer's channel (3) before
// the serial module's (13).
void VirtualMcu::serviceInterrupts()
{
    if (!irqUnmasked_ || !channelsEnabled_ || inIsr_) {
        return;
    }
    for (;;) {
        if (rti_.irqPending(kCompare1)) {
            timerIsr();
        } else if (rxInterrupt_ && uart_.rxReady()) {
            serialIsr();
        } else {
            break;
        }
    }
}

// RXRDY raised, for every received byte: the serial interrupt taken at
// once unless the timer's is pending too (which goes first) or the core
// would not take it; then whatever is pending after it, in order.
void VirtualMcu::rxRaised()
{
    if (!irqUnmasked_ || !channelsEnabled_ || inIsr_) {
        return;
    }
    if (rxInterrupt_ && !rti_.irqPending(kCompare1)) [[likely]] {
        serialIsr();
        if (!rti_.irqPending(kCompare1) && !uart_.rxReady()) [[likely]] {
            return;
        }
    }
    serviceInterrupts();
}

void VirtualMcu::timerIsr()
{
    inIsr_ = true;
    rti_.clearFlags(1U << kCompare1);
    notify([] { rtiNotification(rtiNOTIFICATION_COMPARE1); });
    inIsr_ = false;
}

}  // namespace host
