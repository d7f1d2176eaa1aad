#include "runner/pass_watch.h"

#include <algorithm>
#include <cstdio>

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
    }
    return s;
}

PassWatch::PassWatch(sim::Board &board, std::function<void(const PassRecord &)> onPass, bool notes)
    : board_(board),
      onPass_(std::move(onPass)),
      notes_(notes)
{
    sim::EventBus &bus = board.bus();
    subscriptions_.push_back(bus.subscribe<sim::FlagChanged>([this](const sim::FlagChanged &e) { flagChanged(e); }));
    if (onPass_) {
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
    return (sim::Nanos{rti.cpuc()} + 1) * sim::RtiModel::kClockPeriod;
}

sim::Nanos PassWatch::limitInForce() const { return sim::Nanos{board_.rti().compare(kWaitCompare)} * tick(); }

void PassWatch::byteReceived(std::uint8_t byte)
{
    recent_[recentNext_] = byte;
    if (++recentNext_ == recent_.size()) {
        recentNext_ = 0;
    }
    if (recentCount_ < recent_.size()) {
        recentCount_++;
    }
}

void PassWatch::flagChanged(const sim::FlagChanged &e)
{
    if (e.flag >= level_.size()) {
        return;
    }
    bool rise = e.value != 0 && level_[e.flag] == 0;
    level_[e.flag] = e.value;
    if (!rise) {
        return;
    }
    lastRise_[e.flag] = e.time;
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
    if (wait_ && !wait_->ended) {
        endWait(e.flag, e.time, std::span<const std::uint8_t>(atReception_.data(), atReceptionCount_));
    }
}

void PassWatch::requestTaken(std::uint64_t devicePass, const device::AnswerPlan &plan)
{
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
    }
    if (notes_) {
        noteText_.assign("PASS ");
        appendDecimal(noteText_, pass);
        board_.bus().publish(sim::LogNote{now, noteText_, false});
    }

    // The wait began when the counter was started from zero.
    const sim::RtiModel &rti = board_.rti();
    Wait w;
    w.start = rti.running() ? now - std::min<sim::Nanos>(now, sim::Nanos{rti.frc()} * tick()) : now;
    w.limit = limitInForce();
    wait_ = w;
    // A flag that rose since then has ended it already; a time-limit flag
    // still set from before ends it at once.
    auto since = [&w](const std::optional<sim::Nanos> &t) { return t && *t >= w.start; };
    if (level_[kReceptionFlag] != 0 && since(lastRise_[kReceptionFlag])) {
        endWait(kReceptionFlag, *lastRise_[kReceptionFlag],
                std::span<const std::uint8_t>(atReception_.data(), atReceptionCount_));
    } else if (level_[kTimeLimitFlag] != 0) {
        endWait(kTimeLimitFlag, since(lastRise_[kTimeLimitFlag]) ? *lastRise_[kTimeLimitFlag] : w.start, {});
    }
}

void PassWatch::endWait(std::size_t flag, sim::Nanos when, std::span<const std::uint8_t> received)
{
    wait_->ended = true;
    current_.wait = when - wait_->start;
    current_.limit = wait_->limit;
    if (flag == kTimeLimitFlag) {
        current_.outcome = WaitOutcome::Timeout;
        if (notes_) {
            std::string text = "TIMEOUT pass=" + std::to_string(board_.passesPrinted() + 1) +
                               " limit_us=" + sim::formatMicros(wait_->limit);
            board_.bus().publish(sim::LogNote{when, text, false});
        }
    } else if (onPass_) {
        current_.outcome = judgeReception(received);
    }
}

void PassWatch::answerDue(const device::AnswerRecord &record)
{
    auto it = std::find_if(passOfRequest_.begin(), passOfRequest_.end(),
                           [&record](const auto &entry) { return entry.first == record.pass; });
    std::uint64_t pass = it != passOfRequest_.end() ? it->second : record.pass + 1;
    if (it != passOfRequest_.end()) {
        passOfRequest_.erase(it);
    }
    const device::AnswerFault &f = record.plan.fault;
    if (!notes_ || f.kind == device::FaultKind::None) {
        return;
    }
    std::string text = "FAULT pass=" + std::to_string(pass) + " " + describeFault(f);
    // An answer that is not sent changes no transmission: its note stands
    // at the time it was due.
    bool sent = f.kind != device::FaultKind::NoAnswer;
    board_.bus().publish(sim::LogNote{board_.scheduler().now(), text, sent});
}

void PassWatch::passEnded(const sim::PassEnded &e)
{
    if (!onPass_) {
        wait_.reset();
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
    if (wait_ && !wait_->ended) {
        r.limit = wait_->limit;  // a wait that no flag ended (none seen)
    }
    r.fresh = r.outcome == WaitOutcome::Taken;
    wait_.reset();
    onPass_(r);
}

}  // namespace runner
