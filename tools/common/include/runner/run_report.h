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
// A field that the pass did not give (no request seen, no wait seen, no
// bytes taken) is empty in CSV and null in JSON. Rows are written at each pass line and,
// when flushEachRow, passed on to the file at once.
#pragma once

#include <cstdint>
#include <string>

#include "runner/pass_watch.h"
#include "sim/output_error.h"
#include "sim/output_file.h"

namespace runner {

class RunReport {
public:
    // Opens path; throws std::runtime_error when it cannot be written.
    RunReport(const std::string &path, bool flushEachRow);
    ~RunReport();
    RunReport(const RunReport &) = delete;
    RunReport &operator=(const RunReport &) = delete;

    void write(const PassRecord &record);
    // Flushes and closes the file; later writes are ignored.
    void close();
    // The first failed write or close, if any.
    const sim::OutputError &error() const { return error_; }

private:
    void put(const std::string &text);

    sim::OutputFile out_;
    sim::OutputError error_;
    bool jsonLines_ = false;
    bool flushEachRow_ = false;
    bool closed_ = false;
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
    sim::Nanos longestWait = 0;

    void add(const PassRecord &record);
    std::uint64_t notFresh() const { return passes - fresh; }
    // The passes that printed the last value again (no whole answer taken).
    std::uint64_t repeated() const { return passes - fresh - earlierAnswers; }
    // Several lines, each "<program>: <what> <count>".
    std::string text(const std::string &program, sim::Nanos limitInForce) const;
};

}  // namespace runner
