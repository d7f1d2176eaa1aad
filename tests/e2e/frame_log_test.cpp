// SPDX-License-Identifier: Apache-2.0
// The frame log of a run: the line conditions and the 26 configuration
// frames at start, then per pass the wake pulse, the two requests and the
// device's answer, at the times the delays and the link's byte time give:
// the delays last what the target's loops last (the runners' one figure),
// and the start-up and each console line take their nominal time.
#include <map>

#include "runner/battery_monitor.h"
#include "sim_runner.h"

namespace bms_e2e {
namespace {

using ref::Bytes;

constexpr std::uint64_t kUs = 1000;
// A restart of the serial module (sciInit) takes one bit of the link.
constexpr std::uint64_t kRestart = 4 * kUs;
constexpr std::uint64_t kByteNs = 40 * kUs;

const runner::TargetDelays kDelays = runner::targetDelays();
const sim::NominalCpuTime kCpu = runner::batteryMonitor().cpu;

std::uint64_t delayMs(std::uint64_t n) { return kDelays.delayms(n).count(); }
std::uint64_t delayUs(std::uint64_t n) { return kDelays.delayus(n).count(); }

// A length as the frame log writes it: microseconds with three decimals.
std::string micros(std::uint64_t ns)
{
    std::string frac = std::to_string(ns % 1000);
    return std::to_string(ns / 1000) + "." + std::string(3 - frac.size(), '0') + frac;
}

struct ConfigWrite {
    std::uint16_t reg;
    std::uint32_t value;
    int bytes;
    std::uint8_t type;
};

// The device configuration: register, value, bytes, request type.
const ConfigWrite kConfig[26] = {
    {12, 0x40, 1, 0x10},       {107, 0x8000, 2, 0x10}, {82, 0xFFC0, 2, 0x10},    {81, 0x38, 1, 0x10},
    {10, 0, 1, 0x10},          {16, 0x10F8, 2, 0x10},  {16, 0x1020, 2, 0x10},    {16, 0x10C0, 2, 0x10},
    {82, 0xFFC0, 2, 0x70},     {81, 0x38, 1, 0x70},    {61, 0, 1, 0x70},         {62, 0xBC, 1, 0x70},
    {63, 0x44444444, 4, 0x70}, {7, 0x7B, 1, 0x70},     {15, 0x80, 1, 0x70},      {81, 0x38, 1, 0x10},
    {82, 0xFFC0, 2, 0x10},     {13, 0x08, 1, 0x10},    {3, 0x00FFFFC0, 4, 0x10}, {144, 0xD70A, 2, 0x10},
    {142, 0x8CCD, 2, 0x10},    {123, 0, 1, 0x10},      {122, 0, 1, 0x10},        {120, 0x3F, 1, 0x10},
    {122, 0x3F, 1, 0x10},      {121, 0, 1, 0x10},
};

Bytes configFrame(int n)
{
    const ConfigWrite &w = kConfig[n];
    return ref::command(0, w.reg, ref::bigEndian(w.value, w.bytes), w.type);
}

const Bytes kChannelSelect = {0x92, 0x00, 0x14, 0x00, 0x00, 0xF9, 0xD9};
const Bytes kSamplingRequest = {0x81, 0x00, 0x02, 0x01, 0xE8, 0x9C};

// A send returns once its last byte is in the transmitter, two byte times
// before the frame's end.
std::uint64_t sendReturns(std::uint64_t start, const Bytes &frame) { return start + kByteNs * (frame.size() - 2); }

class FrameLog : public SimTest {
protected:
    std::vector<LogLine> runAndParse(const std::vector<std::string> &extra, int passes)
    {
        std::vector<std::string> args{"--fast", "--passes", std::to_string(passes), "--frames", file("f.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return parseFrameLog(readFile(file("f.log")));
    }
};

TEST_F(FrameLog, StartUpIsClearResetAndTheConfigurationInTableOrder)
{
    auto log = runAndParse({}, 1);
    ASSERT_GE(log.size(), 29U);
    // Each restart of the serial module (sciInit: at power-on and ending
    // each hold) takes one bit, 4 us, and leaves the line idle.
    EXPECT_EQ(log[0].ns, kCpu.startUp.count() + kRestart);
    EXPECT_EQ(log[0].kind, "TXLOW");
    EXPECT_EQ(log[0].rest, micros(delayUs(38)));
    EXPECT_EQ(log[1].ns, kCpu.startUp.count() + kRestart + delayUs(38) + kRestart);
    EXPECT_EQ(log[1].kind, "TXLOW");
    EXPECT_EQ(log[1].rest, micros(delayUs(200)));

    // Frame 1, the wake edge, frames 2-26.
    std::size_t line = 2;
    std::uint64_t expectedStart = kCpu.startUp.count() + 3 * kRestart + delayUs(38) + delayUs(200);
    for (int n = 0; n < 26; n++, line++) {
        ASSERT_LT(line, log.size());
        Bytes frame = configFrame(n);
        EXPECT_EQ(log[line].kind, "TX") << "frame " << n + 1;
        EXPECT_EQ(log[line].rest, hex(frame)) << "frame " << n + 1;
        EXPECT_EQ(log[line].ns, expectedStart) << "frame " << n + 1;
        std::uint64_t next = log[line].ns + kByteNs * frame.size();  // back to back
        if (n == 0) {
            // 5 ms, the wake pulse (its first call only rises, 10 us in), 5 ms.
            std::uint64_t wake = sendReturns(log[line].ns, frame) + delayMs(5) + delayUs(10);
            line++;
            ASSERT_LT(line, log.size());
            EXPECT_EQ(log[line].kind, "WAKE");
            EXPECT_EQ(log[line].rest, "1");
            EXPECT_EQ(log[line].ns, wake);
            next = wake + delayMs(5);
        } else if (n == 9) {
            next = sendReturns(log[line].ns, frame) + delayMs(10);  // settling time
        }
        expectedStart = next;
    }
    // Then the first pass begins with its wake pulse, as soon as the last
    // configuration frame is in the transmitter and the banner is printed.
    ASSERT_LT(line, log.size());
    EXPECT_EQ(log[line].kind, "WAKE");
    EXPECT_EQ(log[line].rest, "0");
    EXPECT_EQ(log[line].ns, sendReturns(log[line - 1].ns, configFrame(25)) + kCpu.consoleLine.count());
}

TEST_F(FrameLog, EveryPassIsWakePulseRequestsAndAnswerAtFixedTimes)
{
    const int passes = 4;
    auto log = runAndParse({}, passes);
    const std::size_t configLines = 2 + 26 + 1;
    const std::size_t perPass = 6;
    ASSERT_EQ(log.size(), configLines + perPass * passes);
    Bytes answer = ref::sampleResponse(eightCells(ref::countForVolts(3.7)));
    std::uint64_t previousWake = 0;
    for (int p = 0; p < passes; p++) {
        const LogLine *l = &log[configLines + perPass * static_cast<std::size_t>(p)];
        SCOPED_TRACE("pass " + std::to_string(p));
        EXPECT_EQ(l[0].kind, "WAKE");
        EXPECT_EQ(l[0].rest, "0");
        EXPECT_EQ(l[1].kind, "WAKE");
        EXPECT_EQ(l[1].rest, "1");
        EXPECT_EQ(l[1].ns, l[0].ns + delayUs(10));
        EXPECT_EQ(l[2].kind, "TX");
        EXPECT_EQ(l[2].rest, hex(kChannelSelect));
        EXPECT_EQ(l[2].ns, l[1].ns + delayMs(5));
        EXPECT_EQ(l[3].kind, "TX");
        EXPECT_EQ(l[3].rest, hex(kSamplingRequest));
        EXPECT_EQ(l[3].ns, l[2].ns + kByteNs * kChannelSelect.size());
        // The device takes the request at its end: the pass's number.
        EXPECT_EQ(l[4].kind, "PASS");
        EXPECT_EQ(l[4].rest, std::to_string(p + 1));
        EXPECT_EQ(l[4].ns, l[3].ns + kByteNs * kSamplingRequest.size());
        // It answers 1 ms (its conversion) after that.
        EXPECT_EQ(l[5].kind, "RX");
        EXPECT_EQ(l[5].rest, hex(answer));
        EXPECT_EQ(l[5].ns, l[4].ns + 1000 * kUs);
        if (p > 0) {
            // The pass before ended with its answer's last byte, the wait's
            // 0 ms delay, its line and 1000 ms: 10 us + 5 ms + 520 us + 1 ms +
            // 1560 us + 0 ms + the line + 1000 ms apart.
            EXPECT_EQ(l[0].ns - previousWake, delayUs(10) + delayMs(5) + 520 * kUs + 1000 * kUs + 1560 * kUs +
                                                  delayMs(0) + kCpu.passLine.count() + delayMs(1000));
        }
        previousWake = l[0].ns;
    }
}

TEST_F(FrameLog, TimesNeverDecrease)
{
    std::string scenario = R"({"repeat": true, "passes": [{}, {"fault": "late", "delay_ms": 3},
        {"fault": "noise", "bytes": [1, 2, 3]}, {"fault": "no-answer"}]})";
    auto log = runAndParse({"--scenario", writeFile("s.json", scenario).string()}, 8);
    ASSERT_FALSE(log.empty());
    for (std::size_t i = 1; i < log.size(); i++) {
        EXPECT_LE(log[i - 1].ns, log[i].ns) << "line " << i + 1;
    }
}

// With no answer in any pass, every wait ends at its limit, which grows by
// 10 ms with every compare event: pass k waits (k + 1) * 10 ms. The wait
// starts once the request's last byte is in the transmitter.
TEST_F(FrameLog, ConsecutiveTimeoutsLengthenEachPassBy10Ms)
{
    const int passes = 12;
    RunResult r = run({"--fast", "--passes", std::to_string(passes), "--frames", file("f.log").string(), "--scenario",
                       writeFile("s.json", R"({"repeat": true, "passes": [{"fault": "no-answer"}]})").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expectedOutput(std::vector<float>(passes, 0.0F)));
    std::vector<std::uint64_t> wakes, requests, timeouts;
    std::vector<std::string> timeoutText, faultText;
    for (const LogLine &l : parseFrameLog(readFile(file("f.log")))) {
        EXPECT_NE(l.kind, "RX");
        if (l.kind == "WAKE" && l.rest == "0") {
            wakes.push_back(l.ns);
        } else if (l.kind == "TX" && l.rest == hex(kSamplingRequest)) {
            requests.push_back(l.ns);
        } else if (l.kind == "TIMEOUT") {
            timeouts.push_back(l.ns);
            timeoutText.push_back(l.rest);
        } else if (l.kind == "FAULT") {
            faultText.push_back(l.rest);
        }
    }
    ASSERT_EQ(wakes.size(), static_cast<std::size_t>(passes));
    // Every wait ends with a TIMEOUT line at its limit, counted from the
    // wait's start (the request's last byte in the transmitter), and every
    // answer not sent is a FAULT line of its own.
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(passes));
    ASSERT_EQ(timeouts.size(), static_cast<std::size_t>(passes));
    ASSERT_EQ(faultText.size(), static_cast<std::size_t>(passes));
    for (std::size_t k = 0; k < timeouts.size(); k++) {
        std::uint64_t limit = (k + 1) * 10000 * kUs;
        EXPECT_EQ(timeouts[k], requests[k] + kByteNs * (kSamplingRequest.size() - 2) + limit) << "pass " << k;
        EXPECT_EQ(timeoutText[k],
                  "pass=" + std::to_string(k + 1) + " limit_us=" + std::to_string(limit / kUs) + ".000");
        EXPECT_EQ(faultText[k], "pass=" + std::to_string(k + 1) + " no-answer");
    }
    for (std::size_t k = 0; k + 1 < wakes.size(); k++) {
        std::uint64_t limit = (k + 1) * 10000 * kUs;
        std::uint64_t expected = delayUs(10) + delayMs(5) + kByteNs * kChannelSelect.size() +
                                 kByteNs * (kSamplingRequest.size() - 2) + limit + kCpu.passLine.count() +
                                 delayMs(1000);
        EXPECT_EQ(wakes[k + 1] - wakes[k], expected) << "pass " << k;
    }
}

// The fault of each pass of the example stands on the transmission it
// changed: the answer itself, the noise before it, or a line of its own
// at the time an answer not sent was due. Answers without a fault carry no
// note, and a late answer's note names the pass that asked for it.
TEST_F(FrameLog, FaultsStandOnTheTransmissionsTheyChanged)
{
    auto log = runAndParse({"--scenario", std::string(BMS_EXAMPLES_DIR) + "/faults.json"}, 12);
    struct Expected {
        int pass;
        const char *kind;  // the line the note is on
        const char *note;
        std::size_t bytes;  // on an RX line: how many were sent
    };
    const Expected expected[] = {
        {2, "FAULT", "pass=2 no-answer", 0},
        {4, "RX", "FAULT pass=4 corrupt position=5 mask=0x01", 39},
        {5, "RX", "FAULT pass=5 drop position=20", 38},
        {6, "RX", "FAULT pass=6 truncate length=30", 30},
        {7, "RX", "FAULT pass=7 noise bytes=3", 3},
        {8, "RX", "FAULT pass=8 late delay_us=40000.000", 39},
        {9, "RX", "FAULT pass=9 length-code value=34 fix_check=false", 39},
        {11, "RX", "FAULT pass=11 length-code value=3 fix_check=true", 39},
    };
    std::vector<const LogLine *> notes;
    std::map<int, std::uint64_t> passAt;
    for (const LogLine &l : log) {
        if (l.kind == "PASS") {
            passAt[std::stoi(l.rest)] = l.ns;
        }
        if (l.rest.find("FAULT") != std::string::npos || l.kind == "FAULT") {
            notes.push_back(&l);
        }
    }
    ASSERT_EQ(passAt.size(), 12U);
    ASSERT_EQ(notes.size(), std::size(expected));
    for (std::size_t i = 0; i < notes.size(); i++) {
        const Expected &e = expected[i];
        const LogLine &l = *notes[i];
        SCOPED_TRACE("pass " + std::to_string(e.pass));
        EXPECT_EQ(l.kind, e.kind);
        // After the pass's request, before the next one.
        EXPECT_GT(l.ns, passAt[e.pass]);
        if (passAt.count(e.pass + 1) > 0) {
            EXPECT_LT(l.ns, passAt[e.pass + 1]);
        }
        if (l.kind == "FAULT") {
            EXPECT_EQ(l.rest, e.note);
            EXPECT_EQ(l.ns, passAt[e.pass] + 1000 * kUs);  // when the answer was due
            continue;
        }
        std::size_t at = l.rest.find(" FAULT");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(l.rest.substr(at + 1), e.note);
        EXPECT_EQ(at, e.bytes * 3 - 1);  // the bytes before it, "XX " each
    }
}

}  // namespace
}  // namespace bms_e2e
