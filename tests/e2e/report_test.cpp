// SPDX-License-Identifier: Apache-2.0
// The run report (--report), the summary (--summary), the strict exit
// status (--strict) and random faults (--faults): what each pass came to, as
// bms-sim records it, against what the scenario makes the device do.
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "sim_runner.h"

namespace bms_e2e {
namespace {

using Row = std::map<std::string, std::string>;

std::vector<std::string> splitCsv(const std::string &line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

std::string expectedHeader()
{
    std::string h = "pass,request_us,fault,outcome,limit_us,wait_us,value,fresh";
    for (int i = 1; i <= 18; i++) {
        h += ",c" + std::to_string(i);
    }
    for (int i = 1; i <= 18; i++) {
        h += ",v" + std::to_string(i);
    }
    return h + ",answer_pass,fault_line";
}

// The report's rows by column name; the header is checked on the way.
std::vector<Row> parseCsvReport(const std::string &text)
{
    auto lines = splitLines(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) {
        return {};
    }
    EXPECT_EQ(lines[0], expectedHeader());
    auto names = splitCsv(lines[0]);
    std::vector<Row> rows;
    for (std::size_t i = 1; i < lines.size(); i++) {
        auto fields = splitCsv(lines[i]);
        EXPECT_EQ(fields.size(), names.size()) << lines[i];
        Row row;
        for (std::size_t k = 0; k < names.size() && k < fields.size(); k++) {
            row[names[k]] = fields[k];
        }
        rows.push_back(row);
    }
    return rows;
}

class Report : public SimTest {
protected:
    RunResult runReport(const std::string &scenario, int passes, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--fast", "--passes", std::to_string(passes), "--report",
                                      file("report.csv").string()};
        if (!scenario.empty()) {
            args.push_back("--scenario");
            args.push_back(writeFile("s.json", scenario).string());
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

struct PassCase {
    const char *fault;    // the scenario entry of the pass
    const char *name;     // the report's fault column
    const char *outcome;  // and its outcome column
};

// One pass of every outcome: each fault after a plain pass, so that every
// fault meets the first limit (10 ms) or the one the timeouts before it left.
const PassCase kPasses[] = {
    {R"("fault": "none")", "none", "taken"},
    {R"("fault": "no-answer")", "no-answer", "timeout"},
    {R"("fault": "corrupt", "position": 5, "mask": 1)", "corrupt", "mismatch"},
    {R"("fault": "drop", "position": 20)", "drop", "timeout"},
    {R"("fault": "truncate", "length": 30)", "truncate", "timeout"},
    {R"("fault": "noise", "bytes": [0, 255, 85])", "noise", "mismatch"},
    // The length code announces more than the 39 bytes awaited.
    {R"("fault": "noise", "bytes": [200])", "noise", "refused"},
    {R"("fault": "length-code", "value": 200)", "length-code", "refused"},
    {R"("fault": "length-code", "value": 34)", "length-code", "mismatch"},
    // Shorter, with matching check bytes: the firmware repeats the last value.
    {R"("fault": "length-code", "value": 3, "fix_check": true)", "length-code", "short"},
    // Later than the limit in force (50 ms by now): a timeout.
    {R"("fault": "late", "delay_ms": 60)", "late", "timeout"},
    // Within the limit, now 60 ms: taken.
    {R"("fault": "late", "delay_ms": 30)", "late", "taken"},
};

TEST_F(Report, EveryPassWithItsFaultOutcomeLimitAndValue)
{
    std::string scenario = R"({"passes": [)";
    for (std::size_t i = 0; i < std::size(kPasses); i++) {
        scenario += std::string(i == 0 ? "" : ", ") + "{\"counts\": [" + std::to_string(40000 + 100 * i) + ", 1, 2], " +
                    kPasses[i].fault + "}";
    }
    scenario += "]}";
    const int passes = static_cast<int>(std::size(kPasses));
    RunResult r = runReport(scenario, passes);
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = parseCsvReport(readFile(file("report.csv")));
    ASSERT_EQ(rows.size(), std::size(kPasses));
    auto printed = splitLines(r.out);
    ASSERT_EQ(printed.size(), rows.size() + 1);

    std::uint64_t limit = 10000;
    std::uint64_t previousRequest = 0;
    for (std::size_t i = 0; i < rows.size(); i++) {
        Row &row = rows[i];
        SCOPED_TRACE("pass " + std::to_string(i + 1));
        EXPECT_EQ(row["pass"], std::to_string(i + 1));
        EXPECT_EQ(row["fault"], kPasses[i].name);
        EXPECT_EQ(row["outcome"], kPasses[i].outcome);
        // Each answer comes in its own pass: a whole one taken is fresh,
        // and the bytes of every wait that took some are its own.
        bool fresh = row["outcome"] == "taken";
        EXPECT_EQ(row["fresh"], fresh ? "1" : "0");
        EXPECT_EQ(row["answer_pass"], row["outcome"] == "timeout" ? "" : row["pass"]);
        EXPECT_EQ(printed[i + 1], "Pack Voltage= " + row["value"]);
        // The limit grows by 10 ms with every timeout; a timeout lasts it.
        EXPECT_EQ(row["limit_us"], std::to_string(limit) + ".000");
        std::uint64_t wait = test_support::parseMicros(row["wait_us"]);
        if (row["outcome"] == "timeout") {
            EXPECT_EQ(wait, limit * 1000);
            limit += 10000;
        } else {
            EXPECT_LT(wait, limit * 1000);
        }
        // The device's samples, in counts and volts.
        std::uint16_t first = static_cast<std::uint16_t>(40000 + 100 * i);
        EXPECT_EQ(row["c1"], std::to_string(first));
        EXPECT_EQ(row["c2"], "1");
        EXPECT_EQ(row["c18"], "0");
        EXPECT_EQ(row["v1"], ref::fixed(first * 0.000076295, 6));
        EXPECT_EQ(row["v2"], "0.000076");
        EXPECT_EQ(row["v18"], "0.000000");
        // Cells 2 to 8 lie far below the under-voltage threshold: the
        // device's fault output is up from the first conversion on.
        EXPECT_EQ(row["fault_line"], "1");
        std::uint64_t request = test_support::parseMicros(row["request_us"]);
        EXPECT_GT(request, previousRequest);
        previousRequest = request;
    }
    // A fresh value is the answer's own: pass 1 prints its sum, the passes
    // after it that took nothing repeat it.
    EXPECT_EQ(rows[1]["value"], rows[0]["value"]);
}

TEST_F(Report, JsonLinesHoldTheSameRows)
{
    std::string scenario =
        R"({"repeat": true, "passes": [{}, {"fault": "no-answer"}, {"fault": "corrupt", "position": 2}]})";
    // One run for each format.
    ASSERT_EQ(runReport(scenario, 6).status, 0);
    std::vector<std::string> args{
        "--fast", "--passes", "6", "--scenario", file("s.json").string(), "--report", file("report.jsonl").string()};
    RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto csv = parseCsvReport(readFile(file("report.csv")));
    auto lines = splitLines(readFile(file("report.jsonl")));
    ASSERT_EQ(lines.size(), csv.size());
    ASSERT_EQ(lines.size(), 6U);
    for (std::size_t i = 0; i < lines.size(); i++) {
        auto j = nlohmann::json::parse(lines[i]);
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j.size(), csv[i].size());
        for (auto &[name, text] : csv[i]) {
            ASSERT_TRUE(j.contains(name)) << name;
            if (j[name].is_null()) {
                EXPECT_EQ(text, "") << name;  // a field the pass did not give
            } else if (j[name].is_string()) {
                EXPECT_EQ(j[name].get<std::string>(), text) << name;
            } else {
                ASSERT_TRUE(j[name].is_number()) << name;
                EXPECT_DOUBLE_EQ(j[name].get<double>(), std::stod(text)) << name;
            }
        }
    }
    EXPECT_EQ(nlohmann::json::parse(lines[1])["outcome"], "timeout");
    EXPECT_TRUE(nlohmann::json::parse(lines[1])["answer_pass"].is_null());
    EXPECT_EQ(nlohmann::json::parse(lines[2])["outcome"], "mismatch");
    EXPECT_EQ(nlohmann::json::parse(lines[2])["answer_pass"], 3);
}

TEST_F(Report, SummaryCountsTheFaultsOfTheExample)
{
    RunResult r =
        run({"--fast", "--passes", "12", "--scenario", std::string(BMS_EXAMPLES_DIR) + "/faults.json", "--summary"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "bms-sim: passes 12\n"
                     "bms-sim: fresh answers 4\n"
                     "bms-sim: answers of earlier passes 0\n"
                     "bms-sim: timeouts 4\n"
                     "bms-sim: check mismatches 3\n"
                     "bms-sim: refused frames 0\n"
                     "bms-sim: short frames 1\n"
                     "bms-sim: repeated values 8\n"
                     "bms-sim: longest wait 40.000 ms\n"
                     "bms-sim: limit in force 50.000 ms\n");
}

struct StrictCase {
    const char *name;
    const char *scenario;
    int status;
};

void PrintTo(const StrictCase &c, std::ostream *os) { *os << c.name; }

class Strict : public Report, public ::testing::WithParamInterface<StrictCase> {};

TEST_P(Strict, ExitStatusSaysWhetherEveryPassTookAFreshAnswer)
{
    const StrictCase &c = GetParam();
    RunResult strict = runReport(c.scenario, 4, {"--strict"});
    EXPECT_EQ(strict.status, c.status) << strict.err;
    EXPECT_EQ(strict.err.empty(), c.status == 0) << strict.err;
    // Without --strict the same run succeeds, with the same output.
    RunResult plain = runReport(c.scenario, 4);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, strict.out);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Strict,
    ::testing::Values(StrictCase{"clean", R"({"passes": [{}]})", 0},
                      StrictCase{"one_timeout", R"({"passes": [{}, {}, {"fault": "no-answer"}]})", 1},
                      StrictCase{"short_frame",
                                 R"({"passes": [{"fault": "length-code", "value": 3, "fix_check": true}]})", 1},
                      StrictCase{"late_but_within", R"({"passes": [{"fault": "late", "delay_ms": 5}]})", 0}),
    [](const auto &p) { return std::string(p.param.name); });

// Random faults: the same seed gives the same run, another seed another;
// the kinds named are the only ones drawn; a rate of 0 draws none, and a
// scenario's own faults stay.
TEST_F(Report, RandomFaultsFollowTheirSeedAndKinds)
{
    auto faultsOf = [this](const std::string &setting, const std::string &scenario = "") {
        RunResult r = runReport(scenario, 40, {"--faults", setting});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> kinds;
        for (Row &row : parseCsvReport(readFile(file("report.csv")))) {
            kinds.push_back(row["fault"] + "/" + row["outcome"]);
        }
        return std::make_pair(kinds, r.out);
    };
    auto a = faultsOf("0.5:7");
    auto again = faultsOf("0.5:7");
    auto other = faultsOf("0.5:8");
    EXPECT_EQ(a, again);
    EXPECT_NE(a.first, other.first);
    std::size_t faulty = 0;
    for (const std::string &k : a.first) {
        faulty += k.rfind("none/", 0) == 0 ? 0 : 1;
    }
    EXPECT_GT(faulty, 8U);
    EXPECT_LT(faulty, 32U);

    for (const std::string &k : faultsOf("1:3:late,no-answer").first) {
        EXPECT_TRUE(k.rfind("late/", 0) == 0 || k == "no-answer/timeout") << k;
    }
    for (const std::string &k : faultsOf("0:3").first) {
        EXPECT_EQ(k, "none/taken");
    }
    auto mixed = faultsOf("1:3:corrupt", R"({"repeat": true, "passes": [{"fault": "no-answer"}, {}]})").first;
    for (std::size_t i = 0; i < mixed.size(); i++) {
        // A corrupted length code is refused, any other byte a mismatch.
        if (i % 2 == 0) {
            EXPECT_EQ(mixed[i], "no-answer/timeout") << "pass " << i + 1;
        } else {
            EXPECT_TRUE(mixed[i] == "corrupt/mismatch" || mixed[i] == "corrupt/refused") << mixed[i];
        }
    }
}

// A report that cannot be written is an error, never silence.
TEST_F(Report, AFailedWriteIsAnError)
{
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    RunResult r = run({"--fast", "--passes", "2", "--report", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bms-sim: cannot write report '/dev/full': No space left on device\n");
    RunResult missing = run({"--fast", "--passes", "2", "--report", file("no/such/folder.csv").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(splitLines(missing.err).size(), 1U) << missing.err;
    EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace bms_e2e
