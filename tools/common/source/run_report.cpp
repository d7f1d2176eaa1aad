// SPDX-License-Identifier: Apache-2.0
#include "runner/run_report.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/scenario.h"
#include "sim/frame_log.h"

namespace runner {

namespace {

// Writes one report row per pass, as CSV or as JSON lines, and totals the passes for a text
// summary. The constructor settles the format and the column names once, and write() then builds
// its fields in that same order and pairs them with the names by index. A column added in
// columns() therefore needs its field at the same place in write(). RunSummary shares nothing with
// the report: add() takes each pass and text() prints the totals gathered so far.
bool endsWith(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The printed value as a number when it is one, else as text.
bool isNumber(const std::string &s)
{
    // Without this test empty text would count as a number: strtod stops at once on the terminator
    // and the character search finds nothing wrong.
    if (s.empty()) {
        return false;
    }
    char *end = nullptr;
    std::strtod(s.c_str(), &end);
    // The whole text must parse, so "1.5V" fails on the V. The character set then turns away forms
    // that strtod accepts, such as "nan", "inf" and "0x1F".
    return *end == '\0' && s.find_first_not_of("0123456789.-+eE") == std::string::npos;
}

std::string jsonString(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string csvField(const std::string &s)
{
    // Plain text goes out bare. Text with a comma, a quote or a newline is wrapped in quotes with
    // its own quotes doubled, so a"b becomes "a""b".
    if (s.find_first_of(",\"\n") == std::string::npos) {
        return s;
    }
    std::string out = "\"";
    for (char c : s) {
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

// The columns, in order: those of the pass, then the samples in counts and
// in volts, then those added since (after all the others, so that a
// reader that takes the columns by position still finds its own), then
// the pack's, when there is one.
std::vector<std::string> columns(std::size_t packCells)
{
    std::vector<std::string> names = [] {
        std::vector<std::string> n = {"pass",     "request_us", "fault", "outcome",
                                      "limit_us", "wait_us",    "value", "fresh"};
        for (std::size_t i = 1; i <= device::kSampleCount; i++) {
            n.push_back("c" + std::to_string(i));
        }
        for (std::size_t i = 1; i <= device::kSampleCount; i++) {
            n.push_back("v" + std::to_string(i));
        }
        n.push_back("answer_pass");
        n.push_back("fault_line");
        return n;
    }();
    // Two cells add pack_a, soc1 and soc2; zero cells add nothing, and write() tests the same
    // count before it adds the pack's fields.
    if (packCells != 0) {
        names.push_back("pack_a");
        for (std::size_t k = 1; k <= packCells; k++) {
            names.push_back("soc" + std::to_string(k));
        }
    }
    return names;
}

std::string sixDecimals(double value)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    return buf;
}

std::string volts(std::uint16_t count) { return sixDecimals(count * device::kCellVoltsPerCount); }

}  // namespace

// Only a path that ends in exactly ".jsonl" selects JSON lines; any other ending gives CSV.
RunReport::RunReport(const std::string &path, bool flushEachRow, std::size_t packCells)
    : columns_(columns(packCells)),
      packCells_(packCells),
      file_("report", path, flushEachRow),
      jsonLines_(endsWith(path, ".jsonl"))
{
    // CSV names its columns once, ahead of the rows. JSON lines carry the names in every row and
    // need no header.
    if (!jsonLines_) {
        std::string header;
        for (const std::string &name : columns_) {
            header += (header.empty() ? "" : ",") + name;
        }
        file_.put(header + "\n");
    }
}

RunReport::~RunReport() = default;

// Each call pushes one field for every column, absent ones included, since a skipped push would
// shift all later values under the wrong names. The pack may be null.
void RunReport::write(const PassRecord &r, const PackReading *pack)
{
    // Each field as text, empty when absent; JSON gets null for those.
    struct Field {
        std::string text;
        bool quoted;  // a string in JSON
    };
    std::vector<Field> fields;
    fields.push_back({std::to_string(r.pass), false});
    fields.push_back({r.request ? sim::formatMicros(*r.request) : "", false});
    std::string fault;
    // The planned fault comes first, and the one from before the request serves only a pass
    // without a plan. With neither, the text stays empty.
    if (r.plan) {
        fault = device::faultName(r.plan->fault.kind);
    } else if (r.beforeRequest) {
        fault = device::faultName(*r.beforeRequest);
    }
    fields.push_back({fault, true});
    fields.push_back({r.outcome ? std::string(outcomeName(*r.outcome)) : "", true});
    // A limit of zero is written only when the pass has an outcome; without one, zero counts as
    // absent.
    fields.push_back({r.outcome || r.limit != sim::Nanos{} ? sim::formatMicros(r.limit) : "", false});
    fields.push_back({r.outcome ? sim::formatMicros(r.wait) : "", false});
    // The index of "value" counted from 0 in columns(): it must move if a column is put in before
    // it.
    constexpr std::size_t kValue = 6;  // a string in JSON even when empty
    fields.push_back({r.value, !isNumber(r.value)});
    fields.push_back({r.fresh ? "1" : "0", false});
    // The answer's first samples; a column past what it carried is empty.
    auto carried = [&r](std::size_t i) { return r.samples && i < r.samples->count; };
    // An answer with a count of 2 fills c1 and c2 and leaves the later ones empty; the volts below
    // follow the same rule.
    for (std::size_t i = 0; i < device::kSampleCount; i++) {
        fields.push_back({carried(i) ? std::to_string(r.samples->values[i]) : "", false});
    }
    for (std::size_t i = 0; i < device::kSampleCount; i++) {
        fields.push_back({carried(i) ? volts(r.samples->values[i]) : "", false});
    }
    fields.push_back({r.answerPass ? std::to_string(*r.answerPass) : "", false});
    fields.push_back({r.faultLine ? "1" : "0", false});
    if (packCells_ != 0) {
        // A reading with another number of cells is treated as absent, so soc is not read past the
        // cells it holds.
        bool read = pack != nullptr && pack->cells == packCells_;
        fields.push_back({read ? sixDecimals(pack->current) : "", false});
        for (std::size_t k = 0; k < packCells_; k++) {
            fields.push_back({read ? sixDecimals(pack->soc[k]) : "", false});
        }
    }

    const std::vector<std::string> &names = columns_;
    std::string line;
    if (jsonLines_) {
        line = "{";
        for (std::size_t i = 0; i < fields.size(); i++) {
            const Field &f = fields[i];
            line += (i != 0 ? "," : "") + jsonString(names[i]) + ":";
            // An empty fault or outcome becomes null, while an empty value becomes "". Text not
            // marked as quoted is written raw.
            line += f.text.empty() && !(f.quoted && i == kValue) ? "null" : f.quoted ? jsonString(f.text) : f.text;
        }
        line += "}\n";
    } else {
        for (const Field &f : fields) {
            // Testing the line for emptiness finds the first field only because that field is the
            // pass number, which always has text.
            line += (line.empty() ? "" : ",") + csvField(f.text);
        }
        line += "\n";
    }
    file_.put(line);
}

void RunSummary::add(const PassRecord &r)
{
    passes++;
    fresh += r.fresh ? 1 : 0;
    // A pass without an outcome still counts in passes, but not in the outcome counters or the
    // longest wait.
    if (r.outcome) {
        switch (*r.outcome) {
        case WaitOutcome::Taken:
            // An answer that was taken but is not fresh counts as one of an earlier pass.
            earlierAnswers += r.fresh ? 0 : 1;
            break;
        case WaitOutcome::Timeout:
            timeouts++;
            break;
        case WaitOutcome::Mismatch:
            mismatches++;
            break;
        case WaitOutcome::Refused:
            refused++;
            break;
        case WaitOutcome::Short:
            shortFrames++;
            break;
        }
        // Timeouts and refused frames take part here too, not just answers that were taken.
        longestWait = std::max(longestWait, r.wait);
    }
}

// Every line starts with the program's name. The limit comes from the caller, as the summary does
// not keep one.
std::string RunSummary::text(const std::string &program, sim::Nanos limitInForce) const
{
    std::string p = program + ": ";
    auto line = [&p](const char *what, const std::string &value) { return p + what + " " + value + "\n"; };
    // Milliseconds with three decimals: a thousandth of t, written as
    // microseconds are.
    auto ms = [](sim::Nanos t) { return sim::formatMicros(t / 1000) + " ms"; };
    return line("passes", std::to_string(passes)) + line("fresh answers", std::to_string(fresh)) +
           line("answers of earlier passes", std::to_string(earlierAnswers)) +
           line("timeouts", std::to_string(timeouts)) + line("check mismatches", std::to_string(mismatches)) +
           line("refused frames", std::to_string(refused)) + line("short frames", std::to_string(shortFrames)) +
           line("repeated values", std::to_string(repeated())) + line("longest wait", ms(longestWait)) +
           line("limit in force", ms(limitInForce));
}

}  // namespace runner
