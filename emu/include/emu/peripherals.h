// Register models of the part's modules on the emulated board. Each sits on
// the board's shared models (sim::) the way the module's registers drive the
// hardware; registers the target kit does not use are not modelled, and an
// access to one stops the run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "emu/register_block.h"
#include "sim/gpio.h"
#include "sim/rti.h"
#include "sim/serial.h"

namespace emu {

// Primary system module: clock sources, PLL, clock domains, peripheral
// enable. The board's clocks are fixed (core and VCLK 80 MHz, timer clock
// 40 MHz); the model keeps the registers and can tell whether they select
// those rates.
class SystemModule : public RegisterBlock {
public:
    static constexpr std::uint32_t kOscillatorHz = 16'000'000;  // the board's crystal

    SystemModule();
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    bool pureRead(std::uint32_t) const override { return true; }

    // A sentence naming the mismatch when the registers do not give the
    // core clock and VCLK of 80 MHz (and, if timer, the timer clock of
    // 40 MHz); nullopt when they do.
    std::optional<std::string> clockMismatch(bool timer) const;

private:
    std::uint32_t csdis_;
    std::uint32_t ghvsrc_ = 0;
    std::uint32_t vclkasrc_ = 0;
    std::uint32_t rclksrc_ = 0;
    std::uint32_t pllctl1_ = 0;
    std::uint32_t pllctl2_ = 0;
    std::uint32_t clkcntl_ = 0;
};

// Serial (SCI/LIN) module in asynchronous mode, on the board's UartModel
// and SerialLink.
class SerialModule : public RegisterBlock {
public:
    SerialModule(sim::UartModel &uart, sim::SerialLink &link, const SystemModule &system, FaultSink &faults);
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    // Every register but RD, whose read takes the received byte.
    bool pureRead(std::uint32_t offset) const override;

    // The UART received a byte (RXRDY set): dropped while the receiver is
    // off, otherwise its errors are latched into the flags.
    void received();
    // Interrupt lines: level 0 and level 1 requests.
    bool line(int level) const;
    // Request outputs 0 and 1: the two lines.
    RequestOutputs requests;
    // Sets the outputs to the lines' levels. The module does so after every
    // access and reception; the transmitter's ready flag changes with time
    // and nothing announces it, so while its interrupt is enabled the
    // machine also calls this whenever it looks at the interrupts.
    void updateRequests() const;
    bool transmitInterruptEnabled() const;

private:
    std::optional<std::uint32_t> readRegister(std::uint32_t offset);
    bool writeRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t mask);
    bool active() const;
    std::uint32_t flags() const;
    std::uint32_t pending() const;
    std::uint32_t vector(int level) const;
    void resetModule();
    void updateTxPin();
    void started();

    sim::UartModel &uart_;
    sim::SerialLink &link_;
    const SystemModule &system_;
    FaultSink &faults_;
    std::uint32_t gcr0_ = 0;
    std::uint32_t gcr1_ = 0;
    std::uint32_t intEnable_ = 0;
    std::uint32_t intLevel_ = 0;
    std::uint32_t format_ = 0;
    std::uint32_t brs_ = 0;
    std::uint32_t errors_ = 0;
    std::uint32_t lastRx_ = 0;
    std::uint32_t lastTx_ = 0;
    std::array<std::uint32_t, 9> pio_{};  // PIO0..PIO8 (PIO2, PIO4 and PIO5 unused)
};

// GPIO module: its reset control and port A, on the board's port model.
class GpioModule : public RegisterBlock {
public:
    explicit GpioModule(sim::GpioPortModel &portA) : portA_(portA) {}
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    bool pureRead(std::uint32_t) const override { return true; }

private:
    sim::GpioPortModel &portA_;
    std::uint32_t gcr0_ = 0;
};

// Timer (RTI): counter block 0 and the four compares, on the board's
// RtiModel.
class TimerModule : public RegisterBlock {
public:
    TimerModule(sim::RtiModel &rti, const SystemModule &system, FaultSink &faults)
        : rti_(rti),
          system_(system),
          faults_(faults)
    {
    }
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    // Every register but the counters, which count with time.
    bool pureRead(std::uint32_t offset) const override;

    // Request outputs 0-3: the four compare interrupts.
    RequestOutputs requests;
    // Sets the outputs to the requests' levels: after every write, and when
    // a compare event sets an enabled flag.
    void updateRequests() const;

private:
    bool writeRegister(std::uint32_t offset, std::uint32_t value, std::uint32_t mask);

    sim::RtiModel &rti_;
    const SystemModule &system_;
    FaultSink &faults_;
    std::uint32_t gctrl_ = 0;
    std::uint32_t compctrl_ = 0;
};

// Interrupt vector table RAM: word 0 the phantom vector, channel n at word
// n + 1.
class VectorRam : public RegisterBlock {
public:
    static constexpr std::uint32_t kWords = 128;
    std::optional<std::uint32_t> read(std::uint32_t offset) override { return words_[offset / 4]; }
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override
    {
        words_[offset / 4] = merge(words_[offset / 4], value, mask);
        return true;
    }
    bool pureRead(std::uint32_t) const override { return true; }
    std::uint32_t word(std::uint32_t index) const { return words_[index]; }

private:
    std::array<std::uint32_t, kWords> words_{};
};

// Interrupt controller (VIM): 96 channels. A channel's request comes from
// the request line its CHANCTRL field names (the channel's own number after
// reset); an enabled request goes to IRQ or, with its FIRQPR bit, to FIQ.
// The lowest channel number has the highest priority.
class InterruptController : public RegisterBlock, public RequestSink {
public:
    static constexpr int kChannels = 96;
    using Requests = std::array<std::uint32_t, 3>;  // request lines 0-95

    explicit InterruptController(const VectorRam &vectors);
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    bool pureRead(std::uint32_t) const override { return true; }

    // One request line, as its module drives it.
    void setRequest(int line, bool level) override;
    // All request lines at once.
    void setRequests(const Requests &lines);
    // Highest-priority pending enabled channel of IRQ (fiq false) or FIQ.
    std::optional<int> pendingChannel(bool fiq) const;
    // Whether any enabled channel requests IRQ or FIQ.
    bool anyPending() const { return pendingChannel(false) || pendingChannel(true); }

private:
    // The channels' requests follow the lines through CHANCTRL: recomputed
    // in full when the mapping or all lines change, and for a single line's
    // channels when that line changes; not when they are looked at.
    void mapRequests();
    // Rebuilds driven_ from chanctrl_.
    void mapLines();
    std::uint32_t vectorFor(bool fiq) const;

    const VectorRam &vectors_;
    Requests lines_{};
    Requests channels_{};  // the requests of the channels, from lines_ and chanctrl_
    Requests enabled_{};
    Requests fiq_{};
    std::array<std::uint32_t, 24> chanctrl_{};
    // Per request line, the channels whose CHANCTRL field names it.
    std::array<Requests, kChannels> driven_{};
};

}  // namespace emu
