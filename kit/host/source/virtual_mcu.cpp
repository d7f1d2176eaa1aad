// SPDX-License-Identifier: Apache-2.0
#include "host/virtual_mcu.h"

#include <stdexcept>
#include <string>

#include "part/memory_map.h"
#include "part/sci.h"
#include "part/vim.h"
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
// The request lines of the two interrupts the kit takes. The interrupt
// controller's channels keep their reset mapping (channel n serves line n).
constexpr int kTimerLine = part::requestLine(part::Block::Timer, kCompare1);
constexpr int kSerialLine = part::requestLine(part::Block::Serial, 0);

// How the kit takes control back from a program whose main never returns.
//
// Once the board's run is stopping (its last pass was printed, an output
// failed, the runner stopped it on a signal, the kit found a fault), the
// next kit call throws this, and run() catches it: the stack unwinds from
// the kit call, through the program's frames, to run(). The alternatives
// do worse: a separate execution context (a thread, or a stack of its own
// switched to with swapcontext) would leave the kit's and the board's own
// frames on the abandoned stack with their destructors never run, and
// would need the sanitizers told of every switch; ending the process, as
// this used to, leaves nothing to a test or another program.
//
// It is sound because of where it is thrown and what it crosses:
//  - only from the kit's calls into the models, in the program's main
//    context, never from inside an event of the scheduler (which has
//    stopped by then) nor from a notification callback, so the unwinding
//    never crosses the models;
//  - the frames it crosses are the program's and the runtime's: the host
//    build compiles them with exceptions enabled (cmake/host.cmake), so
//    they have the tables to be unwound, and they hold nothing to clean up
//    (fixed buffers, no destructors);
//  - the program cannot catch it: the type is private to this file, and
//    the same sources are built for the target without exceptions, where
//    a try or catch would not compile;
//  - the console write (the runtime's printf) never throws, so the
//    runtime's line buffer is never left half updated.
struct RunEnded {};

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
        throw std::logic_error("virtual microcontroller: kit called with no board");
    }
    return *g_current;
}

sim::RunOutcome VirtualMcu::run(int (*entry)())
{
    struct Running {
        VirtualMcu &mcu;
        explicit Running(VirtualMcu &m) : mcu(m) { mcu.running_ = true; }
        ~Running()
        {
            mcu.running_ = false;
            // The reception's buffer was on the program's stack.
            mcu.rxData_ = nullptr;
            mcu.rxRemaining_ = 0;
        }
    };
    {
        Running running(*this);
        try {
            const int returned = entry();
            board_.fault("virtual microcontroller: the program returned from its main (with " +
                         std::to_string(returned) + ")");
        } catch (const RunEnded &) {
            // The run is stopping: the program stays where it was.
        }
    }
    return board_.finish();
}

void VirtualMcu::endIfStopped()
{
    if (board_.stopping()) {
        endProgram();
    }
}

void VirtualMcu::endProgram()
{
    if (!running_) {
        throw std::logic_error("virtual microcontroller: the board's run ended while the program ran outside run()");
    }
    throw RunEnded{};
}

void VirtualMcu::fault(const char *what)
{
    std::string message = std::string("virtual microcontroller: ") + what;
    board_.fault(message);
    if (!running_) {
        throw std::logic_error(message);  // a test's own call of the program: its failure
    }
    endProgram();
}

void VirtualMcu::sync()
{
    endIfStopped();
    pickUp();
}

void VirtualMcu::pickUp()
{
    const sciBASE_t &sci = hostScilinRegs;
    // The transmit pin and the bit time, by the part's rules.
    board_.link().setTxForcedLow(part::sci::txDrivenLow(sci.PIO0, sci.PIO1, sci.PIO3));
    if (const std::uint32_t brs = sci.BRS; brsSeen_ != brs) {
        brsSeen_ = brs;
        uart_.setBitTime(sim::sciBitTime(brs));
    }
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

void VirtualMcu::wait(sim::Nanos duration)
{
    board_.scheduler().runUntil(board_.scheduler().now() + duration);
    endIfStopped();
}

void VirtualMcu::consoleWrite(const char *text, std::size_t length)
{
    const std::uint64_t passes = board_.passesPrinted();
    board_.consoleWrite(text, length);
    if (length == 0 || text[length - 1] != '\n' || board_.stopping()) {
        return;
    }
    // The board tells pass lines from the others.
    const sim::Application &app = board_.application();
    sim::Scheduler &sched = board_.scheduler();
    pickUp();
    sched.runUntil(sched.now() + (board_.passesPrinted() != passes ? app.cpu.passLine : app.cpu.consoleLine));
}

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
        if (!sched.runNextWithin(sim::kLatest)) {
            endIfStopped();
            fault("the program waits for an interrupt that nothing will raise");
        }
    }
    // The rest of the instant that woke the sleep happens before the
    // program looks at its flags: a core takes a second interrupt pending
    // at the same instant (the limit's compare event and the last byte of
    // an answer) before its next instruction. So every notification of
    // that instant is seen by the program's one look, and counts as woken
    // by this sleep.
    sched.runUntil(sched.now());
    endIfStopped();
    awaited_ = notifications_;
}

void VirtualMcu::waitTxReady()
{
    while (!board_.uart().txReady()) {
        if (!board_.scheduler().runNext()) {
            endIfStopped();
            fault("the transmitter never became ready");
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

// The lines that request an interrupt now: the timer's compare 1 and,
// while its interrupt is enabled, the serial receiver's.
part::vim::Channels VirtualMcu::requestedLines() const
{
    part::vim::Channels lines{};
    if (rti_.irqPending(kCompare1)) {
        part::vim::raise(lines, kTimerLine);
    }
    if (rxInterrupt_ && uart_.rxReady()) {
        part::vim::raise(lines, kSerialLine);
    }
    return lines;
}

// Takes pending interrupts one at a time, in the order the interrupt
// controller serves their channels (the timer's before the serial module's).
void VirtualMcu::serviceInterrupts()
{
    if (!irqUnmasked_ || !channelsEnabled_ || inIsr_) {
        return;
    }
    while (auto channel = part::vim::firstServed(requestedLines())) {
        if (*channel == kTimerLine) {
            timerIsr();
        } else {
            serialIsr();
        }
    }
}

// RXRDY raised, for every received byte: the serial interrupt taken at
// once unless the timer's is pending too (which goes first) or the core
// would not take it; then whatever is pending after it, in order.
static_assert(part::vim::servedBefore(kTimerLine, kSerialLine),
              "the shortcut below serves the timer's line before the serial module's, as the controller does");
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
