// SPDX-License-Identifier: Apache-2.0
// The virtual microcontroller: the driver kit on the host, acting on the
// board's peripheral models in virtual time.
//
// The CPU is infinitely fast: the program's code between kit calls takes
// no time, but for the nominal times the runner's description names for
// its longest stretches (sim::NominalCpuTime: the start-up, formatting a
// console line). Time passes only where the program waits: in the serial
// send (for the transmitter), in timed waits (idle) and where it waits for
// an interrupt; and in the restart of the serial module (sciInit, one bit
// of the link), so that the line is idle between two holds. Interrupts are
// taken only once the program has unmasked IRQ,
// one at a time, in virtual-time order.
//
// The program's own code runs only from main and from the kit's
// notification callbacks; so between two notifications nothing the
// program polls can change. A program that waits for an interrupt sleeps
// until the kit delivers a notification it has not yet woken for, as a
// core sleeps in WFE until its event: one delivered while the program was
// busy wakes the next sleep at once, and the whole instant that ends a
// sleep runs before the program goes on, so that all the notifications
// delivered in it count as woken by it (a core takes two interrupts
// pending at one instant before its next instruction). The kit sleeps so
// after starting counter block 0, the kit call after which a program has
// nothing to do but wait for its time limit or another interrupt; unless
// one of the program's completion flags (the description's words) is set
// already, which ends the wait at its first test as on a core.
//
// The program runs inside run(), which returns the run's outcome once the
// board's run has ended: the program's main never returns, so the kit
// takes control back from inside the kit call in which it sees that the
// run is stopping (see run()). A fault of the kit (a wait that nothing
// will end) is a fault of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "part/vim.h"
#include "sim/board.h"

namespace host {

class VirtualMcu {
public:
    explicit VirtualMcu(sim::Board &board);
    ~VirtualMcu();
    VirtualMcu(const VirtualMcu &) = delete;
    VirtualMcu &operator=(const VirtualMcu &) = delete;

    // The instance the kit functions act on; throws std::logic_error when
    // there is none (a kit function called with no board).
    static VirtualMcu &current();

    sim::Board &board() { return board_; }

    // Runs the program from its entry (the firmware's main) until the
    // board's run ends, and returns the run's outcome (Board::finish). The
    // program is left where it was when the run stopped; a program whose
    // entry returns ends the run with a fault.
    sim::RunOutcome run(int (*entry)());

    // Called on entry to every kit function: ends the program when the run
    // is stopping, and picks up what the program wrote into register
    // fields directly (the transmit pin, the rate) and the values of its
    // completion flags.
    void sync();

    // Lets time pass, serving interrupts.
    void wait(sim::Nanos duration);
    // A timed wait of the program (its busy-wait delays on the host).
    void idle(sim::Nanos duration);
    // Runs the hardware until the kit has delivered a notification to the
    // program that no earlier wait woke for.
    void waitForNotification();
    // Calls one of the program's notification callbacks (the kit's
    // interrupt handlers do, and tests that stand in for one). Only there
    // and between kit calls can the program change its flags, so their
    // changes are published after each.
    template <class Callback> void notify(Callback &&callback)
    {
        notifications_++;
        // A wait for a notification ends after this event.
        board_.scheduler().yieldRun();
        callback();
        publishFlags();
    }
    // Runs the hardware until the transmitter can take a byte.
    void waitTxReady();
    // Text the program prints (the runtime's console), followed for a whole
    // line by the nominal time the target takes to format one. Unlike the
    // other kit calls it returns also when the run stopped meanwhile: the
    // runtime's printf is never left with half a line's state, and the
    // program ends at its next kit call.
    void consoleWrite(const char *text, std::size_t length);

    void enableIrq();
    void setIrqChannelsEnabled(bool enabled);

    // Serial driver state.
    void armReception(std::uint8_t *data, std::uint32_t length);
    void setRxInterrupt(bool enabled);
    void resetSerial();

    std::uint64_t bytesStored() const { return bytesStored_; }
    std::uint64_t bytesDropped() const { return bytesDropped_; }
    std::uint64_t notifications() const { return notifications_; }

private:
    // Called when a compare event raises its flag: takes what the core
    // would take now.
    void interruptRaised()
    {
        if (irqUnmasked_ && channelsEnabled_ && !inIsr_) {
            serviceInterrupts();
        }
    }
    void rxRaised();
    // How many of the next received bytes the serial interrupt would take
    // at once, one by one, each only stored into the armed reception: all
    // but the one that completes it, while nothing else would be taken
    // first and nobody follows the bytes taken.
    std::size_t quietCapacity() const;
    // Stores them as the serial interrupt would, byte after byte.
    void takeQuietly(std::span<const std::uint8_t> bytes);
    // Ends the program when the board's run is stopping (see run()).
    void endIfStopped();
    [[noreturn]] void endProgram();
    // What sync() picks up, without ending the program.
    void pickUp();
    // Ends the run with a fault of the kit, and the program with it.
    [[noreturn]] void fault(const char *what);
    void serviceInterrupts();
    part::vim::Channels requestedLines() const;
    void serialIsr();
    void timerIsr();
    void publishFlags();
    // Whether one of the program's completion flags is set now.
    bool flagSet();

    sim::Board &board_;
    // The board's models the interrupt path uses for every byte.
    sim::Scheduler &sched_;
    sim::EventBus &bus_;
    sim::UartModel &uart_;
    sim::RtiModel &rti_;
    bool irqUnmasked_ = false;
    bool channelsEnabled_ = false;
    bool inIsr_ = false;
    bool running_ = false;  // the program runs inside run()
    bool rxInterrupt_ = false;
    std::uint8_t *rxData_ = nullptr;
    std::uint32_t rxRemaining_ = 0;
    std::uint32_t rxIndex_ = 0;
    std::uint64_t bytesStored_ = 0;
    std::uint64_t bytesDropped_ = 0;
    std::uint64_t notifications_ = 0;
    std::uint64_t awaited_ = 0;  // notifications a wait has woken for
    // The BRS value the serial model's bit time was last derived from:
    // picked up at every kit call, derived again only when it changed.
    std::optional<std::uint32_t> brsSeen_;
    // The program's completion flags (from the description) and their
    // values as last published.
    struct WatchedFlag {
        const volatile int *word;
        std::size_t index;
        int last;
    };
    std::vector<WatchedFlag> flags_;
};

}  // namespace host
