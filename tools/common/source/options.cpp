#include "runner/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <CLI/CLI.hpp>

#include "device/message_text.h"
#include "device/numbers.h"
#include "runner_version.h"

namespace runner {

device::Samples defaultSamples()
{
    device::Samples s{};
    for (std::size_t i = 0; i < 8; i++) {
        s[device::cellSlot(i)] = *device::countForVolts(3.7);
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

// A decimal whole number from lo to hi (a leading zero does not make it
// octal).
std::uint64_t parseWhole(const std::string &option, const std::string &text, std::uint64_t lo, std::uint64_t hi)
{
    return taken(device::readWhole(text, lo, hi), option, text, "a whole number",
                 std::to_string(lo) + " to " + std::to_string(hi));
}

device::Samples parseCountsList(const std::string &text)
{
    auto items = splitList(text);
    if (items.empty() || items.size() > device::kSampleSlots) {
        throw std::runtime_error("--counts: expected 1 to " + std::to_string(device::kSampleSlots) +
                                 " comma-separated counts");
    }
    device::Samples s{};
    for (std::size_t i = 0; i < items.size(); i++) {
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
    device::Samples s{};
    for (std::size_t i = 0; i < items.size(); i++) {
        double volts = taken(device::readDecimal(items[i], "0", "5"), "--cells", items[i],
                             "a voltage (a decimal number)", "0 to 5 V");
        s[device::cellSlot(i)] = *device::countForVolts(volts);  // every voltage from 0 to 5 has a count
    }
    return s;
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

namespace fs = std::filesystem;

std::string deviceAndInode(const struct stat &st)
{
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The path that opening path for writing creates or writes: while its last
// part is a symbolic link to nothing, the link's target (taken from the
// link's folder when relative), at most 40 links as the kernel follows.
std::string pathOpened(std::string path)
{
    for (int links = 0; links < 40; links++) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0) {
            return path;
        }
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) {
            return path;
        }
        path = (target.is_absolute() ? target : fs::path(path).parent_path() / target).string();
    }
    return path;
}

// Where writing to a path would go, for telling two paths of one file
// apart from two files. The kernel's view: the device and inode of the
// file, or of the folder it would be created in with its name there (so
// hard links, symbolic links to files and folders, "..", bind mounts and
// relative or absolute spellings all come to the same). When even the
// folder is missing, the path made absolute with the links of its existing
// part resolved and the rest normalised: two such paths that spell the
// same are one file, or fail to open alike.
struct FileIdentity {
    std::optional<std::string> kernel;
    std::string spelt;

    bool sameAs(const FileIdentity &other) const { return (kernel && kernel == other.kernel) || spelt == other.spelt; }
};

// Character devices (/dev/null, /dev/full, a terminal) are shared freely
// and have none.
std::optional<FileIdentity> fileIdentity(const std::string &given)
{
    const std::string path = pathOpened(given);
    FileIdentity id;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) {
            return std::nullopt;
        }
        id.kernel = deviceAndInode(st);
    } else {
        fs::path p(path);
        fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
        fs::path name = p.filename();
        if (!name.empty() && name != "." && name != ".." && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            id.kernel = deviceAndInode(st) + "/" + name.string();
        }
    }
    std::error_code ec;
    auto absolute = fs::weakly_canonical(path, ec);
    id.spelt = ec ? path : absolute.string();
    return id;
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
        stdoutIdentity = deviceAndInode(out);
    }
    std::vector<std::optional<FileIdentity>> outputIds, inputIds;
    for (const auto &p : outputs) {
        outputIds.push_back(fileIdentity(p.path));
    }
    for (const auto &p : inputs) {
        inputIds.push_back(fileIdentity(p.path));
    }
    for (std::size_t i = 0; i < outputs.size(); i++) {
        const auto &id = outputIds[i];
        if (!id) {
            continue;
        }
        const std::string what = outputs[i].option + ": " + quoted(outputs[i].path, std::string::npos) + " is ";
        for (std::size_t j = 0; j < i; j++) {
            if (outputIds[j] && id->sameAs(*outputIds[j])) {
                throw std::runtime_error(what + "also the " + outputs[j].option + " file");
            }
        }
        for (std::size_t j = 0; j < inputs.size(); j++) {
            if (inputIds[j] && id->sameAs(*inputIds[j])) {
                throw std::runtime_error(what + "the " + inputs[j].option + " file, an input");
            }
        }
        if (stdoutIdentity && id->kernel == stdoutIdentity) {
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

// A message on one line: the library's line breaks become spaces, and any
// other control character it echoes is escaped.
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
    return device::printable(s);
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
                                    "Cell voltages V1,...,V16 in volts, 0 to 5 each, missing ones 0 "
                                    "(default: eight cells of 3.7 V, the other channels 0)")
                         ->type_name("V1,...");
    auto *countsOpt =
        app.add_option("--counts", counts,
                       "Raw samples C1,...,C32 of the channels in slot order (1-18: the configured answer's "
                       "samples), 0 to 65535 each, decimal or 0x hex, missing ones 0")
            ->type_name("C1,...");
    cellsOpt->excludes(countsOpt);
    // A scenario gives every pass its samples, so a run takes them from it
    // or from --cells or --counts, never from both: refused, rather than
    // one of them silently giving way.
    auto *scenarioOpt =
        app.add_option("--scenario", scenarioPath,
                       "JSON file with the samples and faults of each pass (default: none); not with --cells "
                       "or --counts")
            ->type_name("FILE");
    scenarioOpt->excludes(cellsOpt);
    scenarioOpt->excludes(countsOpt);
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
                   "Random faults RATE[:SEED[:KIND,...]]: a share 0 to 1 of the passes (seed 1 unless given), "
                   "of the kinds named (default: every fault of the answer) for passes the scenario gives none");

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
    app.add_option_function<std::string>(
           "--gdb",
           [&port](const std::string &text) { port = static_cast<std::uint16_t>(parseWhole("--gdb", text, 0, 65535)); },
           "Halt at reset and serve GDB on 127.0.0.1:PORT, decimal, 0 to 65535 (0: a free port)")
        ->type_name("PORT");
}

}  // namespace runner
