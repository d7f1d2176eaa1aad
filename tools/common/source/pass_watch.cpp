// SPDX-License-Identifier: Apache-2.0
#include "runner/pass_watch.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "device/pl455_protocol.h"
#include "sim/frame_log.h"
#include "sim/output_file.h"

namespace runner {

namespace {

void appendDecimal(std::string &s, std::uint64_t value)
{
    char digits[sim::OutputFile::kMaxDecimal];
    s.append(digits, sim::OutputFile::decimal(digits, value));
}

}  // namespace

std::string_view outcomeName(WaitOutcome outcome)
{
    switch (outcome) {
    case WaitOutcome::Taken:
        return "taken";
    case WaitOutcome::Timeout:
        return "timeout";
    case WaitOutcome::Mismatch:
        return "mismatch";
    case WaitOutcome::Refused:
        return "refused";
    case WaitOutcome::Short:
        return "short";
    }
    return "?";
}

WaitOutcome judgeReception(std::span<const std::uint8_t> received)
{
    if (received.empty()) {
        return WaitOutcome::Refused;
    }
    std::size_t code = received[0];
    if (code + 4 > received.size()) {
        return WaitOutcome::Refused;
    }
    auto sent = static_cast<std::uint16_t>(received[code + 2] | (received[code + 3] << 8));
    if (device::crc16(received.first(code + 2)) != sent) {
        return WaitOutcome::Mismatch;
    }
    return code + 4 == received.size() ? WaitOutcome::Taken : WaitOutcome::Short;
}

std::string describeFault(const device::AnswerFault &f)
{
    using Kind = device::FaultKind;
    std::string s(device::faultName(f.kind));
    char buf[64];
    switch (f.kind) {
    case Kind::None:
    case Kind::NoAnswer:
        break;
    case Kind::Corrupt:
        std::snprintf(buf, sizeof buf, " position=%zu mask=0x%02X", f.position, unsigned{f.mask});
        s += buf;
        break;
    case Kind::Drop:
        s += " position=" + std::to_string(f.position);
        break;
    case Kind::Truncate:
        s += " length=" + std::to_string(f.length);
        break;
    case Kind::Late:
        s += " delay_us=" + sim::formatMicros(f.delay);
        break;
    case Kind::Noise:
        s += " bytes=" + std::to_string(f.bytes.size());
        break;
    case Kind::LengthCode:
        s += " value=" + std::to_string(f.value) + (f.fixCheck ? " fix_check=true" : " fix_check=false");
        break;
    case Kind::CommandCorrupt:
        std::snprintf(buf, sizeof buf, " frame=%zu position=%zu mask=0x%02X", f.frame, f.position, unsigned{f.mask});
        s += buf;
        break;
    case Kind::LostWake:
        s += " wake=" + std::to_string(f.wake);
        break;
    case Kind::BrownOut:
    case Kind::StuckShutdown:
        break;
    }
    return s;
}

PassWatch::PassWatch(sim::Board &board, std::function<void(const PassRecord &)> onPass, bool notes)
    : board_(board),
      onPass_(std::move(onPass)),
      notes_(notes)
{
    sim::EventBus &bus = board.bus();
    subscriptions_.push_back(
        bus.subscribe<sim::CounterStarted>([this](const sim::CounterStarted &e) { counterStarted(e.time); }));
    subscriptions_.push_back(bus.subscribe<sim::FlagChanged>([this](const sim::FlagChanged &e) { flagChanged(e); }));
    subscriptions_.push_back(
        bus.subscribe<sim::ReceptionArmed>([this](const sim::ReceptionArmed &e) { receptionArmed(e); }));
    if (onPass_) {
        subscriptions_.push_back(
            bus.subscribe<sim::Transmission>([this](const sim::Transmission &e) { transmission(e.bytes.size()); }));
        subscriptions_.push_back(
            bus.subscribe<sim::ByteReceived>([this](const sim::ByteReceived &e) { byteReceived(e.byte); }));
        subscriptions_.push_back(
            bus.subscribe<sim::ConsoleLine>([this](const sim::ConsoleLine &e) { lastLine_.assign(e.text); }));
    }
    subscriptions_.push_back(bus.subscribe<sim::PassEnded>([this](const sim::PassEnded &e) { passEnded(e); }));
}

sim::Nanos PassWatch::tick() const
{
    const sim::RtiModel &rti = board_.rti();
    return (std::uint64_t{rti.cpuc()} + 1) * sim::RtiModel::kClockPeriod;
}

sim::Nanos PassWatch::limitInForce() const { return std::uint64_t{board_.rti().compare(kWaitCompare)} * tick(); }

void PassWatch::transmission(std::size_t length)
{
    if (length != 0) {
        incoming_.push_back({answering_, length});
    }
}

void PassWatch::byteReceived(std::uint8_t byte)
{
    std::uint64_t pass = 0;
    if (!incoming_.empty()) {
        pass = incoming_.front().pass;
        if (--incoming_.front().left == 0) {
            incoming_.pop_front();
        }
    }
    recent_[recentNext_] = {byte, pass};
    if (++recentNext_ == recent_.size()) {
        recentNext_ = 0;
    }
    if (recentCount_ < recent_.size()) {
        recentCount_++;
    }
}

PassWatch::Wait PassWatch::newWait(sim::Nanos start)
{
    Wait w;
    w.pass = board_.passesPrinted() + 1;
    w.start = start;
    w.limit = limitInForce();
    // A time-limit flag still set from before ends it at its first test.
    if (level_[kTimeLimitFlag] != 0) {
        w.limitRise = start;
        w.firstRise = kTimeLimitFlag;
        if (notes_) {
            w.placeHeld = true;
            board_.bus().publish(sim::LogPlaceHeld{start});
        }
    }
    return w;
}

void PassWatch::counterStarted(sim::Nanos time)
{
    // A later wait in the pass whose wait the device's request marked is
    // none of that pass's.
    if (wait_ && wait_->bound) {
        return;
    }
    if (wait_ && wait_->placeHeld) {
        board_.bus().publish(sim::LogPlaceReleased{});
    }
    // The wait began when the counter was started from zero.
    wait_ = newWait(time - std::min<sim::Nanos>(time, std::uint64_t{board_.rti().frc()} * tick()));
}

void PassWatch::flagChanged(const sim::FlagChanged &e)
{
    if (e.flag >= level_.size()) {
        return;
    }
    int before = level_[e.flag];
    level_[e.flag] = e.value;
    if (e.value == 0) {
        // The program clears a flag after it has seen it: the exit it took.
        if (before != 0 && wait_ && !wait_->exit) {
            decide(e.flag == kReceptionFlag ? Exit::Completion : Exit::Timeout);
        }
        return;
    }
    if (before != 0) {
        return;
    }
    if (e.flag == kReceptionFlag) {
        // The reception completed with the byte just received: the bytes it
        // holds are the last ones the receiver got.
        atReceptionCount_ = recentCount_;
        if (recentCount_ < recent_.size()) {
            std::copy_n(recent_.begin(), recentCount_, atReception_.begin());
        } else {
            // Full: the oldest byte is the next to be overwritten.
            auto oldest = recent_.begin() + static_cast<std::ptrdiff_t>(recentNext_);
            std::copy(recent_.begin(), oldest, std::copy(oldest, recent_.end(), atReception_.begin()));
        }
    }
    if (!wait_ || wait_->exit) {
        return;
    }
    Wait &w = *wait_;
    std::optional<sim::Nanos> &rise = e.flag == kReceptionFlag ? w.receptionRise : w.limitRise;
    if (rise) {
        return;
    }
    rise = e.time;
    if (!w.firstRise) {
        w.firstRise = e.flag;
    }
    if (e.flag == kTimeLimitFlag && notes_) {
        // Whether this compare event ended the wait shows when the program
        // takes its exit; the note's place is kept meanwhile.
        w.placeHeld = true;
        board_.bus().publish(sim::LogPlaceHeld{e.time});
    }
}

void PassWatch::receptionArmed(const sim::ReceptionArmed &e)
{
    // A reception withdrawn while the wait runs: its timeout's exit.
    if (e.length == 0 && wait_ && !wait_->exit) {
        decide(Exit::Timeout);
    }
}

void PassWatch::decide(Exit exit)
{
    Wait &w = *wait_;
    w.exit = exit;
    if (exit == Exit::Timeout) {
        w.outcome = WaitOutcome::Timeout;
        w.end = w.limitRise.value_or(board_.scheduler().now());
        if (notes_) {
            std::string text = "TIMEOUT pass=" + std::to_string(w.pass) + " limit_us=" + sim::formatMicros(w.limit);
            board_.bus().publish(sim::LogNote{w.end, text, false, w.placeHeld});
        }
    } else {
        if (w.placeHeld) {
            board_.bus().publish(sim::LogPlaceReleased{});
        }
        w.end = w.receptionRise.value_or(w.start);
        if (onPass_) {
            // The bytes of this wait's reception; a reception flag that
            // rose before the wait began leaves it none.
            std::span<const Received> taken(atReception_.data(), w.receptionRise ? atReceptionCount_ : 0);
            std::array<std::uint8_t, kAwaitedAnswerLength> bytes{};
            for (std::size_t i = 0; i < taken.size(); i++) {
                bytes[i] = taken[i].byte;
            }
            w.outcome = judgeReception(std::span<const std::uint8_t>(bytes.data(), taken.size()));
            if (!taken.empty() && taken[0].pass != 0) {
                w.answerPass = taken[0].pass;
                w.oneAnswer = std::all_of(taken.begin(), taken.end(),
                                          [&taken](const Received &r) { return r.pass == taken[0].pass; });
            }
        }
    }
    w.placeHeld = false;
}

void PassWatch::requestTaken(const device::AnswerRecord &record)
{
    const std::uint64_t devicePass = record.pass;
    const device::AnswerPlan &plan = record.plan;
    sim::Nanos now = board_.scheduler().now();
    std::uint64_t pass = board_.passesPrinted() + 1;
    auto known = std::find_if(passOfRequest_.begin(), passOfRequest_.end(),
                              [devicePass](const auto &entry) { return entry.first == devicePass; });
    if (known != passOfRequest_.end()) {
        known->second = pass;
    } else {
        passOfRequest_.emplace_back(devicePass, pass);
    }
    if (onPass_) {
        current_.request = now;
        current_.plan = plan;
        current_.samples = record.samples;
    }
    if (notes_) {
        noteText_.assign("PASS ");
        appendDecimal(noteText_, pass);
        board_.bus().publish(sim::LogNote{now, noteText_, false});
        if (device::actsAtRequest(plan.fault.kind)) {
            // The device goes down as it takes the request.
            std::string text = "FAULT pass=" + std::to_string(pass) + " " + describeFault(plan.fault);
            board_.bus().publish(sim::LogNote{now, text, false});
        }
    }

    const sim::RtiModel &rti = board_.rti();
    if (!wait_ || wait_->bound) {
        // No counter start seen for it: the wait is taken to begin now.
        if (wait_ && wait_->placeHeld) {
            board_.bus().publish(sim::LogPlaceReleased{});
        }
        wait_ = newWait(now);
    } else if (rti.running()) {
        // Where the counter stands, counted from zero, and the limit it
        // runs to.
        wait_->start = now - std::min<sim::Nanos>(now, std::uint64_t{rti.frc()} * tick());
        wait_->limit = limitInForce();
    }
    wait_->bound = true;
}

void PassWatch::answerDue(const device::AnswerRecord &record)
{
    auto it = std::find_if(passOfRequest_.begin(), passOfRequest_.end(),
                           [&record](const auto &entry) { return entry.first == record.pass; });
    std::uint64_t pass = it != passOfRequest_.end() ? it->second : record.pass + 1;
    if (it != passOfRequest_.end()) {
        passOfRequest_.erase(it);
    }
    answering_ = pass;
    const device::AnswerFault &f = record.plan.fault;
    // The device's own faults have their notes where they act.
    if (!notes_ || f.kind == device::FaultKind::None || !device::isAnswerFault(f.kind)) {
        return;
    }
    std::string text = "FAULT pass=" + std::to_string(pass) + " " + describeFault(f);
    // An answer that is not sent changes no transmission: its note stands
    // at the time it was due. Noise goes out before an answer, unless the
    // device was reset or shut down since the request.
    bool sent = !record.silenced && (f.kind == device::FaultKind::Noise ||
                                     (record.samples.count != 0 && f.kind != device::FaultKind::NoAnswer));
    board_.bus().publish(sim::LogNote{board_.scheduler().now(), text, sent});
}

void PassWatch::answerSent() { answering_ = 0; }

void PassWatch::deviceFault(std::uint64_t pass, const device::AnswerFault &fault)
{
    if (onPass_ && pass == board_.passesPrinted() + 1) {
        current_.beforeRequest = fault.kind;
    }
    if (notes_) {
        std::string text = "FAULT pass=" + std::to_string(pass) + " " + describeFault(fault);
        board_.bus().publish(sim::LogNote{board_.scheduler().now(), text, false});
    }
}

void PassWatch::passEnded(const sim::PassEnded &e)
{
    if (wait_ && !wait_->exit && wait_->firstRise) {
        // No exit seen: the first flag to rise stands for it (a place held
        // for a note came with the time-limit flag's rise, so none is left).
        decide(*wait_->firstRise == kReceptionFlag ? Exit::Completion : Exit::Timeout);
    }
    std::optional<Wait> w = wait_;
    wait_.reset();
    if (!onPass_) {
        return;
    }
    PassRecord r = std::move(current_);
    current_ = PassRecord{};
    r.pass = e.count;
    const std::string &prefix = board_.application().passLinePrefix;
    std::string_view line = lastLine_;
    if (line.rfind(prefix, 0) == 0) {
        line.remove_prefix(prefix.size());
    }
    while (!line.empty() && (line.front() == '=' || line.front() == ' ' || line.front() == ':')) {
        line.remove_prefix(1);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    r.value = std::string(line);
    r.faultLine = board_.portA().level(sim::kFaultPin);
    // The pass's wait: the one of its request, or, when the device took
    // none, the last one the pass began.
    if (w) {
        r.limit = w->limit;
        if (w->exit) {
            r.outcome = w->outcome;
            r.wait = w->end - std::min(w->end, w->start);
            r.answerPass = w->answerPass;
            r.fresh = w->outcome == WaitOutcome::Taken && w->oneAnswer && w->answerPass == r.pass;
        }
    }
    onPass_(r);
}

}  // namespace runner
