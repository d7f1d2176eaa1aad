// Model of the PL455 battery-monitor device at the far end of the link.
//
// It decodes command frames byte by byte and drops those whose check bytes
// do not match, keeps a register file, shuts down when register 12 is
// written with bit 6 set and wakes on a rising edge of the wake line, treats
// the transmit line held low as a communication clear (longer than any
// character) or reset (100 µs or more), answers read requests with register
// contents and the sampling request (register 2 written with 0x01, response
// requested) after the conversion delay with 18 samples.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "device/fault.h"
#include "sim/link_device.h"
#include "sim/scheduler.h"
#include "sim/serial.h"

namespace device {

// The device's fixed rate on the link: 250000 baud.
constexpr sim::Nanos kBitTime = 4000;

constexpr std::size_t kSampleCount = 18;
using Samples = std::array<std::uint16_t, kSampleCount>;
// A sample answer: its length code, the samples, two check bytes.
constexpr std::size_t kSampleAnswerLength = 1 + 2 * kSampleCount + 2;

// The answer to one sampling request.
struct AnswerPlan {
    Samples samples{};
    AnswerFault fault;
    // The answer (and its noise) starts this much later than its fault
    // says: nanoseconds of jitter, so that long runs put the serial
    // interrupts at ever other instructions.
    sim::Nanos jitter = 0;
};

// What the device sent for one sampling request, for checkers.
struct AnswerRecord {
    std::uint64_t pass = 0;  // 0 for the first sampling request
    AnswerPlan plan;
    std::vector<std::uint8_t> sent;  // the answer's bytes as they left the device
    bool intact = false;             // sent is exactly the undamaged frame
    sim::Nanos start = 0;            // first byte's start bit
};

struct DeviceConfig {
    std::uint8_t address = 0;
    sim::Nanos conversionDelay = sim::microseconds(1000);
    sim::Nanos readTurnaround = sim::microseconds(20);
};

class Pl455Model : public sim::LinkDevice {
public:
    using Planner = std::function<AnswerPlan(std::uint64_t pass)>;

    Pl455Model(sim::Scheduler &sched, sim::SerialLink &link, DeviceConfig config, Planner planner);

    // Level of the wake line changed.
    void wakeLine(bool level) override;

    void byteFromMcu(std::uint8_t byte, sim::Nanos bitTime) override;
    void txHeldLow(sim::Nanos start, sim::Nanos length) override;
    // Command frames are as long as their first byte announces.
    std::optional<std::size_t> frameLength(std::uint8_t first) const override;

    bool awake() const { return awake_; }
    std::uint8_t reg(std::uint16_t address) const { return regs_[address]; }
    std::uint64_t samplingRequests() const { return pass_; }
    std::uint64_t framesRejected() const { return rejected_; }
    std::uint64_t commClears() const { return clears_; }
    std::uint64_t commResets() const { return resets_; }

    // Called whenever an answer to a sampling request starts.
    std::function<void(const AnswerRecord &)> onAnswer;
    // Called when an answer to a sampling request is due, before anything
    // of it (noise included) is sent; sent and start are not filled in yet.
    std::function<void(const AnswerRecord &)> onAnswerDue;

private:
    void frameComplete();
    void applyWrite(std::uint16_t address, const std::vector<std::uint8_t> &data);
    void answerSampling();
    void answerRead(std::uint16_t address, std::size_t count);
    void powerOnReset();

    sim::Scheduler &sched_;
    sim::SerialLink &link_;
    DeviceConfig config_;
    Planner planner_;
    std::array<std::uint8_t, 65536> regs_{};
    bool awake_ = true;
    bool wakeLevel_ = false;
    std::vector<std::uint8_t> frame_;
    std::size_t expected_ = 0;
    std::uint64_t pass_ = 0;
    std::uint64_t rejected_ = 0;
    std::uint64_t clears_ = 0;
    std::uint64_t resets_ = 0;
    sim::Nanos lineHighFrom_ = 0;  // the end of the last hold of the transmit line
};

}  // namespace device
