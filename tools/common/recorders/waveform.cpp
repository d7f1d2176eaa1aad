// SPDX-License-Identifier: Apache-2.0
// --vcd FILE: the waveform of the board's lines and the program's completion
// flags (sim/vcd_writer.h). After a fatal signal the program raised itself,
// the changes it holds up to the board's present time go into the file.
#include <memory>

#include "runner/recorder.h"
#include "sim/fatal_signal.h"
#include "sim/vcd_writer.h"

namespace runner {
namespace {

sim::VcdWriter::Wiring wiring(const sim::Application &application)
{
    sim::VcdWriter::Wiring w{sim::kWakePin, sim::kFaultPin, {}};
    for (const auto &flag : application.flags) {
        w.flagLabels.push_back(flag.label);
    }
    return w;
}

class Waveform : public Recorder, private sim::FatalSaver {
public:
    Waveform(RecorderContext &context, const std::string &path)
        : scheduler_(context.board().scheduler()),
          vcd_(path, context.board().bus(), wiring(context.board().application()))
    {
        watchFatalSignals();
        closing_ =
            context.board().bus().subscribe<sim::RunEnding>([this](const sim::RunEnding &) { unwatchFatalSignals(); });
    }
    ~Waveform() override { unwatchFatalSignals(); }
    const sim::OutputError *outputError() const override { return &vcd_.outputError(); }

private:
    void saveHeld() noexcept override { vcd_.writeUpTo(scheduler_.now()); }

    const sim::Scheduler &scheduler_;
    sim::VcdWriter vcd_;
    sim::Subscription closing_;
};

const RegisterRecorder kWaveform{{
    "vcd",
    "Write a waveform (Value Change Dump) to FILE (default: none)",
    true,
    20,
    [](RecorderContext &context, const std::string &path) { return std::make_unique<Waveform>(context, path); },
}};

}  // namespace
}  // namespace runner
