// SPDX-License-Identifier: Apache-2.0
#include "runner/options.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <CLI/CLI.hpp>

#include "device/message_text.h"
#include "device/numbers.h"
#include "runner/output_paths.h"
#include "runner/recorder.h"
#include "runner_version.h"

namespace runner {

// Turns a command line into RunOptions, or into an exit status when the run should not start.
// parseRunOptions declares the options, lets the library parse them as text, then has the list and
// number parsers convert each value. Those parsers report a bad value by throwing, and
// parseRunOptions turns the exception into one line on standard error and status 2. The samples
// begin as the default cells and are replaced whole by --cells or --counts; the scenario is loaded
// after the command line's paths have been checked.
device::Samples defaultSamples()
{
    device::Samples s{};
    for (std::size_t i = 0; i < 8; i++) {
        s[device::cellSlot(i)] = *device::countForVolts(3.7);
    }
    return s;
}

namespace {

// Empty items are kept, so that the number readers get to see a gap: "1,,2" gives "1", "" and "2".
std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        items.push_back(item);
    }
    // getline gives no item after a final comma, so it is added here: "1," gives "1" and "". An
    // empty text gives no items at all.
    if (!text.empty() && text.back() == ',') {
        items.emplace_back();
    }
    return items;
}

// A value echoed in a message; file names are shown whole.
std::string quoted(const std::string &text, std::size_t most = device::kEchoBytes)
{
    return "'" + device::printable(text, most) + "'";
}

// The value of a number the option was given, or the error that says why
// it is refused: "not <what>" or "out of range (<range>)".
template <class T>
T taken(const device::NumberRead<T> &n, const std::string &option, const std::string &text, const std::string &what,
        const std::string &range)
{
    if (n.fault == device::NumberFault::NotANumber) {
        throw std::runtime_error(option + ": " + quoted(text) + " is not " + what);
    }
    if (n.fault == device::NumberFault::OutOfRange) {
        throw std::runtime_error(option + ": " + quoted(text) + " is out of range (" + range + ")");
    }
    return n.value;
}

device::Samples parseCountsList(const std::string &text)
{
    auto items = splitList(text);
    // Only an empty text leaves the list empty; a lone comma counts as two empty items and goes on
    // to the number check.
    if (items.empty() || items.size() > device::kSampleSlots) {
        throw std::runtime_error("--counts: expected 1 to " + std::to_string(device::kSampleSlots) +
                                 " comma-separated counts");
    }
    device::Samples s{};
    for (std::size_t i = 0; i < items.size(); i++) {
        // Counts fill the slots directly in the order given, while --cells goes through cellSlot.
        // The range is checked before the cast, so nothing is cut off in 16 bits.
        s[i] = static_cast<std::uint16_t>(taken(device::readWhole(items[i], 0, 65535, true), "--counts", items[i],
                                                "a count (decimal or 0x hex)", "0 to 65535"));
    }
    return s;
}

device::Samples parseCellsList(const std::string &text)
{
    auto items = splitList(text);
    if (items.empty() || items.size() > device::kCellChannels) {
        throw std::runtime_error("--cells: expected 1 to " + std::to_string(device::kCellChannels) +
                                 " comma-separated voltages");
    }
    // Channels past the end of the list keep the 0 set here.
    device::Samples s{};
    for (std::size_t i = 0; i < items.size(); i++) {
        double volts = taken(device::readDecimal(items[i], "0", "5"), "--cells", items[i],
                             "a voltage (a decimal number)", "0 to 5 V");
        s[device::cellSlot(i)] = *device::countForVolts(volts);  // every voltage from 0 to 5 has a count
    }
    return s;
}

std::string versionText(const std::string &program)
{
    std::string text = program + " " + BMS_VERSION;
    if (std::string(BMS_GIT_DESCRIBE).empty()) {
        return text;
    }
    return text + " (" + BMS_GIT_DESCRIBE + ")";
}

// Help and version go to standard output, which may fail too.
int printed(const std::string &program, const std::string &text)
{
    // The flush makes a failed write show in the stream's state now, while it can still change the
    // exit status.
    std::cout << text << std::flush;
    if (!std::cout) {
        std::cerr << program << ": cannot write standard output: " << std::strerror(errno) << '\n';
        return 1;
    }
    return 0;
}

// A message on one line: the library's line breaks become spaces, and any
// other control character it echoes is escaped.
std::string oneLine(std::string s)
{
    for (char &c : s) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    // A message's closing line break has become a space by now and is dropped: "bad\n" ends as
    // "bad". The breaks must be replaced before printable sees the text, or it would treat them as
    // control characters.
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return device::printable(s);
}

}  // namespace

// Throws std::runtime_error naming the option and the text. The range in the message is built from
// lo and hi, so it cannot differ from the one checked.
std::uint64_t parseWhole(const std::string &option, const std::string &text, std::uint64_t lo, std::uint64_t hi)
{
    return taken(device::readWhole(text, lo, hi), option, text, "a whole number",
                 std::to_string(lo) + " to " + std::to_string(hi));
}

// Works in two stages: the library only sorts the arguments into strings and flags, then the
// values are converted and checked here. The outcome carries options on success, and otherwise an
// exit status with the message already printed.
ParseOutcome parseRunOptions(int argc, char **argv, const std::string &program, const std::string &about,
                             const std::function<void(CLI::App &)> &addArguments,
                             const std::vector<InputArgument> &inputs)
{
    reserveStandardStreams();
    CLI::App app{about};
    app.name(program);
    // Bound as strings, so that the range checks and their wording come from the parsers above and
    // not from the library.
    std::string passes, cells, counts, scenarioPath, conversionUs;
    bool fast = false;
    app.set_version_flag("--version", versionText(program), "Print the version and exit");
    app.add_option("--passes", passes,
                   "Stop after the Nth \"Pack Voltage\" line; N from 1 up (default: run until interrupted)")
        ->type_name("N");
    app.add_flag("--fast", fast, "Run unpaced (default: paced to the wall clock, a line every 0.953 s)");
    auto *cellsOpt = app.add_option("--cells", cells,
                                    "Cell voltages V1,...,V16 in volts, 0 to 5 each, missing ones 0 "
                                    "(default: eight cells of 3.7 V, the other channels 0); not with --counts")
                         ->option_text("V1,...,V16");
    auto *countsOpt =
        app.add_option("--counts", counts,
                       "Raw samples C1,...,C32 of the channels in slot order (1-18: the configured answer's "
                       "samples), 0 to 65535 each, decimal or 0x hex, missing ones 0; not with --cells")
            ->option_text("C1,...,C32");
    // The library applies an exclusion in both directions, so one call covers either order on the
    // command line.
    cellsOpt->excludes(countsOpt);
    // A scenario gives every pass its samples, so a run takes them from it
    // or from --cells or --counts, never from both: refused, rather than
    // one of them silently giving way.
    auto *scenarioOpt =
        app.add_option("--scenario", scenarioPath,
                       "JSON file with the samples and faults of each pass, or a pack of cells that the device "
                       "measures (default: none); not with --cells or --counts")
            ->type_name("FILE");
    scenarioOpt->excludes(cellsOpt);
    scenarioOpt->excludes(countsOpt);
    app.add_option("--conversion-us", conversionUs,
                   "The device's conversion delay in microseconds, decimal, 0 to 1000000 (default: the "
                   "scenario's conversion_us, else 1000)")
        ->type_name("N");
    // The recorders, each with the option its file declares.
    std::map<std::string, std::string> recorderFiles;
    std::map<std::string, bool> recorderFlags;
    for (const RecorderKind &kind : recorderKinds()) {
        if (kind.takesFile) {
            // The library keeps a reference to this map entry and writes to it during the parse;
            // std::map leaves references valid as further kinds are added.
            app.add_option("--" + kind.name, recorderFiles[kind.name], kind.help)->type_name("FILE");
        } else {
            app.add_flag("--" + kind.name, recorderFlags[kind.name], kind.help);
        }
    }
    // Faults drawn at random.
    std::string faults;
    app.add_option("--faults", faults,
                   "Random faults RATE[:SEED[:KIND,...]]: a share 0 to 1 of the passes (seed 1 unless given), "
                   "of the kinds named (default: every fault of the answer) for passes the scenario gives none")
        ->type_name("RATE[:SEED[:KINDS]]");

    // Must come before the parse, which would otherwise refuse the caller's own arguments as
    // unknown.
    if (addArguments) {
        addArguments(app);
    }

    ParseOutcome outcome;
    try {
        app.parse(argc, argv);
        RunOptions o;
        o.program = program;
        o.fast = fast;
        // A given list replaces these defaults entirely: "--cells 3.5" leaves one cell at 3.5 V
        // and the others at 0, not at 3.7 V.
        o.samples = defaultSamples();
        if (app.count("--passes") > 0) {
            o.passes = parseWhole("--passes", passes, 1, std::numeric_limits<std::uint64_t>::max());
        }
        if (app.count("--cells") > 0) {
            o.samples = parseCellsList(cells);
        }
        if (app.count("--counts") > 0) {
            o.samples = parseCountsList(counts);
        }
        if (app.count("--conversion-us") > 0) {
            o.conversionDelay = sim::microseconds(parseWhole("--conversion-us", conversionUs, 0, 1000000));
        }
        std::vector<NamedPath> inputPaths, outputPaths;
        if (app.count("--scenario") > 0) {
            inputPaths.push_back({"--scenario", scenarioPath});
        }
        for (const auto &in : inputs) {
            // Read only after the parse, which fills in the caller's arguments.
            inputPaths.push_back({in.label, *in.path});
        }
        for (const RecorderKind &kind : recorderKinds()) {
            const std::string option = "--" + kind.name;
            if (app.count(option) == 0) {
                continue;
            }
            if (!kind.takesFile) {
                // The entry's presence asks for the recorder; a flag has no file to name, and no
                // path to check.
                o.recorders[kind.name] = "";
                continue;
            }
            const std::string &path = recorderFiles[kind.name];
            if (path.empty()) {
                throw std::runtime_error(option + ": the file name is empty");
            }
            o.recorders[kind.name] = path;
            outputPaths.push_back({option, path});
        }
        // Checked before the scenario is read, with the paths the command line gives; a current
        // file named inside the scenario is not known yet.
        checkPaths(outputPaths, inputPaths);
        if (app.count("--scenario") > 0) {
            o.scenario = device::loadScenario(scenarioPath);
            // The command line wins: with conversion_us 500 in the scenario, "--conversion-us 200"
            // gives 200, and without the option the delay is 500.
            if (o.scenario.conversionDelay && app.count("--conversion-us") == 0) {
                o.conversionDelay = *o.scenario.conversionDelay;
            }
            if (o.scenario.pack) {
                // Its current file is an input like the scenario.
                if (o.scenario.pack->currentPath) {
                    inputPaths.push_back({"scenario's current", *o.scenario.pack->currentPath});
                    // The whole check runs again, now with the current file among the inputs.
                    checkPaths(outputPaths, inputPaths);
                }
            }
        }
        if (app.count("--faults") > 0) {
            o.randomFaults = device::parseRandomFaults(faults);
        }
        // Reached only when every check has passed, so a failure never hands back half-filled
        // options.
        outcome.options = std::move(o);
    } catch (const CLI::CallForHelp &) {
        // The library throws help and version as kinds of ParseError, so their handlers must stand
        // before that one, or asking for help would end with status 2.
        outcome.exitCode = printed(program, app.help());
    } catch (const CLI::CallForVersion &) {
        outcome.exitCode = printed(program, versionText(program) + "\n");
    } catch (const CLI::ParseError &e) {
        std::cerr << program << ": " << oneLine(e.what()) << '\n';
        outcome.exitCode = 2;
    } catch (const std::exception &e) {
        // Catches what the value parsers, the path checks and the scenario's loading throw, with
        // the same form and status as the library's own errors.
        std::cerr << program << ": " << oneLine(e.what()) << '\n';
        outcome.exitCode = 2;
    }
    return outcome;
}

}  // namespace runner
