// SPDX-License-Identifier: Apache-2.0
// --report FILE: a row per pass (runner/run_report.h), CSV or JSON Lines.
#include <memory>
#include <stdexcept>

#include "runner/recorder.h"
#include "runner/run_report.h"

namespace runner {
namespace {

// Turns each pass the context reports into one row of the report, and closes the file when the bus
// publishes the run's ending, so later passes write nothing.
class ReportRecorder : public Recorder {
public:
    ReportRecorder(RecorderContext &context, const std::string &path)
        : report_(path, context.followed(), context.packCells())
    {
        // The pack's state is looked up by the record's own pass number, so a row never carries
        // another pass's reading.
        context.onPass([this, &context](const PassRecord &r) { report_.write(r, context.packReading(r.pass)); });
        closing_ = context.board().bus().subscribe<sim::RunEnding>([this](const sim::RunEnding &) { report_.close(); });
    }
    const sim::OutputError *outputError() const override { return &report_.error(); }

private:
    RunReport report_;
    // Declared after report_, so destroyed before it.
    sim::Subscription closing_;
};

const RegisterRecorder kReport{{
    "report",
    "Write a run report to FILE: a row per pass, CSV or, for a name ending in .jsonl, JSON Lines",
    true,
    30,
    [](RecorderContext &context, const std::string &path) { return std::make_unique<ReportRecorder>(context, path); },
}};

}  // namespace
}  // namespace runner
