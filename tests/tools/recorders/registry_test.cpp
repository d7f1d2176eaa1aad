// SPDX-License-Identifier: Apache-2.0
// What the registry gives every recorder, whichever it is: an option of its
// own in both runners' help, the path checks (no output on standard output,
// on an input or on another output's file, no empty name), a write that
// fails as one line and status 1, and a file complete at the end of a good
// run. The cases come from the registry itself, so a new recorder is
// covered as soon as its file is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/recorder.h"
#include "runner/standard_board.h"
#include "runners.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using options_test::Runner;
using options_test::runners;

TEST(RecorderRegistry, HoldsTheRunnersRecordersUnderNamesOfTheirOwn)
{
    // Names are collected in the registry's order, so a position in this list stands for a
    // position in the registry. The order checks at the end of the test rely on that.
    const auto &kinds = runner::recorderKinds();
    std::vector<std::string> names;
    for (const runner::RecorderKind &k : kinds) {
        EXPECT_FALSE(k.name.empty());
        EXPECT_FALSE(k.help.empty()) << k.name;
        EXPECT_TRUE(k.open) << k.name;
        names.push_back(k.name);
    }
    for (const char *name : {"frames", "vcd", "report", "summary", "strict"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        // This one must stop the test, because the next line dereferences the pointer.
        ASSERT_NE(runner::findRecorderKind(name), nullptr) << name;
        EXPECT_EQ(runner::findRecorderKind(name)->name, name);
    }
    EXPECT_EQ(runner::findRecorderKind("no-such-recorder"), nullptr);
    // Equal places count as sorted, since the comparison is strict.
    EXPECT_TRUE(
        std::is_sorted(kinds.begin(), kinds.end(), [](const auto &a, const auto &b) { return a.place < b.place; }));
    // The order the runners open them in, and the help's, is the frame
    // log's, the waveform's, then the report's.
    auto at = [&names](const char *name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("frames"), at("vcd"));
    EXPECT_LT(at("vcd"), at("report"));
    EXPECT_LT(at("report"), at("summary"));
}

TEST(RecorderRegistry, ARecorderNobodyRegisteredIsRefused)
{
    // The options are filled in directly, so no command line parser sees the name first: the
    // refusal has to come from the board's constructor.
    runner::RunOptions options;
    options.fast = true;
    options.recorders = {{"no-such-recorder", "x"}};
    EXPECT_THROW(runner::StandardBoard board(options), std::invalid_argument);
}

// The parameter is the runner alone. The tests loop over the recorders themselves, and name the
// current one with SCOPED_TRACE or in the message so that a failure tells which it was.
class EveryRecorder : public test_support::ScratchFolderTest, public testing::WithParamInterface<Runner> {
protected:
    EveryRecorder() : ScratchFolderTest("bms-recorders") {}

    // A runner that takes no image can run at any time; the other needs the image file to be
    // there, and its tests are skipped otherwise.
    bool canRun() const { return !GetParam().takesImage || fs::exists(BMS_EMU_IMAGE); }

    // The arguments are taken by value because the image has to go in front of them as the first
    // argument.
    test_support::RunResult run(std::vector<std::string> args) const
    {
        if (GetParam().takesImage) {
            args.insert(args.begin(), BMS_EMU_IMAGE);
        }
        return runIn(GetParam().path, args);
    }

    static std::vector<const runner::RecorderKind *> fileRecorders()
    {
        // These are pointers to the registry's own entries, not copies, so they hold only as long
        // as its list is left as it is.
        std::vector<const runner::RecorderKind *> kinds;
        for (const runner::RecorderKind &k : runner::recorderKinds()) {
            if (k.takesFile) {
                kinds.push_back(&k);
            }
        }
        return kinds;
    }

    // One line on standard error, "bms-<runner>: ...", naming each of texts.
    void expectOneLine(const test_support::RunResult &r, const std::vector<std::string> &texts) const
    {
        const std::string head = std::string("bms-") + GetParam().name + ": ";
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(r.err.rfind(head, 0), 0U) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        for (const std::string &text : texts) {
            EXPECT_NE(r.err.find(text), std::string::npos) << "'" << text << "' not in: " << r.err;
        }
    }
};

TEST_P(EveryRecorder, HasItsOptionInTheHelpInTheRegistrysOrder)
{
    test_support::RunResult r = runIn(GetParam().path, {"--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t last = 0;
    for (const runner::RecorderKind &k : runner::recorderKinds()) {
        // The spaces on both sides make the match a whole option: for vcd the text is "  --vcd
        // FILE ", which a longer name starting with the same letters would not match.
        const std::string option = "  --" + k.name + (k.takesFile ? " FILE" : "") + " ";
        std::size_t at = r.out.find(option);
        ASSERT_NE(at, std::string::npos) << "'" << option << "' not in the help:\n" << r.out;
        // The search starts at the option, so the same words earlier in the help do not count.
        EXPECT_NE(r.out.find(k.help, at), std::string::npos) << k.name;
        // Each search begins at the top of the text, so a larger offset than the last one proves
        // the order.
        EXPECT_GT(at, last) << k.name << " out of the registry's order";
        last = at;
    }
}

TEST_P(EveryRecorder, FileTakesThePathChecks)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    const std::string scenario = writeFile("s.json", R"({"passes": [{}]})").string();
    const auto kinds = fileRecorders();
    for (std::size_t i = 0; i < kinds.size(); i++) {
        const std::string option = "--" + kinds[i]->name;
        // Another file recorder, for two outputs on one file.
        const std::string other = "--" + kinds[(i + 1) % kinds.size()]->name;
        SCOPED_TRACE(option);
        struct Case {
            std::vector<std::string> args;
            std::vector<std::string> mentions;
        };
        // All four must be refused with status 2 and nothing on standard output, so before any
        // pass is printed. The last names just the path, its folder being one the test never
        // makes.
        const std::vector<Case> cases = {
            {{option, "-"}, {option, "'-'", "standard output"}},
            {{option, ""}, {option, "empty"}},
            {{"--scenario", scenario, option, scenario}, {option, "--scenario", "input"}},
            {{"--fast", "--passes", "1", option, file("missing/out").string()}, {"missing/out"}},
        };
        for (const Case &c : cases) {
            test_support::RunResult r = run(c.args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.out, "");
            expectOneLine(r, c.mentions);
        }
        if (other != option) {
            const std::string same = file("same").string();
            test_support::RunResult r = run({other, same, option, same});
            EXPECT_EQ(r.status, 2) << r.err;
            expectOneLine(r, {option, other, "also"});
        }
    }
}

TEST_P(EveryRecorder, FileThatCannotBeWrittenIsOneLineAndStatus1)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    for (const runner::RecorderKind *k : fileRecorders()) {
        SCOPED_TRACE(k->name);
        // Opening /dev/full succeeds and writing to it fails, hence status 1 here and not the 2 of
        // a refused path.
        test_support::RunResult r = run({"--fast", "--passes", "3", "--" + k->name, "/dev/full"});
        EXPECT_EQ(r.status, 1) << r.err;
        expectOneLine(r, {"'/dev/full'", "No space left"});
    }
}

TEST_P(EveryRecorder, FileIsCompleteAtTheEndOfAGoodRun)
{
    if (!canRun()) {
        GTEST_SKIP() << "no target image";
    }
    for (const runner::RecorderKind *k : fileRecorders()) {
        SCOPED_TRACE(k->name);
        // Each recorder gets a file name of its own, so one recorder's output cannot pass for
        // another's.
        const fs::path out = file(k->name + ".out");
        test_support::RunResult r = run({"--fast", "--passes", "2", "--" + k->name, out.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string text = test_support::readFile(out);
        // An empty text must end the test here, as back() is undefined on an empty string.
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
    }
}

// The name becomes the suffix of the test's name, so it must be unique among the runners and hold
// only letters, digits and underscores.
std::string runnerName(const testing::TestParamInfo<Runner> &param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Runners, EveryRecorder, testing::ValuesIn(runners()), runnerName);

}  // namespace
