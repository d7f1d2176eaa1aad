// SPDX-License-Identifier: Apache-2.0
// bms-emu-bench: speed and cycle figures of the target image on the emulated
// board, for docs/emulator.md. Runs the default samples (or a scenario)
// unpaced for a number of virtual seconds and prints:
//   - virtual seconds run per wall-clock second;
//   - the cycles the core ran per wall-clock second: the busy waits, idle
//     loops and sleep in WFI that are accounted in bulk count in virtual
//     time, not here;
//   - cycles per pass (from one "Pack Voltage" line to the next) outside the
//     delay routines, the share of them spent in the response wait, and
//     those outside the delays and the polling loops;
//   - cycles per call of CRC16 on the 39-byte answer and on the commands,
//     of getCellVoltage and of rt_printf of the pass line;
//   - with --probe NAME, the cycles per call of other functions;
//   - with --profile, one more pass stepped instruction by instruction, its
//     cycles by the function the PC was in.
// With --kv it prints the same figures as key=value lines instead, one per
// line, every value a number (scripts/bench.sh reads them).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <unicorn/unicorn.h>

#include "emu/cycle_model.h"
#include "emu/elf_image.h"
#include "emu/machine.h"
#include "runner/standard_board.h"

namespace {

// Deleter for the unique_ptr that owns the board's output stream. unique_ptr calls it only for a
// non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// An empty vector gives 0 instead of dividing 0 by 0, which would print nan where --kv promises a
// number. A probed function that never returned from a call therefore shows a mean of 0 next to a
// count of 0 calls.
double mean(const std::vector<std::uint64_t> &v)
{
    if (v.empty()) {
        return 0;
    }
    double sum = 0;
    for (auto x : v) {
        sum += static_cast<double>(x);
    }
    return sum / static_cast<double>(v.size());
}

// Cycles of the returned calls of function whose entry lies in [from, to).
std::uint64_t cyclesIn(const emu::Machine &m, const std::string &function, emu::Cycles from, emu::Cycles to)
{
    std::uint64_t sum = 0;
    // An exit of zero marks a call that has not returned, so it has no duration yet. The window is
    // half-open: a call entered exactly on a pass line counts in the pass that starts there, never
    // in both. A call is charged whole to the pass it was entered in, including the time of
    // whatever it called and any part after the window's end.
    for (const auto &c : m.calls(function)) {
        if (c.exit != emu::Cycles{} && c.entry >= from && c.entry < to) {
            sum += (c.exit - c.entry).count();
        }
    }
    return sum;
}

}  // namespace

// The order of the stages matters: the probes and the console hook are set before the run that
// feeds them, all figures are taken from that run, and the optional profile comes last because it
// moves the same machine further. Errors inside the inner try end with status 1 and a message on
// stderr.
int main(int argc, char **argv)
try {
    CLI::App app{"Speed and cycle figures of the target image on the emulated board."};
    app.name("bms-emu-bench");
    std::string imagePath;
    unsigned seconds = 60;
    app.add_option("IMAGE", imagePath, "The target image (ELF)")->required();
    std::string scenarioPath;
    app.add_option("--seconds", seconds, "Virtual seconds to run (default 60)")->check(CLI::Range(2U, 36000U));
    app.add_option("--scenario", scenarioPath, "A scenario file (default: the default samples, no faults)");
    bool kv = false;
    app.add_flag("--kv", kv, "Print the figures as key=value lines, one per line, instead of the text");
    std::vector<std::string> extra;
    app.add_option("--probe", extra, "Also print the cycles per call of this function (repeatable)");
    bool profile = false;
    app.add_flag("--profile", profile,
                 "Then step one more pass instruction by instruction and print its cycles by function "
                 "(delays and polling loops run for real)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 also reports --help this way. app.exit prints the help or the error and returns
        // the matching status, 0 for help.
        return app.exit(e);
    }
    try {
        emu::ElfImage image = emu::ElfImage::load(imagePath);
        runner::RunOptions options;
        options.fast = true;
        options.samples = runner::defaultSamples();
        if (!scenarioPath.empty()) {
            options.scenario = device::loadScenario(scenarioPath);
        }
        // What the board writes to its stream is discarded, so that stdout holds only the figures.
        // The handle is declared before the board that receives the raw pointer, so it is closed
        // after the board is destroyed.
        std::unique_ptr<std::FILE, FileCloser> sink(std::fopen("/dev/null", "w"));
        if (!sink) {
            throw std::runtime_error("cannot open /dev/null");
        }
        runner::StandardBoard board(options, sink.get());
        emu::Machine machine(board, image, board.application());
        const emu::CycleModel &model = machine.cycleModel();
        // The figures below look calls up by these names, so a function they use has to be probed
        // here. One missing from the image ends the program at once instead of showing up later as
        // a mean of 0.
        const char *functions[] = {"CRC16", "getCellVoltage", "WaitRespFrame", "delayms", "delayus", "rt_printf"};
        for (const char *f : functions) {
            if (!machine.probe(f)) {
                throw std::runtime_error(std::string("the image has no function ") + f);
            }
        }
        for (const std::string &name : extra) {
            if (!machine.probe(name)) {
                throw std::runtime_error("the image has no function " + name);
            }
        }
        std::vector<emu::Cycles> passLines;
        std::vector<std::uint64_t> pollAt;  // polling cycles accounted up to each pass line
        std::string line;
        // Console text may come in pieces of any size, so it is collected in line and only whole
        // lines are taken off. "Pack Vol" followed by "tage: 1\n" gives one match, stamped when
        // the newline arrives; an unfinished tail stays for the next call. Both vectors grow
        // together, so the same index means the same pass line. The hook stays in place for the
        // stepping under --profile.
        machine.onConsole = [&](const char *text, std::size_t length) {
            line.append(text, length);
            for (auto nl = line.find('\n'); nl != std::string::npos; nl = line.find('\n')) {
                if (line.rfind("Pack Voltage", 0) == 0) {
                    passLines.push_back(machine.cycles());
                    pollAt.push_back(machine.pollCyclesSkipped().count());
                }
                line.erase(0, nl + 1);
            }
        };

        // Only the run itself is timed; loading the image, building the board and setting the
        // probes are left out.
        auto start = std::chrono::steady_clock::now();
        emu::RunResult result = machine.run(model.perSecond() * seconds);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result.reason == emu::RunResult::Reason::Fault) {
            throw std::runtime_error(result.message);
        }
        // Three lines are the least that give one steady pass: the interval before the second line
        // is dropped, which leaves the one from the second to the third.
        if (passLines.size() < 3) {
            throw std::runtime_error("fewer than three passes in the run");
        }

        // Steady passes: from the second "Pack Voltage" line on.
        std::vector<std::uint64_t> outside, working, waiting;
        // With 5 pass lines i takes 1, 2 and 3, which gives three intervals; the one between the
        // first two lines is left out.
        for (std::size_t i = 1; i + 1 < passLines.size(); i++) {
            emu::Cycles from = passLines[i];
            emu::Cycles to = passLines[i + 1];
            std::uint64_t delays = cyclesIn(machine, "delayms", from, to) + cyclesIn(machine, "delayus", from, to);
            // A pass of 1000 cycles with 600 in the delay routines and 150 accounted to polling
            // gives 400 here and 250 in working. The two delay sums are added, so this holds as
            // long as neither routine calls the other, since a call's time includes its callees.
            outside.push_back((to - from).count() - delays);
            working.push_back((to - from).count() - delays - (pollAt[i + 1] - pollAt[i]));
            // The response wait is a part of outside, not something taken off it.
            waiting.push_back(cyclesIn(machine, "WaitRespFrame", from, to));
        }
        // Keyed by the call's arg1, used as the number of bytes covered. The map is ordered, so
        // the lengths print in ascending order.
        std::map<std::uint32_t, std::vector<std::uint64_t>> crcByLength;
        for (const auto &c : machine.calls("CRC16")) {
            if (c.exit != emu::Cycles{}) {
                crcByLength[c.arg1].push_back((c.exit - c.entry).count());
            }
        }
        std::vector<std::uint64_t> cell;
        for (const auto &c : machine.calls("getCellVoltage")) {
            if (c.exit != emu::Cycles{}) {
                cell.push_back((c.exit - c.entry).count());
            }
        }
        // Widened to unsigned long long to match %llu, since std::uint64_t is unsigned long on
        // some platforms.
        const auto virtualCycles = static_cast<unsigned long long>(machine.cycles().count());
        const auto executedCycles =
            static_cast<unsigned long long>((machine.cycles() - machine.cyclesAccounted()).count());
        double virtualSeconds = static_cast<double>(virtualCycles) / static_cast<double>(model.perSecond().count());
        const auto delayPasses = static_cast<unsigned long long>(machine.passesSkipped());
        const auto pollPasses = static_cast<unsigned long long>(machine.pollPassesSkipped());
        // Unlike cyclesIn, this covers the whole run, first pass included. Calls that have not
        // returned are skipped, so the size of the result is the number of completed calls.
        auto cyclesPerCall = [&machine](const std::string &function) {
            std::vector<std::uint64_t> v;
            for (const auto &c : machine.calls(function)) {
                if (c.exit != emu::Cycles{}) {
                    v.push_back((c.exit - c.entry).count());
                }
            }
            return v;
        };
        // Every rt_printf after the first (the banner) prints a pass line.
        std::vector<std::uint64_t> passLine = cyclesPerCall("rt_printf");
        if (!passLine.empty()) {
            passLine.erase(passLine.begin());
        }

        if (kv) {
            std::printf("virtual_seconds=%.3f\n", virtualSeconds);
            std::printf("wall_seconds=%.3f\n", wall);
            std::printf("virtual_seconds_per_wall_second=%.1f\n", virtualSeconds / wall);
            std::printf("virtual_cycles=%llu\n", virtualCycles);
            std::printf("executed_cycles=%llu\n", executedCycles);
            std::printf("executed_cycles_per_wall_second=%.0f\n", static_cast<double>(executedCycles) / wall);
            // This counts pass lines, not the intervals averaged below: 60 lines give means over
            // 58 passes.
            std::printf("passes=%zu\n", passLines.size());
            std::printf("cycles_per_pass_outside_delays=%.0f\n", mean(outside));
            std::printf("response_wait_cycles_per_pass=%.0f\n", mean(waiting));
            std::printf("cycles_per_pass_outside_delays_and_polls=%.0f\n", mean(working));
            std::printf("delay_loop_passes_accounted=%llu\n", delayPasses);
            std::printf("polling_passes_accounted=%llu\n", pollPasses);
            // The length is part of the key, so that each length gets its own pair of lines, such
            // as crc16_37_bytes_calls.
            for (const auto &[length, v] : crcByLength) {
                std::printf("crc16_%u_bytes_cycles_per_call=%.0f\n", length, mean(v));
                std::printf("crc16_%u_bytes_calls=%zu\n", length, v.size());
            }
            std::printf("get_cell_voltage_cycles_per_call=%.0f\n", mean(cell));
            std::printf("get_cell_voltage_calls=%zu\n", cell.size());
            std::printf("rt_printf_pass_line_cycles_per_call=%.0f\n", mean(passLine));
            for (const std::string &f : extra) {
                std::vector<std::uint64_t> v = cyclesPerCall(f);
                std::printf("probe_%s_cycles_per_call=%.0f\n", f.c_str(), mean(v));
                std::printf("probe_%s_calls=%zu\n", f.c_str(), v.size());
            }
        } else {
            std::printf("image                          %s\n", imagePath.c_str());
            std::printf("scenario                       %s\n",
                        scenarioPath.empty() ? "(default)" : scenarioPath.c_str());
            std::printf("virtual time                   %.3f s in %.3f s wall clock\n", virtualSeconds, wall);
            std::printf("speed                          %.1f virtual seconds per wall-clock second\n",
                        virtualSeconds / wall);
            std::printf("cycles run per second          %.1f million per wall-clock second\n",
                        static_cast<double>(executedCycles) / wall / 1e6);
            std::printf("cycles run                     %llu of %llu virtual (%.2f %%; the rest accounted in bulk: "
                        "busy waits, idle loops, WFI)\n",
                        executedCycles, virtualCycles,
                        100.0 * static_cast<double>(executedCycles) / static_cast<double>(virtualCycles));
            std::printf("passes                         %zu\n", passLines.size());
            std::printf("cycles per pass outside delays %.0f (response wait included: %.0f per call)\n", mean(outside),
                        mean(waiting));
            std::printf("cycles per pass outside delays and polling loops %.0f\n", mean(working));
            std::printf("delay-loop passes accounted    %llu\n", delayPasses);
            std::printf("polling passes accounted       %llu\n", pollPasses);
            for (const auto &[length, v] : crcByLength) {
                // The CRC of the 39-byte answer covers 37 bytes, as the 2 bytes of the CRC itself
                // are not included.
                std::printf("CRC16 over %2u bytes            %.0f cycles per call (%zu calls)%s\n", length, mean(v),
                            v.size(), length == 37 ? "  <- the 39-byte answer" : "");
            }
            std::printf("getCellVoltage                 %.0f cycles per call (%zu calls)\n", mean(cell), cell.size());
            std::printf("rt_printf of the pass line     %.0f cycles per call (%zu calls)\n", mean(passLine),
                        passLine.size());
            for (const std::string &f : extra) {
                std::vector<std::uint64_t> v = cyclesPerCall(f);
                // Calls per pass is taken over the whole run: 120 calls with 60 pass lines print
                // 2.00.
                std::printf("%-30s %.0f cycles per call (%zu calls, %.2f per pass)\n", f.c_str(), mean(v), v.size(),
                            static_cast<double>(v.size()) / static_cast<double>(passLines.size()));
            }
        }
        // Stepping adds cycles, calls and pass lines to the same machine, so it must follow the
        // printing above.
        if (profile) {
            // From the next pass line to the one after, by the function the PC is in.
            std::size_t lines = passLines.size();
            // Each step may print a line (onConsole above).
            // cppcheck-suppress knownConditionTrueFalse
            while (passLines.size() == lines) {
                if (machine.step().reason == emu::RunResult::Reason::Fault) {
                    throw std::runtime_error("fault while stepping");
                }
            }
            std::map<std::string, std::uint64_t> byFunction;
            const auto &functionsByAddress = image.functions();
            while (passLines.size() == lines + 1) {
                // The PC is read before the step, because the step moves it; the cycles belong to
                // the function that held the instruction, even when that instruction is a call or
                // a return.
                std::uint32_t pc = machine.reg(UC_ARM_REG_PC);
                emu::Cycles before = machine.cycles();
                if (machine.step().reason == emu::RunResult::Reason::Fault) {
                    throw std::runtime_error("fault while stepping");
                }
                // upper_bound finds the first function that starts after pc, so the one before it
                // is the only candidate, and its size decides. With a function at 0x100 of size
                // 0x20 and the next at 0x200, pc 0x110 belongs to the first, while 0x150 lies in
                // the gap and is counted under "?". The test against begin() keeps std::prev off
                // the start of the map.
                auto it = functionsByAddress.upper_bound(pc);
                std::string name = "?";
                if (it != functionsByAddress.begin() && pc < std::prev(it)->first + std::prev(it)->second.size) {
                    name = std::prev(it)->second.name;
                }
                byFunction[name] += (machine.cycles() - before).count();
            }
            // The cycles come first in the pair so that they decide the order; sorting through
            // reverse iterators puts the largest first.
            std::vector<std::pair<std::uint64_t, std::string>> sorted;
            sorted.reserve(byFunction.size());
            for (const auto &[name, cycles] : byFunction) {
                sorted.emplace_back(cycles, name);
            }
            std::sort(sorted.rbegin(), sorted.rend());
            std::printf("profile of one pass, cycles by function (self):\n");
            for (const auto &[cycles, name] : sorted) {
                std::printf("  %10llu  %s\n", static_cast<unsigned long long>(cycles), name.c_str());
            }
        }
        // printf buffers its output, so a failed write may show only at the flush. Without this
        // check a reader of the key=value lines could get a truncated set with status 0.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            throw std::runtime_error("cannot write the figures to the standard output");
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bms-emu-bench: %s\n", e.what());
        return 1;
    }
    return 0;
} catch (const std::exception &e) {
    // Setting up the command line can throw too (before the parse).
    std::fprintf(stderr, "bms-emu-bench: %s\n", e.what());
    return 1;
}
