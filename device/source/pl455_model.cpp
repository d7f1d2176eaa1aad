// SPDX-License-Identifier: Apache-2.0
#include "device/pl455_model.h"

#include <algorithm>
#include <utility>

#include "device/pl455_protocol.h"

namespace device {

namespace {

constexpr std::uint8_t kCmdSample = 0x01;
constexpr std::uint8_t kDevCtrlShutdown = 0x40;
// Longest low run inside a character: start bit and eight zero data bits.
constexpr sim::Nanos kLongestCharLow = 9 * kBitTime;
constexpr sim::Nanos kResetLow = sim::microseconds(100);
// The receiver samples the line sixteen times a bit: a start bit's falling
// edge is seen only after the line has been high for at least one sample.
constexpr sim::Nanos kIdleSeen = kBitTime / 16;
// A frame whose bytes stop for this long is abandoned: the next byte may
// start a frame afresh. (The firmware sends a frame's bytes back to back;
// a frame the device took for longer than it is, its first byte damaged,
// so ends at the pause before the next pass.)
constexpr sim::Nanos kFrameIdle = sim::milliseconds(1);

bool sameRate(sim::Nanos bitTime)
{
    sim::Nanos diff = bitTime > kBitTime ? bitTime - kBitTime : kBitTime - bitTime;
    return diff * 50 <= kBitTime;
}

}  // namespace

Pl455Model::Pl455Model(sim::Scheduler &sched, sim::SerialLink &link, DeviceConfig config, DeviceHooks hooks)
    : sched_(sched),
      link_(link),
      config_(config),
      hooks_(std::move(hooks))
{
    onRequest = std::move(hooks_.onRequest);
    onAnswerDue = std::move(hooks_.onAnswerDue);
    onAnswer = std::move(hooks_.onAnswer);
    link_.attachPeer(this);
    regs_[kRegAddress] = config_.address;
}

std::optional<std::size_t> Pl455Model::frameLength(std::uint8_t first) const { return commandFrameLength(first); }

std::uint32_t Pl455Model::channelSelect() const
{
    return (std::uint32_t{regs_[kRegChannelSelect]} << 24) | (std::uint32_t{regs_[kRegChannelSelect + 1]} << 16) |
           (std::uint32_t{regs_[kRegChannelSelect + 2]} << 8) | regs_[kRegChannelSelect + 3];
}

std::size_t Pl455Model::watchedCells() const
{
    const std::size_t n = regs_[kRegCellCount];
    return n >= 1 && n <= kCellChannels ? n : 0;
}

void Pl455Model::reset()
{
    regs_.fill(0);
    regs_[kRegAddress] = config_.address;
    frameSize_ = 0;
    generation_++;
    faultAfter_ = false;
    driveFault(false);
}

void Pl455Model::sleep(bool stuck)
{
    awake_ = false;
    stuck_ = stuck_ || stuck;
    frameSize_ = 0;
    generation_++;
    faultAfter_ = false;
    driveFault(false);
}

void Pl455Model::driveFault(bool level)
{
    if (level == faultOut_) {
        return;
    }
    faultOut_ = level;
    if (onFaultOutput) {
        onFaultOutput(level);
    }
}

void Pl455Model::wakeLine(bool level)
{
    if (level && !wakeLevel_) {
        // Every pulse is asked about, so that the pulses are counted alike
        // whatever the device's state.
        const bool lost = hooks_.faults != nullptr && hooks_.faults->wakeLost();
        if (!lost && !awake_ && !stuck_) {
            awake_ = true;
            reset();
        }
    }
    wakeLevel_ = level;
}

void Pl455Model::txHeldLow(sim::Nanos start, sim::Nanos length)
{
    lineHighFrom_ = start + length;
    if (length <= kLongestCharLow) {
        return;
    }
    // Both conditions abandon a frame in progress, on the line as in the
    // device's receiver.
    frameSize_ = 0;
    lineLeft_ = 0;
    if (length >= kResetLow) {
        resets_++;
    } else {
        clears_++;
    }
}

std::uint8_t Pl455Model::lineByte(std::uint8_t byte)
{
    if (lineLeft_ != 0 && sched_.now() - lineByteAt_ > kFrameIdle) {
        lineLeft_ = 0;
    }
    lineByteAt_ = sched_.now();
    if (lineLeft_ == 0) {
        auto length = commandFrameLength(byte);
        if (!length) {
            return byte;  // no frame on the line
        }
        lineLeft_ = *length;
        lineAt_ = 0;
        damage_ = hooks_.faults->frameStarts();
    }
    lineLeft_--;
    if (damage_ && damage_->position == lineAt_++) {
        return byte ^ damage_->mask;
    }
    return byte;
}

void Pl455Model::byteFromMcu(std::uint8_t byte, sim::Nanos bitTime)
{
    if (hooks_.faults != nullptr) {
        byte = lineByte(byte);
    }
    // A start bit that begins as the line is released from a hold (or
    // during it) has no falling edge: like a real receiver, the device
    // never sees that character.
    const sim::Nanos now = sched_.now();
    if (now < lineHighFrom_ + kIdleSeen + bitTime * sim::kBitsPerByte) {
        return;
    }
    if (!awake_) {
        return;
    }
    if (!sameRate(bitTime)) {
        // Garbage at this rate: resynchronise on the next frame start.
        frameSize_ = 0;
        return;
    }
    // Worked on in a local: the byte stored below could be anything to the
    // compiler, the model's members included.
    std::size_t size = frameSize_;
    if (size != 0 && now - frameByteAt_ > kFrameIdle) {
        size = 0;
    }
    frameByteAt_ = now;
    if (size == 0) {
        auto length = commandFrameLength(byte);
        if (!length) {
            frameSize_ = 0;
            return;  // not a frame start
        }
        expected_ = *length;
    }
    frame_[size++] = byte;
    frameSize_ = size;
    if (size == expected_) {
        frameComplete();
    }
}

void Pl455Model::frameComplete()
{
    auto frame = decodeCommandFrame(std::span<const std::uint8_t>(frame_.data(), frameSize_));
    frameSize_ = 0;
    if (!frame) {
        rejected_++;
        return;
    }
    bool addressed = !frame->id.has_value() || *frame->id == regs_[kRegAddress];
    bool group = frame->type == RequestType::GroupWithResponse || frame->type == RequestType::GroupNoResponse;
    if (!addressed || group) {
        return;
    }
    if (frame->type == RequestType::SingleWithResponse) {
        if (frame->address == kRegCommand) {
            if (frame->dataSize == 1 && frame->bytes[0] == kCmdSample) {
                answerSampling();
            }
        } else if (frame->dataSize == 1) {
            answerRead(frame->address, std::size_t{frame->bytes[0]} + 1);
        }
        return;
    }
    applyWrite(frame->address, frame->data());
}

void Pl455Model::applyWrite(std::uint16_t address, std::span<const std::uint8_t> data)
{
    for (std::size_t i = 0; i < data.size(); i++) {
        regs_[static_cast<std::uint16_t>(address + i)] = data[i];
    }
    if (address <= kRegDeviceControl && address + data.size() > kRegDeviceControl &&
        (regs_[kRegDeviceControl] & kDevCtrlShutdown) != 0) {
        sleep(false);
    }
}

void Pl455Model::answerRead(std::uint16_t address, std::size_t count)
{
    std::vector<std::uint8_t> data(count);
    for (std::size_t i = 0; i < count; i++) {
        data[i] = regs_[static_cast<std::uint16_t>(address + i)];
    }
    auto response = buildResponse(data);
    sched_.after(config_.readTurnaround, [this, response, generation = generation_] {
        if (generation == generation_) {
            link_.deviceTransmit(response);
        }
    });
}

bool Pl455Model::inFault(const Channels &measured) const
{
    const std::uint16_t over = overVoltage();
    const std::uint16_t under = underVoltage();
    const std::size_t cells = watchedCells();
    // The lowest and highest of the watched cells (none: no fault).
    std::uint16_t lowest = 0xFFFF;
    std::uint16_t highest = 0;
    for (std::size_t k = 0; k < cells; k++) {
        lowest = std::min(lowest, measured.cells[k]);
        highest = std::max(highest, measured.cells[k]);
    }
    return cells != 0 && (highest > over || lowest < under);
}

void Pl455Model::answerSampling()
{
    AnswerRecord record;
    record.pass = pass_++;
    record.plan = hooks_.planner ? hooks_.planner(record.pass) : AnswerPlan{};
    const FaultKind kind = record.plan.fault.kind;
    if (actsAtRequest(kind)) {
        // The device goes down as it takes the request: no conversion, and
        // its answer, when due, is nothing.
        if (onRequest) {
            onRequest(record);
        }
        const std::uint64_t before = generation_;
        if (kind == FaultKind::BrownOut) {
            reset();
            sleep(false);
        } else {
            sleep(true);
        }
        scheduleAnswer(std::move(record), {}, before);
        return;
    }
    if (const std::uint32_t select = channelSelect(); select != selection_.select()) {
        selection_ = ChannelSelection(select);
    }
    const Channels measured =
        hooks_.source != nullptr ? hooks_.source->convert({conversions_++, sched_.now()}) : Channels{};
    record.samples = selection_.pick(measured);
    if (onRequest) {
        onRequest(record);
    }
    // The comparators' verdict reaches the fault output as the conversion
    // ends.
    const bool fault = inFault(measured);
    if (fault != faultAfter_) {
        faultAfter_ = fault;
        sched_.after(config_.conversionDelay, [this, fault, generation = generation_] {
            if (generation == generation_) {
                driveFault(fault);
            }
        });
    }
    // With no channel selected there is nothing to send.
    std::vector<std::uint8_t> frame = answerBuffer();
    frame.resize(record.samples.count != 0 ? sampleResponseLength(record.samples.count) : 0);
    if (record.samples.count != 0) {
        putSampleResponse(record.samples.span(), frame);
    }
    scheduleAnswer(std::move(record), std::move(frame), generation_);
}

std::vector<std::uint8_t> Pl455Model::answerBuffer() { return std::exchange(spareAnswer_, {}); }

void Pl455Model::recycle(std::vector<std::uint8_t> &&buffer)
{
    if (buffer.capacity() > spareAnswer_.capacity()) {
        spareAnswer_ = std::move(buffer);
    }
}

namespace {

// Whether an answer fault of this kind may change the answer's bytes.
bool damagesAnswer(FaultKind kind)
{
    return kind == FaultKind::NoAnswer || kind == FaultKind::Corrupt || kind == FaultKind::Drop ||
           kind == FaultKind::Truncate || kind == FaultKind::LengthCode;
}

}  // namespace

void Pl455Model::scheduleAnswer(AnswerRecord &&record, std::vector<std::uint8_t> &&frame, std::uint64_t generation)
{
    const AnswerFault &f = record.plan.fault;
    std::vector<std::uint8_t> sent = std::move(frame);
    sim::Nanos delay = config_.conversionDelay + record.plan.jitter;
    // The frame as built, kept only when the fault may damage it.
    std::vector<std::uint8_t> built;
    if (damagesAnswer(f.kind)) {
        built = sent;
    }

    switch (f.kind) {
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
        if (sent.empty()) {
            break;
        }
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
    case AnswerFault::Kind::None:
    case AnswerFault::Kind::Noise:  // sent before the answer
    // The device's own faults leave the answer as it is.
    case AnswerFault::Kind::CommandCorrupt:
    case AnswerFault::Kind::BrownOut:
    case AnswerFault::Kind::LostWake:
    case AnswerFault::Kind::StuckShutdown:
        break;
    }
    record.intact = !damagesAnswer(f.kind) || sent == built;

    sched_.after(delay, [this, record = std::move(record), sent = std::move(sent), generation]() mutable {
        // A reset or a shutdown since the request leaves nothing to send.
        record.silenced = generation != generation_;
        if (onAnswerDue) {
            onAnswerDue(record);
        }
        if (record.silenced) {
            sent.clear();
        } else if (record.plan.fault.kind == AnswerFault::Kind::Noise) {
            link_.deviceTransmit(record.plan.fault.bytes);
        }
        record.sent = std::move(sent);
        record.start = link_.deviceTransmit(record.sent);
        if (onAnswer) {
            onAnswer(record);
        }
        recycle(std::move(record.sent));
    });
}

std::unique_ptr<sim::LinkDevice> makeLinkDevice(sim::Scheduler &sched, sim::SerialLink &link,
                                                const DeviceConfig &config, DeviceHooks hooks)
{
    return std::make_unique<Pl455Model>(sched, link, config, std::move(hooks));
}

}  // namespace device
