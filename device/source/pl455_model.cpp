#include "device/pl455_model.h"

#include <utility>

#include "device/pl455_protocol.h"

namespace device {

namespace {

constexpr std::uint16_t kRegCommand = 2;
constexpr std::uint8_t kCmdSample = 0x01;
constexpr std::uint16_t kRegDeviceControl = 12;
constexpr std::uint8_t kDevCtrlShutdown = 0x40;
// Longest low run inside a character: start bit and eight zero data bits.
constexpr sim::Nanos kLongestCharLow = 9 * kBitTime;
constexpr sim::Nanos kResetLow = sim::microseconds(100);
// The receiver samples the line sixteen times a bit: a start bit's falling
// edge is seen only after the line has been high for at least one sample.
constexpr sim::Nanos kIdleSeen = kBitTime / 16;

bool sameRate(sim::Nanos bitTime)
{
    sim::Nanos diff = bitTime > kBitTime ? bitTime - kBitTime : kBitTime - bitTime;
    return diff * 50 <= kBitTime;
}

}  // namespace

Pl455Model::Pl455Model(sim::Scheduler &sched, sim::SerialLink &link, DeviceConfig config, Planner planner)
    : sched_(sched),
      link_(link),
      config_(config),
      planner_(std::move(planner))
{
    link_.attachPeer(this);
}

std::optional<std::size_t> Pl455Model::frameLength(std::uint8_t first) const { return commandFrameLength(first); }

void Pl455Model::powerOnReset()
{
    regs_.fill(0);
    frame_.clear();
}

void Pl455Model::wakeLine(bool level)
{
    if (level && !wakeLevel_ && !awake_) {
        awake_ = true;
        powerOnReset();
    }
    wakeLevel_ = level;
}

void Pl455Model::txHeldLow(sim::Nanos start, sim::Nanos length)
{
    lineHighFrom_ = start + length;
    if (length <= kLongestCharLow) {
        return;
    }
    // Both conditions abandon a frame in progress.
    frame_.clear();
    if (length >= kResetLow) {
        resets_++;
    } else {
        clears_++;
    }
}

void Pl455Model::byteFromMcu(std::uint8_t byte, sim::Nanos bitTime)
{
    // A start bit that begins as the line is released from a hold (or
    // during it) has no falling edge: like a real receiver, the device
    // never sees that character.
    if (sched_.now() < lineHighFrom_ + kIdleSeen + bitTime * sim::kBitsPerByte) {
        return;
    }
    if (!awake_) {
        return;
    }
    if (!sameRate(bitTime)) {
        // Garbage at this rate: resynchronise on the next frame start.
        frame_.clear();
        return;
    }
    if (frame_.empty()) {
        auto length = commandFrameLength(byte);
        if (!length) {
            return;  // not a frame start
        }
        expected_ = *length;
    }
    frame_.push_back(byte);
    if (frame_.size() == expected_) {
        frameComplete();
    }
}

void Pl455Model::frameComplete()
{
    auto frame = decodeCommandFrame(frame_);
    frame_.clear();
    if (!frame) {
        rejected_++;
        return;
    }
    bool addressed = !frame->id.has_value() || *frame->id == config_.address;
    bool group = frame->type == RequestType::GroupWithResponse || frame->type == RequestType::GroupNoResponse;
    if (!addressed || group) {
        return;
    }
    if (frame->type == RequestType::SingleWithResponse) {
        if (frame->address == kRegCommand) {
            if (frame->data.size() == 1 && frame->data[0] == kCmdSample) {
                answerSampling();
            }
        } else if (frame->data.size() == 1) {
            answerRead(frame->address, std::size_t{frame->data[0]} + 1);
        }
        return;
    }
    applyWrite(frame->address, frame->data);
}

void Pl455Model::applyWrite(std::uint16_t address, const std::vector<std::uint8_t> &data)
{
    for (std::size_t i = 0; i < data.size(); i++) {
        regs_[static_cast<std::uint16_t>(address + i)] = data[i];
    }
    if (address <= kRegDeviceControl && address + data.size() > kRegDeviceControl &&
        (regs_[kRegDeviceControl] & kDevCtrlShutdown) != 0) {
        awake_ = false;
        frame_.clear();
    }
}

void Pl455Model::answerRead(std::uint16_t address, std::size_t count)
{
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; i++) {
        data[i] = regs_[static_cast<std::uint16_t>(address + i)];
    }
    auto response = buildResponse(data);
    sched_.after(config_.readTurnaround, [this, response] { link_.deviceTransmit(response); });
}

void Pl455Model::answerSampling()
{
    AnswerRecord record;
    record.pass = pass_++;
    record.plan = planner_ ? planner_(record.pass) : AnswerPlan{};
    const AnswerFault &f = record.plan.fault;
    std::vector<std::uint8_t> frame = buildSampleResponse(record.plan.samples);
    std::vector<std::uint8_t> sent = frame;
    sim::Nanos delay = config_.conversionDelay + record.plan.jitter;

    switch (f.kind) {
    case AnswerFault::Kind::None:
    case AnswerFault::Kind::Noise:
        break;
    case AnswerFault::Kind::NoAnswer:
        sent.clear();
        break;
    case AnswerFault::Kind::Corrupt:
        if (f.position < sent.size()) {
            sent[f.position] ^= f.mask;
        }
        break;
    case AnswerFault::Kind::Drop:
        if (f.position < sent.size()) {
            sent.erase(sent.begin() + static_cast<std::ptrdiff_t>(f.position));
        }
        break;
    case AnswerFault::Kind::Truncate:
        sent.resize(std::min(f.length, sent.size()));
        break;
    case AnswerFault::Kind::Late:
        delay += f.delay;
        break;
    case AnswerFault::Kind::LengthCode:
        sent[0] = f.value;
        if (f.fixCheck) {
            // A device that announces another length but checks what it
            // announces: the check covers code + 2 bytes, if there are
            // that many.
            std::size_t body = std::size_t{f.value} + 2;
            if (body + 2 <= sent.size()) {
                putCheck(sent, body);
            }
        }
        break;
    }
    record.intact = sent == frame;

    sched_.after(delay, [this, record = std::move(record), sent = std::move(sent)]() mutable {
        if (onAnswerDue) {
            onAnswerDue(record);
        }
        if (record.plan.fault.kind == AnswerFault::Kind::Noise) {
            link_.deviceTransmit(record.plan.fault.bytes);
        }
        record.sent = std::move(sent);
        record.start = link_.deviceTransmit(record.sent);
        if (onAnswer) {
            onAnswer(record);
        }
    });
}

}  // namespace device
