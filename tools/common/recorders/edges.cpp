// SPDX-License-Identifier: Apache-2.0
// --edges FILE: every edge of a pin of GPIO port A, as CSV:
//
//   time_us,pin,level
//   5173.861,wake,1
//
// time_us is the virtual time in microseconds with three decimals, as in
// the run report; pin is "wake" or "fault" for the device's two lines and
// the pin's number for the others; level is 0 or 1.
#include <memory>
#include <string>

#include "runner/recorder.h"
#include "runner/recorder_file.h"
#include "sim/frame_log.h"

namespace runner {
namespace {

class EdgeLog : public Recorder {
public:
    EdgeLog(RecorderContext &context, const std::string &path) : file_("edge log", path, context.followed())
    {
        file_.put("time_us,pin,level\n");
        sim::EventBus &bus = context.board().bus();
        edges_ = bus.subscribe<sim::PinEdge>([this](const sim::PinEdge &e) { edge(e); });
        closing_ = bus.subscribe<sim::RunEnding>([this](const sim::RunEnding &) { file_.close(); });
    }
    const sim::OutputError *outputError() const override { return &file_.error(); }

private:
    static std::string pinName(int pin)
    {
        if (pin == sim::kWakePin) {
            return "wake";
        }
        if (pin == sim::kFaultPin) {
            return "fault";
        }
        return std::to_string(pin);
    }

    void edge(const sim::PinEdge &e)
    {
        file_.put(sim::formatMicros(e.time) + "," + pinName(e.pin) + "," + (e.level ? "1" : "0") + "\n");
    }

    RecorderFile file_;
    sim::Subscription edges_;
    sim::Subscription closing_;
};

const RegisterRecorder kEdges{{
    "edges",
    "Write every edge of a pin of port A to FILE as CSV: time_us,pin,level (the wake and fault lines by name)",
    true,
    35,
    [](RecorderContext &context, const std::string &path) { return std::make_unique<EdgeLog>(context, path); },
}};

}  // namespace
}  // namespace runner
