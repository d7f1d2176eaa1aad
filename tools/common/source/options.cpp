#include "runner/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <CLI/CLI.hpp>

#include "runner_version.h"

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

// Decimal or 0x hex digits: a count, whether or not in range.
bool isCountSyntax(const std::string &text)
{
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    return !digits.empty() &&
           digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos;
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
            throw std::runtime_error(
                "--counts: '" + items[i] + "' " +
                (isCountSyntax(items[i]) ? "is out of range (0 to 65535)" : "is not a count (decimal or 0x hex)"));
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
            bool number = !t.empty() && ec == std::errc{} && ptr == t.data() + t.size();
            throw std::runtime_error("--cells: '" + t + "' " +
                                     (number ? "is out of range (0 to 5 V)" : "is not a voltage (a decimal number)"));
        }
        s[i] = *c;
    }
    return s;
}

// A decimal whole number from lo to hi (a leading zero does not make it
// octal); the error says which of the two it is not.
std::uint64_t parseWhole(const std::string &option, const std::string &text, std::uint64_t lo, std::uint64_t hi)
{
    bool negative = !text.empty() && text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        throw std::runtime_error(option + ": '" + text + "' is not a whole number");
    }
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (negative || ec != std::errc{} || n < lo || n > hi) {
        std::string range = hi == std::numeric_limits<std::uint64_t>::max()
                                ? std::to_string(lo) + " or more"
                                : std::to_string(lo) + " to " + std::to_string(hi);
        throw std::runtime_error(option + ": '" + text + "' is out of range (" + range + ")");
    }
    (void)ptr;
    return n;
}

// Descriptors 0 to 2 that are closed are taken by /dev/null, read only: a
// file the run opens then cannot become standard output (or error), and
// writing the firmware's output to a closed standard output fails, as it
// should, instead of landing in a log.
void reserveStandardStreams()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        int got = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}

// What identifies a file: device and inode when it exists, else its
// absolute path. Character devices (/dev/null, /dev/full, a terminal) are
// shared freely and have none.
std::optional<std::string> fileIdentity(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) {
            return std::nullopt;
        }
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    std::error_code ec;
    auto absolute = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : absolute.string();
}

struct NamedPath {
    std::string option;
    std::string path;
};

// Refuses '-', two outputs on one file and an output on an input (or on
// the file standard output goes to).
void checkPaths(const std::vector<NamedPath> &outputs, const std::vector<NamedPath> &inputs)
{
    for (const auto &p : inputs) {
        if (p.path == "-") {
            throw std::runtime_error(p.option + ": '-' is not read as standard input (write ./- for a file named -)");
        }
    }
    for (const auto &p : outputs) {
        if (p.path == "-") {
            throw std::runtime_error(p.option +
                                     ": '-' is refused: standard output is the firmware's alone (write ./- for a "
                                     "file named -)");
        }
    }
    struct stat out {};
    std::optional<std::string> stdoutIdentity;
    if (fstat(STDOUT_FILENO, &out) == 0 && !S_ISCHR(out.st_mode)) {
        stdoutIdentity = std::to_string(out.st_dev) + ":" + std::to_string(out.st_ino);
    }
    for (std::size_t i = 0; i < outputs.size(); i++) {
        auto id = fileIdentity(outputs[i].path);
        if (!id) {
            continue;
        }
        const std::string what = outputs[i].option + ": '" + outputs[i].path + "' is ";
        for (std::size_t j = 0; j < i; j++) {
            if (fileIdentity(outputs[j].path) == id) {
                throw std::runtime_error(what + "also the " + outputs[j].option + " file");
            }
        }
        for (const auto &in : inputs) {
            if (fileIdentity(in.path) == id) {
                throw std::runtime_error(what + "the " + in.option + " file, an input");
            }
        }
        if (stdoutIdentity == id) {
            throw std::runtime_error(what + "where standard output goes");
        }
    }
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
    std::cout << text << std::flush;
    if (!std::cout) {
        std::cerr << program << ": cannot write standard output: " << std::strerror(errno) << '\n';
        return 1;
    }
    return 0;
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
                             const std::function<void(CLI::App &)> &addArguments,
                             const std::vector<InputArgument> &inputs)
{
    reserveStandardStreams();
    CLI::App app{about};
    app.name(program);
    std::string passes, cells, counts, scenarioPath, frames, vcd, conversionUs;
    bool fast = false;
    app.set_version_flag("--version", versionText(program), "Print the version and exit");
    app.add_option("--passes", passes,
                   "Stop after the Nth \"Pack Voltage\" line; N from 1 up (default: run until interrupted)")
        ->type_name("N");
    app.add_flag("--fast", fast, "Run unpaced (default: paced to the wall clock, a line a second)");
    auto *cellsOpt = app.add_option("--cells", cells,
                                    "Cell voltages V1,...,V8 in volts, 0 to 5 each, missing ones 0 "
                                    "(default: eight cells of 3.7 V, the other channels 0)")
                         ->type_name("V1,...");
    auto *countsOpt =
        app.add_option("--counts", counts, "Raw samples C1,...,C18, 0 to 65535 each, decimal or 0x hex, missing ones 0")
            ->type_name("C1,...");
    cellsOpt->excludes(countsOpt);
    app.add_option("--scenario", scenarioPath, "JSON file with the samples and faults of each pass (default: none)")
        ->type_name("FILE");
    app.add_option("--conversion-us", conversionUs,
                   "The device's conversion delay in microseconds, decimal, 0 to 1000000 (default: the "
                   "scenario's conversion_us, else 1000)")
        ->type_name("N");
    app.add_option("--frames", frames, "Write a frame log to FILE (default: none)")->type_name("FILE");
    app.add_option("--vcd", vcd, "Write a waveform (Value Change Dump) to FILE (default: none)")->type_name("FILE");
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
        o.program = program;
        o.fast = fast;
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
            inputPaths.push_back({in.label, *in.path});
        }
        if (app.count("--frames") > 0) {
            o.framesPath = frames;
            outputPaths.push_back({"--frames", frames});
        }
        if (app.count("--vcd") > 0) {
            o.vcdPath = vcd;
            outputPaths.push_back({"--vcd", vcd});
        }
        if (app.count("--report") > 0) {
            if (report.empty()) {
                throw std::runtime_error("--report: the file name is empty");
            }
            o.reportPath = report;
            outputPaths.push_back({"--report", report});
        }
        checkPaths(outputPaths, inputPaths);
        if (app.count("--scenario") > 0) {
            o.scenario = device::loadScenario(scenarioPath);
            if (o.scenario.conversionDelay && app.count("--conversion-us") == 0) {
                o.conversionDelay = *o.scenario.conversionDelay;
            }
        }
        o.summary = summary;
        o.strict = strict;
        if (app.count("--faults") > 0) {
            o.randomFaults = device::parseRandomFaults(faults);
        }
        outcome.options = std::move(o);
    } catch (const CLI::CallForHelp &) {
        outcome.exitCode = printed(program, app.help());
    } catch (const CLI::CallForVersion &) {
        outcome.exitCode = printed(program, versionText(program) + "\n");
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
