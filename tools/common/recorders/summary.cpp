// SPDX-License-Identifier: Apache-2.0
// --summary and --strict: what the passes came to, on standard error at the
// run's end (runner/run_report.h's RunSummary), and an exit status of 1
// when a pass took no fresh answer.
#include <iostream>
#include <memory>

#include "runner/recorder.h"
#include "runner/run_report.h"

namespace runner {
namespace {

// Counts the passes; at the run's end, its verdict.
class PassCount : public Recorder {
public:
    explicit PassCount(RecorderContext &context) : context_(context)
    {
        context.onPass([this](const PassRecord &r) { counts_.add(r); });
        ending_ = context.board().bus().subscribe<sim::RunEnding>([this](const sim::RunEnding &) { ended(); });
    }
    bool passed() const override { return passed_; }

protected:
    virtual void ended() = 0;

    RecorderContext &context_;
    RunSummary counts_;
    bool passed_ = true;

private:
    sim::Subscription ending_;
};

class Summary : public PassCount {
public:
    using PassCount::PassCount;

private:
    void ended() override
    {
        std::cerr << counts_.text(context_.options().program, context_.limitInForce()) << std::flush;
        // Standard error was the summary's only way out: its failure is
        // told by the exit status alone.
        passed_ = static_cast<bool>(std::cerr);
    }
};

class Strict : public PassCount {
public:
    using PassCount::PassCount;

private:
    void ended() override
    {
        if (counts_.notFresh() > 0) {
            std::cerr << context_.options().program << ": strict: " << counts_.notFresh() << " of " << counts_.passes
                      << " passes took no fresh answer\n";
            passed_ = false;
        }
    }
};

const RegisterRecorder kSummary{{
    "summary",
    "At exit, print on stderr what the passes came to",
    false,
    40,
    [](RecorderContext &context, const std::string &) { return std::make_unique<Summary>(context); },
}};

const RegisterRecorder kStrict{{
    "strict",
    "Exit with status 1 when a pass took no fresh answer",
    false,
    50,
    [](RecorderContext &context, const std::string &) { return std::make_unique<Strict>(context); },
}};

}  // namespace
}  // namespace runner
