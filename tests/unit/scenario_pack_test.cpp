// A scenario's pack, in process: what each field gives the pack model,
// the current's kinds as breakpoints, the defaults, the current file read
// from beside the scenario, and the limits of what the file may list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "device/scenario.h"
#include "test_support/scratch_folder.h"

namespace {

using device::Breakpoint;

// Feeds scenario JSON to the parser and compares the pack it yields with one built by hand: cells,
// current breakpoints, noise, other inputs and pass interval. Most tests parse text in memory; the
// fixture at the end loads scenarios from disk, since a current file can be found only from a
// scenario that has a folder. The helper here turns a refusal into its message, so a text that
// parses when it should not fails the comparison with the expected message. The other two helpers
// compare field by field and exactly, without tolerance.
std::string refusal(const std::string &text)
{
    try {
        device::parseScenario(text);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

// Exact equality works because the expected cells come from the same literals or the same
// spreadCells call as the parsed ones. A field added to CellParams has to be added here too, or a
// difference in it goes unseen.
bool sameCell(const device::CellParams &a, const device::CellParams &b)
{
    return a.capacityAh == b.capacityAh && a.r0Ohm == b.r0Ohm && a.r1Ohm == b.r1Ohm && a.tauSeconds == b.tauSeconds &&
           a.initialSoc == b.initialSoc;
}

bool samePoints(const std::vector<Breakpoint> &got, const std::vector<Breakpoint> &want)
{
    // The sizes must agree before the loop, which indexes both lists by the length of the first.
    if (got.size() != want.size()) {
        return false;
    }
    for (std::size_t i = 0; i < got.size(); i++) {
        if (got[i].at != want[i].at || got[i].value != want[i].value) {
            return false;
        }
    }
    return true;
}

TEST(ScenarioPack, EachFieldGivesThePackModelItsValue)
{
    // Sets the pack's fields to values unlike the defaults, so a field that was ignored would
    // show. The override numbers its cell from 1, and one of the others is a hexadecimal string in
    // place of a number.
    device::Scenario sc = device::parseScenario(R"({
        "conversion_us": 500,
        "pack": {
            "pass_s": 0.25,
            "cells": 4,
            "cell": {"capacity_ah": 2.5, "r0_ohm": 0.03, "r1_ohm": 0.01, "tau_s": 45, "soc": 0.6},
            "spread": {"capacity": 0.05, "resistance": 0.1, "soc": 0.02, "seed": 7},
            "overrides": [{"cell": 3, "capacity_ah": 1.2, "soc": 1}],
            "current": {"constant": -2.5},
            "noise": {"seed": 3, "cells": 4, "others": 0},
            "others": [100, "0x10"]
        },
        "passes": [{}, {"fault": "no-answer"}]
    })");
    // An assertion that ends the test, since the next line dereferences the pack.
    ASSERT_TRUE(sc.pack.has_value());
    const device::ScenarioPack &p = *sc.pack;
    EXPECT_EQ(p.passInterval, sim::microseconds(250000));
    // The spread is the pack model's, then cell 3 set apart.
    std::vector<device::CellParams> cells =
        device::spreadCells(device::CellParams{2.5, 0.03, 0.01, 45, 0.6}, 4, device::CellSpread{0.05, 0.1, 0.02, 7});
    // The override is applied after the spread, so 1.2 Ah and a charge of 1 stand exactly as
    // written, while the cell's resistances and time constant keep their spread values. Cell 3 is
    // at index 2.
    cells[2].capacityAh = 1.2;
    cells[2].initialSoc = 1;
    ASSERT_EQ(p.spec.cells.size(), 4U);
    for (std::size_t k = 0; k < 4; k++) {
        EXPECT_TRUE(sameCell(p.spec.cells[k], cells[k])) << "cell " << k + 1;
    }
    // Shows that the spread did something: had spreadCells returned equal cells, the loop above
    // would pass without proving that the spread's fields were read.
    EXPECT_FALSE(sameCell(p.spec.cells[0], p.spec.cells[1]));
    // A constant current is a single breakpoint at time 0.
    EXPECT_TRUE(samePoints(p.spec.current.points, {Breakpoint{0, -2.5}}));
    EXPECT_EQ(p.spec.noise.seed, 3U);
    EXPECT_EQ(p.spec.noise.cellCounts, 4U);
    EXPECT_EQ(p.spec.noise.otherCounts, 0U);
    ASSERT_EQ(p.spec.others.size(), 2U);
    EXPECT_TRUE(samePoints(p.spec.others[0].points, {Breakpoint{0, 100}}));
    // The string "0x10" is read as hexadecimal, giving 16.
    EXPECT_TRUE(samePoints(p.spec.others[1].points, {Breakpoint{0, 16}}));
    EXPECT_FALSE(p.currentFile.has_value());
    // The passes give faults alone.
    ASSERT_EQ(sc.passCount(), 2U);
    // With a pack, a pass carries no samples of its own, and the scenario answers with a null
    // pointer that callers have to expect.
    EXPECT_EQ(sc.samples(0), nullptr);
    // Passes are indexed from 0, so this is the second one, the pass that names a fault.
    EXPECT_EQ(sc.fault(1).kind, device::FaultKind::NoAnswer);
    EXPECT_EQ(sc.conversionDelay, sim::microseconds(500));
}

TEST(ScenarioPack, AnEmptyPackIsEightDefaultCellsAtRest)
{
    device::Scenario sc = device::parseScenario(R"({"pack": {}})");
    ASSERT_TRUE(sc.pack.has_value());
    // A pack may stand without a passes list, which then counts as no passes.
    EXPECT_EQ(sc.passCount(), 0U);
    ASSERT_EQ(sc.pack->spec.cells.size(), 8U);
    for (const device::CellParams &c : sc.pack->spec.cells) {
        // Without a spread the cells are all exactly the default cell.
        EXPECT_TRUE(sameCell(c, device::kDefaultCell));
    }
    EXPECT_TRUE(samePoints(sc.pack->spec.current.points, {Breakpoint{0, 0.0}}));
    EXPECT_TRUE(sc.pack->spec.others.empty());
    EXPECT_EQ(sc.pack->spec.noise.cellCounts, 2U);
    EXPECT_EQ(sc.pack->passInterval, sim::milliseconds(1000));
    // Without a pack there is none.
    EXPECT_FALSE(device::parseScenario(R"({"passes": [{}]})").pack.has_value());
}

// Steps set the current from each time on (0 A before the first), ramps
// are linear between their pairs (a time given twice a step).
TEST(ScenarioPack, StepsAndRampsAsBreakpoints)
{
    struct Case {
        const char *current;
        std::vector<Breakpoint> points;
    };
    // One second, so that times below are whole multiples: 20.5 s is 20 * s + s / 2, exact and
    // free of rounding.
    const sim::Nanos s = sim::milliseconds(1000);
    // A step becomes two breakpoints at one time, the value before it and the value after. [[10,
    // 5], [20.5, -1]] gives 0 A and 5 A at 10 s, then 5 A and -1 A at 20.5 s, so the line between
    // two steps stays flat. Ramp pairs are taken over one for one, and the two at 60 s make a jump
    // from 3 A to -3 A. A file leaves 0 A in place, as parsing the text alone doesn't read it.
    const Case cases[] = {
        {R"({"steps": [[0, 3]]})", {{0, 0.0}, {0, 3.0}}},
        {R"({"steps": [[10, 5], [20.5, -1]]})",
         {{10 * s, 0.0}, {10 * s, 5.0}, {20 * s + s / 2, 5.0}, {20 * s + s / 2, -1.0}}},
        {R"({"ramps": [[0, 0], [60, 3], [60, -3], [90, 0]]})",
         {{0, 0.0}, {60 * s, 3.0}, {60 * s, -3.0}, {90 * s, 0.0}}},
        {R"({"ramps": [[5, 1]]})", {{5 * s, 1.0}}},
        {R"({"file": "trace.csv"})", {{0, 0.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.current);
        device::Scenario sc = device::parseScenario(std::string(R"({"pack": {"current": )") + c.current + "}}");
        EXPECT_TRUE(samePoints(sc.pack->spec.current.points, c.points));
    }
    device::Scenario file = device::parseScenario(R"({"pack": {"current": {"file": "trace.csv"}}})");
    EXPECT_EQ(file.pack->currentFile, "trace.csv");
    // The name is kept as written, but there is no path yet: parseScenario gets text and knows no
    // folder. The path is filled in by loadScenario, as the last test checks.
    EXPECT_FALSE(file.pack->currentPath.has_value());
}

TEST(ScenarioPack, RefusalsNameTheField)
{
    struct Case {
        const char *text;
        const char *message;
    };
    // Some limits depend on other fields: with the default 8 cells the overrides may list 1 to 8,
    // and with "cells" at 2 an override may name cell 2 at most. The time 1e9 s is itself allowed,
    // so the complaint falls on the second pair. In the last case the passes come first in the
    // text and the pack is still the one reported, so the order of checks doesn't follow the order
    // of keys.
    const Case cases[] = {
        {R"({"pack": []})", "pack: expected an object"},
        {R"({"pack": {"cells": 0}})", "pack.cells: expected a whole number from 1 to 16"},
        {R"({"pack": {"cell": {"r0_ohm": -0.001}}})", "pack.cell.r0_ohm: expected a number from 0 to 10 ohm"},
        {R"({"pack": {"cell": {"tau": 3}}})", "pack.cell: unknown key 'tau'"},
        {R"({"pack": {"spread": {"capacity": 0.6}}})", "pack.spread.capacity: expected a number from 0 to 0.5"},
        {R"({"pack": {"overrides": []}})", "pack.overrides: expected a list of 1 to 8 cells"},
        {R"({"pack": {"cells": 2, "overrides": [{"cell": 3}]}})",
         "pack.overrides[0].cell: expected a whole number from 1 to 2"},
        {R"({"pack": {"overrides": [{"soc": 1}]}})", "pack.overrides[0]: missing 'cell'"},
        {R"({"pack": {"current": {}}})", "pack.current: give one of 'constant', 'steps', 'ramps' or 'file'"},
        {R"({"pack": {"current": {"steps": [[1, 2, 3]]}}})",
         "pack.current.steps[0]: expected a pair [time_s, current_a]"},
        {R"({"pack": {"current": {"ramps": [[2, 0], [1, 0]]}}})",
         "pack.current.ramps[1][0]: a time before the one before"},
        {R"({"pack": {"current": {"ramps": [[1, 0], [1, 2], [1, 3]]}}})",
         "pack.current.ramps[2][0]: a third pair at one time (two make a step)"},
        {R"({"pack": {"current": {"ramps": [[1e9, 0], [1000000000.5, 0]]}}})",
         "pack.current.ramps[1][0]: expected a number from 0 to 1000000000 s"},
        {R"({"pack": {"current": {"file": ""}}})", "pack.current.file: expected the name of a CSV file"},
        {R"({"pack": {"noise": {"seed": -1}}})",
         "pack.noise.seed: expected a whole number from 0 to 18446744073709551615"},
        {R"({"pack": {"others": [65536]}})", "pack.others[0]: expected a count from 0 to 65535"},
        {R"({"pack": {"pass_s": 0}})", "pack.pass_s: expected a number from 0.001 to 3600 s"},
        {R"({"pack": {}, "passes": []})", "passes: expected a non-empty list"},
        {R"({"pack": {}, "passes": [{"counts": [1]}]})",
         "passes[0]: the pack gives the samples: no 'cells' or 'counts' with a 'pack'"},
        // The top-level fields are checked before the pack, the pack
        // before the passes.
        {R"({"pack": {"cells": 0}, "repeat": 1})", "repeat: expected true or false"},
        {R"({"passes": [{"fault": "zap"}], "pack": {"cells": 0}})", "pack.cells: expected a whole number from 1 to 16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string got = refusal(c.text);
        // Compares the start of the message, so text after the expected part is allowed. A message
        // shorter than expected is taken whole by substr and fails the comparison.
        EXPECT_EQ(got.substr(0, std::string(c.message).size()), c.message) << got;
    }
}

// A long trace belongs in a CSV file: a steps list is bounded, and so is
// all that the pack object holds.
TEST(ScenarioPack, ListsAreBounded)
{
    // Builds n steps of 1 A at 0, 1, 2 and so on seconds; for two steps the list reads
    // [[0,1],[1,1]]. The times rise, so no complaint about their order can come before the one
    // about the length.
    auto steps = [](std::size_t n) {
        std::string text = R"({"pack": {"current": {"steps": [)";
        for (std::size_t i = 0; i < n; i++) {
            // The std::string is needed for the joining: the comma and the bracket as plain
            // literals could not be added.
            text += (i ? "," : "") + std::string("[") + std::to_string(i) + ",1]";
        }
        return text + "]}}}";
    };
    device::Scenario longest = device::parseScenario(steps(10000));
    // Two breakpoints per step, so 10000 steps give 20000.
    EXPECT_EQ(longest.pack->spec.current.points.size(), 20000U);
    // One step too many has to meet the list's own limit. Its 20002 numbers, even with the 10001
    // pairs counted as well, stay below the pack's bound of 40000 values, which is tested next.
    EXPECT_NE(refusal(steps(10001)).find("pack.current.steps: expected a list of 1 to 10000"), std::string::npos);
    // Values kept beyond the pack's bound are refused whatever they are.
    std::string many = R"({"pack": {"cells": 8, "x": [0)";
    // Together with the zero already in the text this makes 40001 values. They sit under the
    // unknown key "x", and the expected message is about the number of values, so the bound has to
    // be applied before the keys are judged.
    for (int i = 0; i < 40000; i++) {
        many += ",0";
    }
    many += "]}}";
    EXPECT_NE(refusal(many).find("pack: more than 40000 values"), std::string::npos) << refusal(many);
}

// Gives the tests below a scratch folder to write scenario and trace files in, because
// loadScenario works on a file and not on text.
class ScenarioPackFile : public test_support::ScratchFolderTest {
protected:
    ScenarioPackFile() : ScratchFolderTest("bms-scenario-pack") {}
};

// The current file is read from the scenario file's folder (a relative
// name), or where an absolute name says.
TEST_F(ScenarioPackFile, TheCurrentFileIsReadBesideTheScenario)
{
    // The trace and its scenario go into a subfolder, with no trace.csv in the scratch folder
    // itself, so a name looked up one level too high would not find it.
    std::filesystem::create_directory(dir / "sub");
    writeFile("sub/trace.csv", "time_s,current_a\n0,1\n10,3\n");
    writeFile("sub/scenario.json", R"({"pack": {"current": {"file": "trace.csv"}}})");
    device::Scenario sc = device::loadScenario(file("sub/scenario.json").string());
    const sim::Nanos s = sim::milliseconds(1000);
    // The two rows of the trace replace the 0 A that parsing alone leaves, with seconds turned
    // into the breakpoints' time unit.
    EXPECT_TRUE(samePoints(sc.pack->spec.current.points, {{0, 1.0}, {10 * s, 3.0}}));
    EXPECT_EQ(sc.pack->currentPath, file("sub/trace.csv").string());

    // This scenario lies outside the subfolder, so the trace is found only if the absolute name is
    // used as it stands.
    writeFile("absolute.json", R"({"pack": {"current": {"file": ")" + file("sub/trace.csv").string() + R"("}}})");
    device::Scenario abs = device::loadScenario(file("absolute.json").string());
    EXPECT_EQ(abs.pack->spec.current.points.size(), 2U);

    // A fault of the trace names both files, the field and the line.
    writeFile("sub/trace.csv", "time_s,current_a\n0,1\n-1,3\n");
    try {
        device::loadScenario(file("sub/scenario.json").string());
        ADD_FAILURE() << "a bad trace taken";
    } catch (const std::runtime_error &e) {
        std::string m = e.what();
        // The message is checked in two pieces, as the full paths in it contain the scratch
        // folder's location.
        EXPECT_NE(m.find("scenario.json': pack.current.file: current file '"), std::string::npos) << m;
        EXPECT_NE(m.find("trace.csv': line 3: the time -1 s is out of range"), std::string::npos) << m;
    }
}

}  // namespace
