// SPDX-License-Identifier: Apache-2.0
// Cross-check of a runner's run report against the run's own records: one
// run of bms-sim or bms-emu with random faults, its standard output, frame
// log, waveform, report, summary and strict exit status, each judged by
// itself and against the others.
//
//   bms-report-check --board sim|emu --work DIR --passes N --seed S
//                    [--faults RATE[::KIND,...]] [--conversion-us C] [--keep] -- RUNNER [IMAGE]
//
// (--faults as the runners take it, without the seed: default 0.4, every
// kind.)
//
// The device answers with samples that differ from pass to pass (a scenario
// written into DIR: sample 1 grows by one count a pass, samples 9 and 10
// carry the pass number), so that every answer on the line names its pass
// and every pack voltage is one pass's alone. Cell 1 lies below the
// configuration's under-voltage threshold: every conversion of the
// configured device is in fault. Nothing here uses what the tools work
// out; from the records alone the check decides, pass by pass:
//  - which pass each transmission in the frame log answers: an answer as
//    the device sends it, or the fault its FAULT note names applied to that
//    pass's answer, byte for byte (noise: the noise, then the pass's answer
//    right after it);
//  - when the wait's reception completed (the rise of UART_RX_RDY in the
//    waveform) and so which 39 bytes it took, and whether their first came
//    after the wait was armed and none was skipped (all 39 arrived inside
//    the wait); how many compare events came (rises of RTI_TIMEOUT), and
//    so each wait's limit;
//  - the exit the wait took: a timeout without a completion, a completion
//    without a compare event; with both in one wait (the completion racing
//    the limit) the pass line decides when the frame is a whole answer (its
//    value or the last one again); otherwise the race is undecided and the
//    report may name either. On the virtual microcontroller the CPU takes
//    no time: both come only in one instant, where the frame is taken;
//  - the value the firmware had to print (the pack voltage of the whole
//    answer it took, computed as the firmware must, or the last value
//    again), the report's row (outcome, fresh, answer_pass, fault, the
//    samples, request time, limit, wait and fault line), the frame log's
//    TIMEOUT notes, the summary's counts and the strict exit status;
//  - the faults of the device itself (named with --faults): a request the
//    device did not take (a damaged frame, the device asleep) has no PASS
//    note and no samples; once a brown-out or a stuck shutdown has reset
//    the device, its answers carry no samples. The fault line rises as the
//    first conversion ends and falls at that reset, and nowhere else.
// Every disagreement is a line on stderr (the first 20 in full) and exit
// status 1; otherwise one line of what the run came to on stdout.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_reference.h"
#include "test_support/child_process.h"
#include "test_support/files.h"
#include "test_support/frame_log_lines.h"
#include "test_support/report_rows.h"

namespace {

namespace fs = std::filesystem;
// Times as the records print them, in whole nanoseconds: plain numbers
// read from text, kept apart from the runners' own time type as everything
// else here is kept apart from the runners' code.
using Nanos = std::uint64_t;
using Samples = std::array<std::uint16_t, 18>;

constexpr std::size_t kAnswerLen = 39;
constexpr Nanos kByteTime = 40000;  // 10 bits at 250000 baud
constexpr Nanos kLimitStep = 10'000'000;
// The request frame of every pass, and where the firmware arms its wait:
// once the sixth byte is in the transmitter, as the fifth starts (the CPU
// takes a few microseconds more on the emulated board).
const ref::Bytes kRequest = {0x81, 0x00, 0x02, 0x01, 0xE8, 0x9C};
constexpr Nanos kArmAfterRequest = 4 * kByteTime;
// The waveform's unit: its times are rounded to it.
constexpr Nanos kVcdTick = 100;
// Answers are due within about 5 s of their request (late ones): this many
// last passes may end the run before theirs.
constexpr std::uint64_t kUndueAtEnd = 8;

struct Board {
    bool cpuTakesTime;  // the emulated board: interrupts and code take cycles
    Nanos armSlack;     // how long after kArmAfterRequest the counter may start
    Nanos flagLatency;  // from a byte's or the limit's instant to its flag
};

struct Options {
    Board board{};
    fs::path work;
    std::uint64_t passes = 0;
    std::uint64_t seed = 1;
    std::string rate = "0.4";
    std::string kinds;  // ":KIND,..." or empty
    std::optional<std::string> conversionUs;
    bool keep = false;
    std::vector<std::string> runner;
};

class Findings {
public:
    void add(const std::string &what)
    {
        if (count_++ < kShown) {
            std::fprintf(stderr, "report-check: %s\n", what.c_str());
        }
    }
    std::uint64_t count() const { return count_; }

private:
    static constexpr std::uint64_t kShown = 20;
    std::uint64_t count_ = 0;
};

Findings g_findings;

template <class... Parts> std::string cat(const Parts &...parts)
{
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// Microseconds with three decimals, as the tools write times.
std::string micros(Nanos t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(t / 1000),
                  static_cast<unsigned long long>(t % 1000));
    return text;
}

// The samples of pass p's answer.
Samples samplesOf(std::uint64_t pass)
{
    Samples s{};
    s[0] = static_cast<std::uint16_t>(10000 + pass);
    for (std::size_t i = 1; i < 8; i++) {
        s[i] = static_cast<std::uint16_t>(0x9000 + 0x111 * i);
    }
    s[8] = static_cast<std::uint16_t>(pass & 0xFFFF);
    s[9] = static_cast<std::uint16_t>(pass >> 16);
    return s;
}

ref::Bytes answerOf(std::uint64_t pass) { return ref::sampleResponse(samplesOf(pass)); }

// The pass an answer names in its samples 9 and 10.
std::optional<std::uint64_t> passNamed(const ref::Bytes &bytes)
{
    if (bytes.size() < 21) {
        return std::nullopt;
    }
    std::uint64_t low = (std::uint64_t{bytes[17]} << 8) | bytes[18];
    std::uint64_t high = (std::uint64_t{bytes[19]} << 8) | bytes[20];
    return (high << 16) | low;
}

std::string valueOf(const std::uint8_t *frame) { return ref::fixed(static_cast<double>(ref::packVolts(frame)), 6); }

void writeScenario(const fs::path &path, std::uint64_t passes)
{
    std::ofstream out(path);
    out << "{\"passes\": [";
    for (std::uint64_t p = 1; p <= passes; p++) {
        Samples s = samplesOf(p);
        out << (p == 1 ? "" : ",\n") << "{\"counts\": [";
        for (std::size_t i = 0; i < 10; i++) {
            out << (i == 0 ? "" : ", ") << s[i];
        }
        out << "]}";
    }
    out << "]}\n";
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// "key=value" among words, from index from on.
std::string field(const std::vector<std::string> &w, std::size_t from, const std::string &key)
{
    for (std::size_t i = from; i < w.size(); i++) {
        if (w[i].rfind(key + "=", 0) == 0) {
            return w[i].substr(key.size() + 1);
        }
    }
    return "";
}

// One FAULT note: "FAULT pass=N kind k=v ...".
struct FaultNote {
    std::uint64_t pass = 0;
    std::string kind;
    std::vector<std::string> words;
};

std::vector<FaultNote> faultNotes(const std::vector<std::string> &w, std::size_t from)
{
    std::vector<FaultNote> notes;
    for (std::size_t i = from; i < w.size(); i++) {
        if (w[i] != "FAULT" || i + 2 >= w.size()) {
            continue;
        }
        FaultNote n;
        n.pass = std::stoull(field(w, i + 1, "pass"));
        n.kind = w[i + 2];
        std::size_t end = i + 3;
        while (end < w.size() && w[end] != "FAULT") {
            end++;
        }
        n.words.assign(w.begin() + static_cast<std::ptrdiff_t>(i + 3), w.begin() + static_cast<std::ptrdiff_t>(end));
        notes.push_back(n);
    }
    return notes;
}

// The bytes a faulted answer leaves the device with; nullopt for noise,
// whose bytes the note does not give.
std::optional<ref::Bytes> faulted(std::uint64_t pass, const FaultNote &n)
{
    ref::Bytes b = answerOf(pass);
    auto num = [&n](const std::string &key) { return std::stoull(field(n.words, 0, key), nullptr, 0); };
    if (n.kind == "corrupt") {
        b.at(num("position")) ^= static_cast<std::uint8_t>(num("mask"));
    } else if (n.kind == "drop") {
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(num("position")));
    } else if (n.kind == "truncate") {
        b.resize(std::min<std::size_t>(b.size(), num("length")));
    } else if (n.kind == "length-code") {
        std::size_t code = num("value");
        b[0] = static_cast<std::uint8_t>(code);
        if (field(n.words, 0, "fix_check") == "true" && code + 4 <= b.size()) {
            std::uint16_t c = ref::crc16(b.data(), code + 2);
            b[code + 2] = static_cast<std::uint8_t>(c & 0xFF);
            b[code + 3] = static_cast<std::uint8_t>(c >> 8);
        }
    } else if (n.kind == "noise") {
        return std::nullopt;
    } else if (n.kind != "late") {
        g_findings.add("a FAULT note of kind '" + n.kind + "' on a transmission");
    }
    return b;
}

struct Arrival {
    Nanos time;
    std::uint8_t byte;
    std::uint64_t pass;  // whose answer it was part of
};

struct FrameLog {
    std::vector<Nanos> requestTx;                                    // the request frames, in order
    std::map<std::uint64_t, Nanos> passNote;                         // PASS N
    std::map<std::uint64_t, std::string> fault;                      // pass -> kind
    std::map<std::uint64_t, std::pair<Nanos, std::string>> timeout;  // pass -> time, limit_us
    std::map<std::uint64_t, bool> answered;                          // an answer of the pass was sent
    std::vector<Arrival> stream;
    std::vector<std::pair<Nanos, bool>> faultLine;  // the fault line's edges
    std::optional<Nanos> reset;                     // the first brown-out or stuck shutdown
};

// The faults of the device itself, whose notes stand on lines of their own.
bool deviceFault(const std::string &kind)
{
    return kind == "command-corrupt" || kind == "lost-wake" || kind == "brown-out" || kind == "stuck-shutdown";
}

FrameLog readFrameLog(const fs::path &path)
{
    FrameLog log;
    std::optional<std::pair<std::uint64_t, Nanos>> noiseThen;  // the answer due right after noise
    for (const test_support::LogLine &l : test_support::parseFrameLog(test_support::readFile(path))) {
        std::vector<std::string> w = words(l.rest);
        if (l.kind == "TX") {
            ref::Bytes b;
            for (const std::string &h : w) {
                b.push_back(static_cast<std::uint8_t>(std::stoul(h, nullptr, 16)));
            }
            if (b == kRequest) {
                log.requestTx.push_back(l.ns);
            }
        } else if (l.kind == "PASS") {
            log.passNote[std::stoull(w.at(0))] = l.ns;
        } else if (l.kind == "TIMEOUT") {
            std::uint64_t pass = std::stoull(field(w, 0, "pass"));
            if (log.timeout.count(pass) != 0) {
                g_findings.add(cat("two TIMEOUT notes for pass ", pass));
            }
            log.timeout[pass] = {l.ns, field(w, 0, "limit_us")};
        } else if (l.kind == "FAULT") {
            std::vector<std::string> all{"FAULT"};
            all.insert(all.end(), w.begin(), w.end());
            for (const FaultNote &n : faultNotes(all, 0)) {
                log.fault[n.pass] = n.kind;
                if ((n.kind == "brown-out" || n.kind == "stuck-shutdown") && !log.reset) {
                    log.reset = l.ns;
                }
                // After a reset the device's answers carry nothing: their
                // notes stand where they were due.
                if (n.kind != "no-answer" && !(n.kind == "truncate" && field(n.words, 0, "length") == "0") &&
                    !deviceFault(n.kind) && !log.reset) {
                    g_findings.add(cat("pass ", n.pass, ": a FAULT note of its own line for a sent answer"));
                }
            }
        } else if (l.kind == "FAULTLINE") {
            log.faultLine.emplace_back(l.ns, w.at(0) == "1");
        } else if (l.kind == "RX") {
            ref::Bytes b;
            std::size_t i = 0;
            for (; i < w.size() && w[i] != "FAULT"; i++) {
                b.push_back(static_cast<std::uint8_t>(std::stoul(w[i], nullptr, 16)));
            }
            std::optional<std::uint64_t> pass;
            bool noise = false;
            for (const FaultNote &n : faultNotes(w, i)) {
                log.fault[n.pass] = n.kind;
                // An answer cut to nothing puts nothing on the line: its note
                // goes with the next transmission, which is another's.
                if (n.kind == "truncate" && field(n.words, 0, "length") == "0") {
                    continue;
                }
                if (pass) {
                    g_findings.add(cat("RX at ", micros(l.ns), " carries two faults"));
                }
                pass = n.pass;
                std::optional<ref::Bytes> want = faulted(n.pass, n);
                if (want && *want != b) {
                    g_findings.add(cat("RX at ", micros(l.ns), " is not pass ", n.pass, "'s answer with its ", n.kind));
                }
                if (n.kind == "noise") {
                    if (field(n.words, 0, "bytes") != std::to_string(b.size())) {
                        g_findings.add(cat("RX at ", micros(l.ns), ": noise of another length than its note"));
                    }
                    noiseThen = {{n.pass, l.ns + kByteTime * b.size()}};
                    noise = true;
                }
            }
            if (!pass) {
                pass = passNamed(b);
                if (!pass || answerOf(*pass) != b) {
                    g_findings.add(cat("RX at ", micros(l.ns), " is no pass's answer"));
                    pass = 0;
                }
                if (noiseThen) {
                    if (noiseThen->first != *pass || noiseThen->second != l.ns) {
                        g_findings.add(cat("RX at ", micros(l.ns), " does not follow its noise"));
                    }
                    noiseThen.reset();
                }
            } else if (noiseThen && !noise) {
                g_findings.add(cat("noise of pass ", noiseThen->first, " without its answer after it"));
                noiseThen.reset();
            }
            if (*pass != 0 && !noise) {
                if (log.answered[*pass]) {
                    g_findings.add(cat("pass ", *pass, " answered twice"));
                }
                log.answered[*pass] = true;
            }
            for (std::size_t k = 0; k < b.size(); k++) {
                log.stream.push_back({l.ns + kByteTime * (k + 1), b[k], *pass});
            }
        }
    }
    std::sort(log.stream.begin(), log.stream.end(), [](const Arrival &a, const Arrival &b) { return a.time < b.time; });
    return log;
}

// The rises of the two completion flags in the waveform, in ns.
struct Rises {
    std::vector<Nanos> reception;
    std::vector<Nanos> timeLimit;
};

Rises readWaveform(const fs::path &path)
{
    Rises r;
    std::ifstream in(path);
    std::string rx, tl, line;
    Nanos now{};
    std::map<std::string, int> level;
    while (std::getline(in, line)) {
        if (line.rfind("$var wire 1 ", 0) == 0) {
            std::vector<std::string> w = words(line);
            if (w.size() >= 5 && w[4] == "UART_RX_RDY") {
                rx = w[3];
            } else if (w.size() >= 5 && w[4] == "RTI_TIMEOUT") {
                tl = w[3];
            }
        } else if (!line.empty() && line[0] == '#') {
            now = std::stoull(line.substr(1)) * kVcdTick;
        } else if (line.size() >= 2 && (line[0] == '0' || line[0] == '1')) {
            std::string id = line.substr(1);
            int v = line[0] - '0';
            if (v == 1 && level[id] == 0) {
                if (id == rx) {
                    r.reception.push_back(now);
                } else if (id == tl) {
                    r.timeLimit.push_back(now);
                }
            }
            level[id] = v;
        }
    }
    if (rx.empty() || tl.empty()) {
        g_findings.add("the waveform shows no UART_RX_RDY or RTI_TIMEOUT");
    }
    return r;
}

std::vector<test_support::ReportRow> readReport(const fs::path &path)
{
    std::vector<std::string> names;
    std::size_t malformed = 0;
    auto rows = test_support::reportRows(test_support::readFile(path), names, malformed);
    if (names.size() < 2 || names[names.size() - 2] != "answer_pass" || names.back() != "fault_line") {
        g_findings.add("the report's last columns are not answer_pass, fault_line");
    }
    if (malformed != 0) {
        g_findings.add(cat(malformed, " report rows with another number of fields than the header"));
    }
    return rows;
}

// Rises inside [from, to).
std::vector<Nanos> within(const std::vector<Nanos> &rises, Nanos from, Nanos to)
{
    std::vector<Nanos> out;
    for (Nanos t : rises) {
        if (t >= from && t < to) {
            out.push_back(t);
        }
    }
    return out;
}

std::string verdictOf(const std::vector<std::uint8_t> &rx)
{
    std::size_t code = rx[0];
    if (code + 4 > rx.size()) {
        return "refused";
    }
    std::uint16_t sent = static_cast<std::uint16_t>(rx[code + 2] | (rx[code + 3] << 8));
    if (ref::crc16(rx.data(), code + 2) != sent) {
        return "mismatch";
    }
    return code + 4 == rx.size() ? "taken" : "short";
}

struct Counts {
    std::uint64_t fresh = 0, earlier = 0, timeouts = 0, mismatches = 0, refused = 0, shortFrames = 0;
    std::uint64_t races = 0, undecided = 0, compareEvents = 0;
    Nanos longestWait{};
};

void check(const Options &o, Counts &c)
{
    const fs::path out = o.work / "run.out", err = o.work / "run.err";
    std::vector<std::string> values;
    for (const std::string &line : test_support::splitLines(test_support::readFile(out))) {
        if (line.rfind("Pack Voltage= ", 0) == 0) {
            values.push_back(line.substr(14));
        }
    }
    if (values.size() != o.passes) {
        g_findings.add(cat(values.size(), " pass lines printed, not ", o.passes));
        return;
    }
    FrameLog log = readFrameLog(o.work / "run.frames");
    Rises rises = readWaveform(o.work / "run.vcd");
    auto rows = readReport(o.work / "run.csv");
    if (rows.size() != o.passes || log.requestTx.size() < o.passes) {
        g_findings.add(
            cat(rows.size(), " report rows and ", log.requestTx.size(), " requests for ", o.passes, " passes"));
        return;
    }
    // The fault line: up as the first conversion ends (its request's PASS
    // note and the conversion), down at the device's reset.
    const Nanos conversion = o.conversionUs ? std::stoull(*o.conversionUs) * 1000 : 1'000'000;
    std::vector<std::pair<Nanos, bool>> edges;
    if (!log.passNote.empty() && (!log.reset || log.passNote.begin()->second < *log.reset)) {
        edges.emplace_back(log.passNote.begin()->second + conversion, true);
        if (log.reset) {
            edges.emplace_back(*log.reset, false);
        }
    }
    if (log.faultLine != edges) {
        g_findings.add(cat("the fault line has ", log.faultLine.size(), " edges, not the ", edges.size(),
                           " the conversions call for"));
    }
    std::string previous = "0.000000";  // the firmware's value before any answer
    std::uint64_t events = 0;
    for (std::uint64_t p = 1; p <= o.passes; p++) {
        auto &row = rows[p - 1];
        auto disagree = [p](const std::string &what) { g_findings.add(cat("pass ", p, ": ", what)); };
        Nanos tx = log.requestTx[p - 1];
        Nanos next = p < log.requestTx.size() ? log.requestTx[p] : ~Nanos{0};
        Nanos armLow = tx + kArmAfterRequest;
        Nanos armHigh = armLow + o.board.armSlack;
        Nanos limit = kLimitStep * (events + 1);
        std::vector<Nanos> rx = within(rises.reception, tx, next);
        std::vector<Nanos> tl = within(rises.timeLimit, tx, next);
        if (rx.size() > 1 || tl.size() > 1) {
            disagree(cat(rx.size(), " completions and ", tl.size(), " compare events in one wait"));
            continue;
        }
        events += tl.size();
        c.compareEvents += tl.size();

        // What the wait took.
        std::optional<std::string> verdict;
        std::vector<std::uint8_t> taken;
        std::uint64_t firstPass = 0;
        bool oneAnswer = false;
        if (!rx.empty()) {
            auto last = std::upper_bound(log.stream.begin(), log.stream.end(), rx[0] + kVcdTick / 2,
                                         [](Nanos t, const Arrival &a) { return t < a.time; });
            auto index = static_cast<std::size_t>(last - log.stream.begin());
            if (index < kAnswerLen) {
                disagree("a completion with fewer than 39 bytes received");
                continue;
            }
            const Arrival &completing = log.stream[index - 1];
            const Arrival &first = log.stream[index - kAnswerLen];
            if (rx[0] + kVcdTick < completing.time || rx[0] > completing.time + o.board.flagLatency + kVcdTick) {
                disagree(
                    cat("UART_RX_RDY rose at ", micros(rx[0]), ", its last byte came at ", micros(completing.time)));
            }
            if (first.time < armLow || (index > kAnswerLen && log.stream[index - kAnswerLen - 1].time > armHigh)) {
                disagree(cat("the 39 bytes taken from ", micros(first.time), " are not the first after the arming at ",
                             micros(armLow)));
            }
            if (completing.time > armLow + limit + o.board.armSlack + o.board.flagLatency) {
                disagree("a completion after the limit");
            }
            for (std::size_t k = index - kAnswerLen; k < index; k++) {
                taken.push_back(log.stream[k].byte);
            }
            verdict = verdictOf(taken);
            firstPass = first.pass;
            oneAnswer = std::all_of(log.stream.begin() + static_cast<std::ptrdiff_t>(index - kAnswerLen),
                                    log.stream.begin() + static_cast<std::ptrdiff_t>(index),
                                    [&first](const Arrival &a) { return a.pass == first.pass; });
        } else {
            if (tl.empty()) {
                disagree("the wait ended with neither flag rising");
                continue;
            }
            std::size_t inside = 0;
            for (const Arrival &a : log.stream) {
                inside += a.time > armHigh && a.time + o.board.flagLatency < tl[0] ? 1 : 0;
            }
            if (inside >= kAnswerLen) {
                disagree(cat(inside, " bytes arrived inside a wait that timed out"));
            }
        }

        // Its exit.
        std::string whole = verdict == "taken" ? valueOf(taken.data()) : "";
        std::optional<bool> completion;  // unset: undecided
        if (rx.empty()) {
            completion = false;
        } else if (tl.empty()) {
            completion = true;
        } else {
            c.races++;
            if (!o.board.cpuTakesTime) {
                // No CPU time: only in one instant, which the wait sees as one.
                if (rx[0] != tl[0]) {
                    disagree("a completion and a compare event at two instants of one wait");
                }
                completion = true;
            } else if (!whole.empty()) {
                completion = values[p - 1] == whole && whole != previous;
                if (!*completion && values[p - 1] != previous) {
                    disagree("a race whose value is neither the frame's nor the last one");
                }
            } else {
                c.undecided++;
            }
        }
        std::string outcome;
        if (completion) {
            outcome = *completion ? *verdict : "timeout";
        } else if (row["outcome"] == "timeout" || row["outcome"] == *verdict) {
            outcome = row["outcome"];
            completion = outcome != "timeout";
        } else {
            disagree("an undecided race reported as " + row["outcome"]);
            continue;
        }
        std::string want = *completion && !whole.empty() ? whole : previous;
        bool fresh = *completion && whole.size() && oneAnswer && firstPass == p;
        std::string answerPass = *completion && firstPass != 0 ? std::to_string(firstPass) : "";

        // The firmware's line, and the report's row.
        if (values[p - 1] != want) {
            disagree("printed " + values[p - 1] + ", the bytes taken call for " + want);
        }
        if (fresh != (values[p - 1] == valueOf(answerOf(p).data()))) {
            disagree("printed its own answer's value without taking it, or took it and printed another");
        }
        auto expect = [&](const std::string &column, const std::string &value) {
            if (row[column] != value) {
                disagree("the report's " + column + " is '" + row[column] + "', not '" + value + "'");
            }
        };
        expect("pass", std::to_string(p));
        expect("value", values[p - 1]);
        expect("outcome", outcome);
        expect("fresh", fresh ? "1" : "0");
        expect("answer_pass", answerPass);
        // A fault of the last passes may be due after the run's end, and
        // leave no note; every other pass's answer without one is intact.
        // A request the device did not take has no fault of its own.
        const bool took = log.passNote.count(p) != 0;
        if (log.fault.count(p) != 0) {
            expect("fault", log.fault[p]);
        } else if (!took) {
            expect("fault", "");
        } else if (log.answered[p] || p + kUndueAtEnd < o.passes) {
            expect("fault", "none");
        }
        expect("request_us", took ? micros(log.passNote[p]) : "");
        expect("limit_us", micros(limit));
        // The samples of a request the configured device took; none after
        // its reset (register 3 selects nothing) or without a request.
        const bool configured = took && (!log.reset || log.passNote[p] < *log.reset);
        Samples s = samplesOf(p);
        for (std::size_t i = 0; i < s.size(); i++) {
            expect(cat("c", i + 1), configured ? std::to_string(s[i]) : "");
            expect(cat("v", i + 1), configured ? ref::fixed(s[i] * ref::kVoltsPerCount, 6) : "");
        }
        // The level the line had when the pass's line was printed, before
        // the next request.
        bool level = false;
        for (const auto &[t, up] : log.faultLine) {
            level = t < next ? up : level;
        }
        expect("fault_line", level ? "1" : "0");
        if (log.passNote.count(p) != 0 && log.passNote[p] != tx + kRequest.size() * kByteTime) {
            disagree("the device took the request at another time than its frame's end");
        }
        Nanos wait = test_support::parseMicros(row["wait_us"]);
        c.longestWait = std::max(c.longestWait, wait);
        // From the counter's start (the arming, a count at most later as the
        // tools read it) to the flag of the exit, to the waveform's unit.
        Nanos end = *completion ? rx[0] : tl[0];
        if (wait + armHigh + 200 + kVcdTick < end || wait + armLow > end + kVcdTick) {
            disagree(cat("waited ", micros(wait), " us; its flag rose ", micros(end - armLow), " us after the arming"));
        }

        // The frame log's TIMEOUT note.
        auto note = log.timeout.find(p);
        if ((note != log.timeout.end()) != !*completion) {
            disagree(*completion ? "a TIMEOUT note for a completion" : "no TIMEOUT note for a timeout");
        } else if (note != log.timeout.end() &&
                   (note->second.second != micros(limit) || note->second.first + kVcdTick < tl[0] ||
                    note->second.first > tl[0] + kVcdTick)) {
            disagree("the TIMEOUT note is not at the compare event, or names another limit");
        }

        c.fresh += fresh ? 1 : 0;
        c.earlier += outcome == "taken" && !fresh ? 1 : 0;
        c.timeouts += outcome == "timeout" ? 1 : 0;
        c.mismatches += outcome == "mismatch" ? 1 : 0;
        c.refused += outcome == "refused" ? 1 : 0;
        c.shortFrames += outcome == "short" ? 1 : 0;
        previous = values[p - 1];
    }

    // The summary and the strict exit status.
    const std::string prog = o.board.cpuTakesTime ? "bms-emu: " : "bms-sim: ";
    auto ms = [](Nanos t) { return micros(t / 1000) + " ms"; };
    std::uint64_t notFresh = o.passes - c.fresh;
    std::string summary =
        prog + cat("passes ", o.passes, "\n") + prog + cat("fresh answers ", c.fresh, "\n") + prog +
        cat("answers of earlier passes ", c.earlier, "\n") + prog + cat("timeouts ", c.timeouts, "\n") + prog +
        cat("check mismatches ", c.mismatches, "\n") + prog + cat("refused frames ", c.refused, "\n") + prog +
        cat("short frames ", c.shortFrames, "\n") + prog + cat("repeated values ", notFresh - c.earlier, "\n") + prog +
        "longest wait " + ms(c.longestWait) + "\n" + prog + "limit in force " + ms(kLimitStep * (events + 1)) + "\n";
    if (notFresh > 0) {
        summary += prog + cat("strict: ", notFresh, " of ", o.passes, " passes took no fresh answer\n");
    }
    std::string got = test_support::readFile(err);
    if (got != summary) {
        g_findings.add("the summary differs from the passes' counts:\n" + got + "-- the passes call for --\n" +
                       summary);
    }
}

Options parse(int argc, char **argv)
{
    Options o;
    int i = 1;
    auto value = [&](const char *what) -> std::string {
        if (i + 1 >= argc) {
            std::fprintf(stderr, "report-check: %s needs a value\n", what);
            std::exit(2);
        }
        return argv[++i];
    };
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--board") {
            std::string b = value("--board");
            o.board = b == "emu" ? Board{true, 30'000, 10'000} : Board{false, 0, 0};
        } else if (a == "--work") {
            o.work = value("--work");
        } else if (a == "--passes") {
            o.passes = std::stoull(value("--passes"));
        } else if (a == "--seed") {
            o.seed = std::stoull(value("--seed"));
        } else if (a == "--faults") {
            std::string f = value("--faults");
            std::size_t colons = f.find("::");
            o.rate = f.substr(0, colons);
            o.kinds = colons == std::string::npos ? "" : f.substr(colons + 1);
        } else if (a == "--conversion-us") {
            o.conversionUs = value("--conversion-us");
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--") {
            o.runner.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::fprintf(stderr, "report-check: unknown argument '%s'\n", a.c_str());
            std::exit(2);
        }
    }
    if (o.work.empty() || o.passes == 0 || o.runner.empty()) {
        std::fprintf(stderr, "usage: bms-report-check --board sim|emu --work DIR --passes N --seed S "
                             "[--faults RATE[::KIND,...]] [--conversion-us C] [--keep] -- RUNNER [IMAGE]\n");
        std::exit(2);
    }
    return o;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o = parse(argc, argv);
    fs::remove_all(o.work);
    fs::create_directories(o.work);
    writeScenario(o.work / "scenario.json", o.passes);
    std::vector<std::string> argvRun = o.runner;
    for (const std::string &a :
         {std::string("--fast"), std::string("--passes"), std::to_string(o.passes), std::string("--scenario"),
          (o.work / "scenario.json").string(), std::string("--faults"), o.rate + ":" + std::to_string(o.seed) + o.kinds,
          std::string("--frames"), (o.work / "run.frames").string(), std::string("--vcd"),
          (o.work / "run.vcd").string(), std::string("--report"), (o.work / "run.csv").string(),
          std::string("--summary"), std::string("--strict")}) {
        argvRun.push_back(a);
    }
    if (o.conversionUs) {
        argvRun.push_back("--conversion-us");
        argvRun.push_back(*o.conversionUs);
    }
    std::vector<std::string> args(argvRun.begin() + 1, argvRun.end());
    std::optional<int> started = test_support::runChild(argvRun[0], args, o.work / "run.out", o.work / "run.err");
    if (!started) {
        std::fprintf(stderr, "report-check: cannot start %s\n", argvRun[0].c_str());
        return 2;
    }
    int status = *started;
    Counts c;
    check(o, c);
    std::uint64_t notFresh = o.passes - c.fresh;
    if (status != (notFresh > 0 ? 1 : 0)) {
        g_findings.add(cat("exit status ", status, " with ", notFresh, " passes that took no fresh answer"));
    }
    if (!o.keep && g_findings.count() == 0) {
        fs::remove_all(o.work);
    }
    if (g_findings.count() != 0) {
        std::fprintf(stderr, "report-check: %llu disagreements in %llu passes (records kept in %s)\n",
                     static_cast<unsigned long long>(g_findings.count()), static_cast<unsigned long long>(o.passes),
                     o.work.c_str());
        return 1;
    }
    std::printf("report-check: %llu passes, 0 disagreements: %llu fresh, %llu answers of earlier passes, %llu "
                "timeouts, %llu mismatches, %llu refused, %llu short; %llu compare events, %llu completions racing "
                "one (%llu undecided by the value printed)\n",
                static_cast<unsigned long long>(o.passes), static_cast<unsigned long long>(c.fresh),
                static_cast<unsigned long long>(c.earlier), static_cast<unsigned long long>(c.timeouts),
                static_cast<unsigned long long>(c.mismatches), static_cast<unsigned long long>(c.refused),
                static_cast<unsigned long long>(c.shortFrames), static_cast<unsigned long long>(c.compareEvents),
                static_cast<unsigned long long>(c.races), static_cast<unsigned long long>(c.undecided));
    return 0;
}
