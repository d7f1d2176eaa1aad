// The virtual microcontroller: the driver kit on the host, acting on the
// board's peripheral models in virtual time.
//
// The CPU is infinitely fast: firmware code between kit calls takes no
// time. Time passes only where the firmware waits: in the serial send (for
// the transmitter), in the delays (timed waits of their nominal length) and
// in the response wait. That wait polls the two completion flags while
// counter block 0 runs and nothing else ever runs that counter; so instead
// of spinning, starting the counter lets the hardware run to the instant an
// interrupt sets one of the flags, which is when the polling loop would see
// it. Interrupts are taken only once the firmware has unmasked IRQ, one at a
// time, in virtual-time order.
#pragma once

#include <cstdint>

#include "sim/board.h"

namespace host {

class VirtualMcu {
public:
    explicit VirtualMcu(sim::Board &board);
    ~VirtualMcu();
    VirtualMcu(const VirtualMcu &) = delete;
    VirtualMcu &operator=(const VirtualMcu &) = delete;

    // The instance the kit functions act on.
    static VirtualMcu &current();

    sim::Board &board() { return board_; }

    // Called on entry to every kit function: picks up what the firmware
    // wrote into register fields directly (the transmit pin, the rate).
    void sync();

    // Lets time pass, serving interrupts.
    void wait(sim::Nanos duration);
    // Runs the hardware until a completion flag is set.
    void idleUntilFlag();
    // Runs the hardware until the transmitter can take a byte.
    void waitTxReady();

    void enableIrq();
    void setIrqChannelsEnabled(bool enabled);

    // Serial driver state.
    void armReception(std::uint8_t *data, std::uint32_t length);
    void setRxInterrupt(bool enabled);
    void resetSerial();

    std::uint64_t bytesStored() const { return bytesStored_; }
    std::uint64_t bytesDropped() const { return bytesDropped_; }

private:
    void serviceInterrupts();
    void serialIsr();
    void timerIsr();

    sim::Board &board_;
    bool irqUnmasked_ = false;
    bool channelsEnabled_ = false;
    bool inIsr_ = false;
    bool rxInterrupt_ = false;
    std::uint8_t *rxData_ = nullptr;
    std::uint32_t rxRemaining_ = 0;
    std::uint64_t bytesStored_ = 0;
    std::uint64_t bytesDropped_ = 0;
};

}  // namespace host
