// SPDX-License-Identifier: Apache-2.0
// Register models of the part's modules on the emulated board. Each sits on
// the board's shared models (sim::) the way the module's registers drive the
// hardware, and declares its registers once, as a table over the part's
// description (register_table.h); registers the target kit does not use
// are not in the table, and an access to one stops the run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/register_block.h"
#include "emu/register_table.h"
#include "part/clocks.h"
#include "part/vim.h"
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
    static constexpr std::uint64_t kOscillatorHz = part::clocks::kOscillatorHz;  // the board's crystal

    SystemModule();
    std::optional<std::uint32_t> read(std::uint32_t offset) override { return table_.read(offset); }
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override
    {
        return table_.write(offset, value, mask);
    }
    bool pureRead(std::uint32_t offset) const override { return table_.pureRead(offset); }

    // A sentence naming the mismatch when the registers do not give the
    // core clock and VCLK of 80 MHz (and, if timer, the timer clock of
    // 40 MHz); nullopt when they do.
    std::optional<std::string> clockMismatch(bool timer) const;

private:
    RegisterTable table_;
};

// Serial (SCI/LIN) module in asynchronous mode, on the board's UartModel
// and SerialLink.
class SerialModule : public RegisterBlock {
public:
    SerialModule(sim::UartModel &uart, sim::SerialLink &link, const SystemModule &system, FaultSink &faults);
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    // Every register but RD, whose read takes the received byte.
    bool pureRead(std::uint32_t offset) const override { return table_.pureRead(offset); }

    // The UART received a byte (RXRDY set): dropped while the receiver is
    // off, otherwise its errors are latched into the flags.
    void received();
    // Interrupt lines: level 0 and level 1 requests.
    bool line(int level) const;
    // Request outputs 0 and 1: the two lines.
    RequestOutputs requests;
    // Sets the outputs to the lines' levels. The module does so after every
    // access, and the board calls it on every change of the transmitter's
    // and receiver's flags (transmitterReady, received).
    void updateRequests() const;
    // The transmitter's holding register became free (TXRDY set).
    void transmitterReady() const { updateRequests(); }

private:
    bool active() const;
    std::uint32_t gcr1() const;
    std::uint32_t flags() const;
    std::uint32_t lineRequests(int level) const;
    void resetModule();
    void gcr1Written(const RegisterTable::Write &w);
    void updateTxPin();
    void started();

    sim::UartModel &uart_;
    sim::SerialLink &link_;
    const SystemModule &system_;
    FaultSink &faults_;
    std::uint32_t lastRx_ = 0;
    RegisterTable table_;
};

// GPIO module: its reset control and port A, on the board's port model.
class GpioModule : public RegisterBlock {
public:
    explicit GpioModule(sim::GpioPortModel &portA);
    std::optional<std::uint32_t> read(std::uint32_t offset) override { return table_.read(offset); }
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override
    {
        return table_.write(offset, value, mask);
    }
    bool pureRead(std::uint32_t offset) const override { return table_.pureRead(offset); }

private:
    sim::GpioPortModel &portA_;
    RegisterTable table_;
};

// Timer (RTI): counter block 0 and the four compares, on the board's
// RtiModel.
class TimerModule : public RegisterBlock {
public:
    TimerModule(sim::RtiModel &rti, const SystemModule &system, FaultSink &faults);
    std::optional<std::uint32_t> read(std::uint32_t offset) override { return table_.read(offset); }
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    // Every register but the counters, which count with time.
    bool pureRead(std::uint32_t offset) const override { return table_.pureRead(offset); }

    // Request outputs 0-3: the four compare interrupts.
    RequestOutputs requests;
    // Sets the outputs to the requests' levels: after every write, and when
    // a compare event sets an enabled flag.
    void updateRequests() const;

private:
    void gctrlWritten(const RegisterTable::Write &w);

    sim::RtiModel &rti_;
    const SystemModule &system_;
    FaultSink &faults_;
    RegisterTable table_;
};

// Interrupt vector table RAM: word 0 the phantom vector, channel n at word
// n + 1.
class VectorRam : public RegisterBlock {
public:
    static constexpr std::uint32_t kWords = part::vim::kVectorWords;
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
    static constexpr int kChannels = part::vim::kChannels;
    using Requests = part::vim::Channels;  // request lines 0-95

    explicit InterruptController(const VectorRam &vectors);
    std::optional<std::uint32_t> read(std::uint32_t offset) override { return table_.read(offset); }
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override
    {
        return table_.write(offset, value, mask);
    }
    bool pureRead(std::uint32_t offset) const override { return table_.pureRead(offset); }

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
    std::vector<RegisterTable::Entry> entries();

    const VectorRam &vectors_;
    Requests lines_{};
    Requests channels_{};  // the requests of the channels, from lines_ and chanctrl_
    Requests enabled_{};
    Requests fiq_{};
    std::array<std::uint32_t, part::vim::kChanctrlWords> chanctrl_{};
    // Per request line, the channels whose CHANCTRL field names it.
    std::array<Requests, kChannels> driven_{};
    RegisterTable table_;
};

}  // namespace emu
