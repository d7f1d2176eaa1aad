// SPDX-License-Identifier: Apache-2.0
#include "soak_checker.h"

#include <algorithm>

#include "rt_format.h"
#include "test_reference.h"

namespace soak {

PassChecker::PassChecker(sim::Board &board, std::uint64_t passes)
    : board_(board),
      passes_(passes),
      console_(
          board.bus().subscribe<sim::ConsoleLine>([this](const sim::ConsoleLine &e) { line(std::string(e.text)); }))
{
    armWatchdog(sim::Nanos{0});
}

void PassChecker::answerStarts(const device::AnswerRecord &r)
{
    Kind kind = r.plan.fault.kind;
    if (kind == Kind::Noise) {
        const auto &noise = r.plan.fault.bytes;
        sim::Nanos first = r.start - kByteTime * noise.size();
        for (std::size_t i = 0; i < noise.size(); i++) {
            line_.push_back({first + kByteTime * (i + 1), noise[i], true, i, r.pass, false, kind});
        }
    }
    for (std::size_t i = 0; i < r.sent.size(); i++) {
        line_.push_back({r.start + kByteTime * (i + 1), r.sent[i], false, i, r.pass, r.intact, kind});
    }
}

void PassChecker::finished(int status) const
{
    if (status != 0 || printed_ != passes_) {
        fail("the run ended with status %d after %llu of %llu passes", status, ull(printed_), ull(passes_));
    }
}

LineByte PassChecker::fromLine(sim::Nanos time, std::uint8_t byte)
{
    if (line_.empty() || line_.front().time != time || line_.front().byte != byte) {
        fail("a byte arrived at %llu ns that the device did not send then", ull(time.count()));
    }
    LineByte b = line_.front();
    line_.pop_front();
    return b;
}

// A reception whose length code fits the 39 bytes awaited and whose check
// bytes match is taken. Only a whole answer (code 35) carries samples 1-8:
// a shorter checked frame leaves the printed value as it was. A whole frame
// is, but for a check that matches by chance, one answer the device sent,
// all 39 bytes of it.
bool PassChecker::takeFrame(const std::vector<std::uint8_t> &rx, const FrameBytes &bytes)
{
    int result = test_support::frameResult(rx, kAnswerLen);
    if (result < 0) {
        tally_.checkMismatches++;
        return false;
    }
    if (static_cast<std::size_t>(result) + 3 < kAnswerLen) {
        tally_.takenShorter++;
        return false;
    }
    const LineByte &head = *bytes[0];
    bool whole = !head.noise && head.intact;
    for (std::size_t i = 0; whole && i < kAnswerLen; i++) {
        const LineByte &b = *bytes[i];
        whole = !b.noise && b.pass == head.pass && b.position == i;
    }
    std::copy_n(rx.begin(), kAnswerLen, frame_.begin());
    if (!whole) {
        // Pieces of answers or noise whose check bytes happen to match (one
        // chance in 65536 once the length code fits): no receiver can tell
        // such a frame from an answer, so the firmware must take it like one.
        tally_.checkCollisions++;
        return true;
    }
    if (head.pass == printed_) {
        (head.kind == Kind::Late ? tally_.takenLateOwn : tally_.takenOwn)++;
    } else {
        tally_.takenEarlier++;
    }
    return false;
}

std::string PassChecker::packLine(const Frame &frame)
{
    char text[64];
    rt_snprintf(text, sizeof text, "Pack Voltage= %f\n", static_cast<double>(ref::packVolts(frame.data())));
    return text;
}

void PassChecker::expectPrinted(const std::string &printedLine, const std::string &want) const
{
    if (printedLine != want) {
        std::string got = printedLine.substr(0, printedLine.size() - 1);
        fail("pass %llu printed '%s', the frames taken call for '%s'", ull(printed_), got.c_str(),
             want.substr(0, want.size() - 1).c_str());
    }
}

void PassChecker::expectCompare(const char *eventsNamed) const
{
    if (board_.rti().compare(1) != compare()) {
        fail("pass %llu: compare 1 is %u, %llu %s call for %u", ull(printed_), board_.rti().compare(1), ull(events_),
             eventsNamed, compare());
    }
}

void PassChecker::expectFlagsClear(int rxReady, int timeout) const
{
    if (rxReady != 0 || timeout != 0) {
        fail("pass %llu: the wait left UART_RX_RDY=%d RTI_TIMEOUT=%d", ull(printed_), rxReady, timeout);
    }
}

void PassChecker::line(const std::string &l)
{
    if (!bannerSeen_) {
        if (l != "Battery  Management System .\n") {
            fail("first line is '%s', not the banner", l.c_str());
        }
        bannerSeen_ = true;
        afterBanner();
        return;
    }
    if (l.rfind("Pack Voltage= ", 0) != 0) {
        fail("unexpected line after pass %llu: '%s'", ull(printed_), l.c_str());
    }
    judgePass(l);
    printed_++;
    passCounter.store(printed_, std::memory_order_relaxed);
    armWatchdog(board_.scheduler().now());
}

void PassChecker::armWatchdog(sim::Nanos from)
{
    if (watchdogSet_) {
        board_.scheduler().cancel(watchdog_);
    }
    sim::Nanos bound = kPassOverhead + test_support::waitLimit(compare());
    watchdog_ = board_.scheduler().at(from + bound, [this, bound] {
        fail("no pass line within %llu ms of virtual time after pass %llu: the loop stopped or hangs",
             ull(bound / sim::milliseconds(1)), ull(printed_));
    });
    watchdogSet_ = true;
}

}  // namespace soak
