// SPDX-License-Identifier: Apache-2.0
// Model of the PL455 battery-monitor device at the far end of the link.
//
// It decodes command frames byte by byte (a frame whose bytes stop for 1 ms
// is abandoned) and drops those whose check bytes do not match; takes single-device frames to its own address (register
// 10) and every broadcast frame, and no group frame; keeps a register file,
// of which it models the registers the configuration sets (below); shuts
// down when register 12 is written with bit 6 set and wakes, with its
// registers reset, on a rising edge of the wake line; treats the transmit
// line held low as a communication clear (longer than any character) or
// reset (100 µs or more); answers read requests with register contents
// and the sampling request (register 2 written with 0x01, response
// requested) after the conversion delay with the channels register 3
// selects, as a sample source measured them; and drives its fault output
// from the cell comparators at each conversion. docs/device-model.md has
// every register, its reset value and its effect.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "device/channels.h"
#include "device/fault.h"
#include "device/pl455_protocol.h"
#include "sim/link_device.h"
#include "sim/scheduler.h"
#include "sim/serial.h"

namespace device {

// The device's fixed rate on the link: 250000 baud.
constexpr sim::Nanos kBitTime = sim::microseconds(4);

// The registers the model gives a meaning to; every other address is a
// plain byte of the register file.
inline constexpr std::uint16_t kRegCommand = 2;         // 0x01 with a response requested: sample
inline constexpr std::uint16_t kRegChannelSelect = 3;   // 32 bits, addresses 3-6 (channels.h)
inline constexpr std::uint16_t kRegAddress = 10;        // the device's address
inline constexpr std::uint16_t kRegDeviceControl = 12;  // bit 6: shut down
inline constexpr std::uint16_t kRegCellCount = 13;      // the cells the comparators watch, 1-16
inline constexpr std::uint16_t kRegUnderVoltage = 142;  // 16 bits, addresses 142-143, counts
inline constexpr std::uint16_t kRegOverVoltage = 144;   // 16 bits, addresses 144-145, counts

// The answer to one sampling request.
struct AnswerPlan {
    AnswerFault fault;
    // The answer (and its noise) starts this much later than its fault
    // says: nanoseconds of jitter, so that long runs put the serial
    // interrupts at ever other instructions.
    sim::Nanos jitter{};
};

// What the device made of one sampling request, for checkers.
struct AnswerRecord {
    std::uint64_t pass = 0;  // the device's request number: 0 for the first it took
    AnswerPlan plan;
    AnswerSamples samples;  // what the answer carries (none: nothing to send)
    // Set when the answer is due: the device was reset or shut down since
    // it took the request (or the request's fault did that), and sends
    // nothing of the answer, its noise included.
    bool silenced = false;
    std::vector<std::uint8_t> sent;  // the answer's bytes as they left the device
    bool intact = false;             // sent is exactly the undamaged frame
    sim::Nanos start{};              // first byte's start bit
};

struct DeviceConfig {
    // The device's address at power-on: register 10's reset value.
    std::uint8_t address = 0;
    sim::Nanos conversionDelay = sim::microseconds(1000);
    sim::Nanos readTurnaround = sim::microseconds(20);
};

// One byte of a command frame XORed on its way to the device.
struct FrameDamage {
    std::size_t position = 0;  // from 0, the frame's first byte
    std::uint8_t mask = 0;
};

// The faults that reach the device on the line, asked for at every
// occasion whatever the device's state: each command frame as its first
// byte reaches the device (the frames as the microcontroller sends them,
// framed by their first bytes; holding the line low abandons one), and
// each rising edge of the wake line.
class DeviceFaults {
public:
    virtual ~DeviceFaults() = default;
    // The damage the frame starting now takes, if any.
    virtual std::optional<FrameDamage> frameStarts() = 0;
    // Whether the device misses this wake pulse.
    virtual bool wakeLost() = 0;
};

// Everything a device is plugged into besides the link and the wake and
// fault lines: who plans its answers, where its measurements come from,
// what reaches it on the line, and who watches what it does. source and
// faults, when given, must outlive the device; without a source every
// channel measures 0, without faults none reach it.
struct DeviceHooks {
    // The plan of each sampling request, by the device's request number.
    std::function<AnswerPlan(std::uint64_t pass)> planner;
    SampleSource *source = nullptr;
    DeviceFaults *faults = nullptr;
    // Told whenever the device takes a sampling request: its plan and the
    // samples of its answer (none for a fault that resets the device) ...
    std::function<void(const AnswerRecord &)> onRequest;
    // ... when the answer is due, before anything of it (noise included)
    // is sent (sent and start are not filled in yet) ...
    std::function<void(const AnswerRecord &)> onAnswerDue;
    // ... and when it starts (or would have, when nothing is sent).
    std::function<void(const AnswerRecord &)> onAnswer;
};

class Pl455Model : public sim::LinkDevice {
public:
    using Planner = std::function<AnswerPlan(std::uint64_t pass)>;

    Pl455Model(sim::Scheduler &sched, sim::SerialLink &link, DeviceConfig config, DeviceHooks hooks);
    Pl455Model(sim::Scheduler &sched, sim::SerialLink &link, DeviceConfig config, Planner planner)
        : Pl455Model(sched, link, config, DeviceHooks{std::move(planner), nullptr, nullptr, {}, {}, {}})
    {
    }

    // Level of the wake line changed.
    void wakeLine(bool level) override;

    void byteFromMcu(std::uint8_t byte, sim::Nanos bitTime) override;
    void txHeldLow(sim::Nanos start, sim::Nanos length) override;
    // Command frames are as long as their first byte announces.
    std::optional<std::size_t> frameLength(std::uint8_t first) const override;

    bool awake() const { return awake_; }
    bool faultOutput() const { return faultOut_; }
    std::uint8_t reg(std::uint16_t address) const { return regs_[address]; }
    std::uint32_t channelSelect() const;
    // The cells the comparators watch: register 13 when it is 1 to 16,
    // otherwise none.
    std::size_t watchedCells() const;
    std::uint16_t overVoltage() const { return reg16(kRegOverVoltage); }
    std::uint16_t underVoltage() const { return reg16(kRegUnderVoltage); }
    std::uint64_t samplingRequests() const { return pass_; }
    std::uint64_t framesRejected() const { return rejected_; }
    std::uint64_t commClears() const { return clears_; }
    std::uint64_t commResets() const { return resets_; }

    // The hooks' watchers (DeviceHooks), which may be set later too.
    std::function<void(const AnswerRecord &)> onRequest;
    std::function<void(const AnswerRecord &)> onAnswerDue;
    std::function<void(const AnswerRecord &)> onAnswer;

private:
    std::uint8_t lineByte(std::uint8_t byte);
    void frameComplete();
    void applyWrite(std::uint16_t address, std::span<const std::uint8_t> data);
    void answerSampling();
    void answerRead(std::uint16_t address, std::size_t count);
    // The answer, frame as built and damaged by its fault, is due after the
    // conversion; it is silenced when the device's generation has moved on
    // from generation by then.
    void scheduleAnswer(AnswerRecord &&record, std::vector<std::uint8_t> &&frame, std::uint64_t generation);
    // A buffer for an answer's bytes (of any size and contents: the caller
    // sizes and fills it), with the room of the last answer sent, so that
    // answers after the first take no allocation; recycle() hands a sent
    // answer's buffer back.
    std::vector<std::uint8_t> answerBuffer();
    void recycle(std::vector<std::uint8_t> &&buffer);
    bool inFault(const Channels &measured) const;
    void driveFault(bool level);
    std::uint16_t reg16(std::uint16_t address) const
    {
        return static_cast<std::uint16_t>((regs_[address] << 8) | regs_[address + 1]);
    }
    // Registers to their reset values, the fault output low; what the
    // device had begun (a conversion, answers) comes to nothing.
    void reset();
    void sleep(bool stuck);

    sim::Scheduler &sched_;
    sim::SerialLink &link_;
    DeviceConfig config_;
    DeviceHooks hooks_;
    std::array<std::uint8_t, 65536> regs_{};
    bool awake_ = true;
    bool stuck_ = false;  // asleep for good: no wake wakes it
    bool wakeLevel_ = false;
    bool faultOut_ = false;
    bool faultAfter_ = false;       // the fault output once the conversions under way end
    std::uint64_t generation_ = 0;  // counts resets and shutdowns
    // The command frame being received: its first frameSize_ bytes so far,
    // of expected_.
    std::array<std::uint8_t, kMaxCommandFrame> frame_{};
    std::size_t frameSize_ = 0;
    std::size_t expected_ = 0;
    sim::Nanos frameByteAt_{};    // when the last byte of frame_ came
    ChannelSelection selection_;  // register 3 as the last sampling request found it
    std::vector<std::uint8_t> spareAnswer_;
    // The command frame on the line: bytes still to come, where it is and
    // its damage.
    std::size_t lineLeft_ = 0;
    std::size_t lineAt_ = 0;
    sim::Nanos lineByteAt_{};
    std::optional<FrameDamage> damage_;
    std::uint64_t pass_ = 0;
    std::uint64_t conversions_ = 0;
    std::uint64_t rejected_ = 0;
    std::uint64_t clears_ = 0;
    std::uint64_t resets_ = 0;
    sim::Nanos lineHighFrom_{};  // the end of the last hold of the transmit line
};

// The devices on the link, as a runner describes them: one PL455 with its
// configuration and hooks. (A stack of devices on one link is a device of
// this library too: a runner asks for it here, with a configuration a
// device.)
std::unique_ptr<sim::LinkDevice> makeLinkDevice(sim::Scheduler &sched, sim::SerialLink &link,
                                                const DeviceConfig &config, DeviceHooks hooks);

}  // namespace device
