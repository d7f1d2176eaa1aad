// SPDX-License-Identifier: Apache-2.0
// The run report (--report FILE): one row per pass, as CSV with a header,
// or as JSON Lines (one object per pass, the same names) when FILE ends in
// ".jsonl". The columns, in this order:
//
//   pass        the pass number, 1 for the first pass line
//   request_us  virtual time (µs) when the device took the pass's sampling request
//   fault       the pass's fault (a fault kind's name): of the device's answer,
//               or of the device itself
//   outcome     how the wait ended: taken, timeout, mismatch, refused, short
//   limit_us    the wait's time limit (µs)
//   wait_us     how long the wait took (µs), to the flag that ended it
//   value       the value printed
//   fresh       1 when it is this pass's own answer, taken whole by its wait, else 0
//   c1..c18     the first 18 samples of the device's answer, in counts (the
//               configured answer's 18; empty past what the answer carries)
//   v1..v18     the same in volts (counts × 0.000076295), 6 decimals
//   answer_pass the pass whose sampling request the bytes the wait took
//               answered (an earlier one for a late answer)
//   fault_line  the level on the fault line (port A pin 1) at the pass line, 0 or 1
//
// With a scenario's pack, and only then (so that every other report keeps
// its columns), these follow:
//
//   pack_a      the pack's current (A, discharge positive) at the pass's
//               conversion, 6 decimals
//   soc1..socN  the state of charge of cells 1 to N (the pack's cells) at
//               that conversion, a fraction of full charge, 6 decimals
//
// A pass in which the device made no conversion has them empty.
//
// A field that the pass did not give (no request seen, no wait seen, no
// bytes taken) is empty in CSV and null in JSON. Rows are written at each pass line and,
// when flushEachRow, passed on to the file at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/pass_watch.h"
#include "runner/recorder_file.h"
#include "sim/output_error.h"

namespace runner {

// The pack's state at a pass's conversion.
struct PackReading {
    double current = 0.0;  // amperes, discharge positive
    std::array<double, 16> soc{};
    std::size_t cells = 0;
};

class RunReport {
public:
    // Opens path; throws std::runtime_error when it cannot be written.
    // packCells: the cells of the scenario's pack (0: none, and no pack
    // columns).
    RunReport(const std::string &path, bool flushEachRow, std::size_t packCells = 0);
    ~RunReport();
    RunReport(const RunReport &) = delete;
    RunReport &operator=(const RunReport &) = delete;

    // pack: the pack's state at the pass's conversion, if any.
    void write(const PassRecord &record, const PackReading *pack = nullptr);
    // Flushes and closes the file; later writes are ignored.
    void close() { file_.close(); }
    // The first failed write or close, if any.
    const sim::OutputError &error() const { return file_.error(); }

private:
    std::vector<std::string> columns_;
    std::size_t packCells_ = 0;
    RecorderFile file_;
    bool jsonLines_ = false;
};

// The counts --summary prints.
struct RunSummary {
    std::uint64_t passes = 0;
    std::uint64_t fresh = 0;
    std::uint64_t earlierAnswers = 0;  // whole answers taken, of an earlier pass's request
    std::uint64_t timeouts = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t refused = 0;
    std::uint64_t shortFrames = 0;
    sim::Nanos longestWait{};

    void add(const PassRecord &record);
    std::uint64_t notFresh() const { return passes - fresh; }
    // The passes that printed the last value again (no whole answer taken).
    std::uint64_t repeated() const { return passes - fresh - earlierAnswers; }
    // Several lines, each "<program>: <what> <count>".
    std::string text(const std::string &program, sim::Nanos limitInForce) const;
};

}  // namespace runner
