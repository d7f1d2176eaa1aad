#include "runner/options.h"

#include <charconv>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <CLI/CLI.hpp>

namespace runner {

device::Samples defaultSamples()
{
    device::Samples s{};
    for (int i = 0; i < 8; i++) {
        s[i] = *device::countForVolts(3.7);
    }
    return s;
}

namespace {

std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, ',')) {
        items.push_back(item);
    }
    if (!text.empty() && text.back() == ',') {
        items.emplace_back();
    }
    return items;
}

device::Samples parseCountsList(const std::string &text)
{
    auto items = splitList(text);
    if (items.empty() || items.size() > device::kSampleCount) {
        throw std::runtime_error("--counts: expected 1 to 18 comma-separated counts");
    }
    device::Samples s{};
    for (std::size_t i = 0; i < items.size(); i++) {
        auto c = device::parseCount(items[i]);
        if (!c) {
            throw std::runtime_error("--counts: '" + items[i] + "' is not a count from 0 to 65535 (decimal or 0x hex)");
        }
        s[i] = *c;
    }
    return s;
}

device::Samples parseCellsList(const std::string &text)
{
    auto items = splitList(text);
    if (items.empty() || items.size() > 8) {
        throw std::runtime_error("--cells: expected 1 to 8 comma-separated voltages");
    }
    device::Samples s{};
    for (std::size_t i = 0; i < items.size(); i++) {
        double v = 0;
        const std::string &t = items[i];
        auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        std::optional<std::uint16_t> c;
        if (!t.empty() && ec == std::errc{} && ptr == t.data() + t.size()) {
            c = device::countForVolts(v);
        }
        if (!c) {
            throw std::runtime_error("--cells: '" + t + "' is not a voltage from 0 to 5");
        }
        s[i] = *c;
    }
    return s;
}

std::uint64_t parsePasses(const std::string &text)
{
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || n == 0) {
        throw std::runtime_error("--passes: '" + text + "' is not a whole number from 1 up");
    }
    return n;
}

std::string oneLine(std::string s)
{
    for (char &c : s) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

}  // namespace

ParseOutcome parseRunOptions(int argc, char **argv, const std::string &program, const std::string &about,
                             const std::function<void(CLI::App &)> &addArguments)
{
    CLI::App app{about};
    app.name(program);
    std::string passes, cells, counts, scenarioPath, frames, vcd;
    unsigned conversionUs = 1000;
    bool fast = false;
    app.add_option("--passes", passes, "Stop after the Nth \"Pack Voltage\" line");
    app.add_flag("--fast", fast, "Run unpaced instead of following the wall clock");
    auto *cellsOpt = app.add_option("--cells", cells, "Cell voltages V1,...,V8 in volts (missing ones 0)");
    auto *countsOpt = app.add_option("--counts", counts, "Raw samples C1,...,C18, decimal or 0x hex (missing ones 0)");
    cellsOpt->excludes(countsOpt);
    app.add_option("--scenario", scenarioPath, "JSON file with the samples and faults of each pass");
    app.add_option("--conversion-us", conversionUs, "The device's conversion delay in microseconds (default 1000)")
        ->check(CLI::Range(0U, 1000000U));
    app.add_option("--frames", frames, "Write a frame log to FILE");
    app.add_option("--vcd", vcd, "Write a waveform (Value Change Dump) to FILE");
    // What each pass came to, and faults drawn at random.
    std::string report, faults;
    bool summary = false, strict = false;
    app.add_option("--report", report,
                   "Write a run report to FILE: a row per pass, CSV or, for a name ending in .jsonl, JSON Lines");
    app.add_flag("--summary", summary, "At exit, print on stderr what the passes came to");
    app.add_flag("--strict", strict, "Exit with status 1 when a pass took no fresh answer");
    app.add_option("--faults", faults,
                   "Random faults RATE[:SEED[:KIND,...]]: a share 0 to 1 of the answers (seed 1 unless given), "
                   "of the kinds named (default all) for passes the scenario gives none");

    if (addArguments) {
        addArguments(app);
    }

    ParseOutcome outcome;
    try {
        app.parse(argc, argv);
        RunOptions o;
        o.fast = fast;
        o.samples = defaultSamples();
        if (!passes.empty() || app.count("--passes") > 0) {
            o.passes = parsePasses(passes);
        }
        if (app.count("--cells") > 0) {
            o.samples = parseCellsList(cells);
        }
        if (app.count("--counts") > 0) {
            o.samples = parseCountsList(counts);
        }
        o.conversionDelay = sim::microseconds(conversionUs);
        if (app.count("--scenario") > 0) {
            o.scenario = device::loadScenario(scenarioPath);
            if (o.scenario.conversionDelay && app.count("--conversion-us") == 0) {
                o.conversionDelay = *o.scenario.conversionDelay;
            }
        }
        if (app.count("--frames") > 0) {
            o.framesPath = frames;
        }
        if (app.count("--vcd") > 0) {
            o.vcdPath = vcd;
        }
        o.program = program;
        if (app.count("--report") > 0) {
            if (report.empty()) {
                throw std::runtime_error("--report: the file name is empty");
            }
            o.reportPath = report;
        }
        o.summary = summary;
        o.strict = strict;
        if (app.count("--faults") > 0) {
            o.randomFaults = device::parseRandomFaults(faults);
        }
        outcome.options = std::move(o);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        outcome.exitCode = 0;
    } catch (const CLI::ParseError &e) {
        std::cerr << program << ": " << oneLine(e.what()) << '\n';
        outcome.exitCode = 2;
    } catch (const std::exception &e) {
        std::cerr << program << ": " << oneLine(e.what()) << '\n';
        outcome.exitCode = 2;
    }
    return outcome;
}

// bms-emu's debugger.
void addGdbOption(CLI::App &app, std::optional<std::uint16_t> &port)
{
    app.add_option_function<unsigned>(
           "--gdb", [&port](const unsigned &p) { port = static_cast<std::uint16_t>(p); },
           "Halt at reset and serve GDB on 127.0.0.1:PORT (0: a free port)")
        ->type_name("PORT")
        ->check(CLI::Range(0U, 65535U));
}

}  // namespace runner
