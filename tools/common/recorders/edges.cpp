// --edges FILE: every edge of a pin of GPIO port A, as CSV:
//
//   time_us,pin,level
//   5021.000,wake,1
//
// time_us is the virtual time in microseconds with three decimals, as in
// the run report; pin is "wake" or "fault" for the device's two lines and
// the pin's number for the others; level is 0 or 1.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "runner/recorder.h"
#include "sim/frame_log.h"
#include "sim/output_file.h"

namespace runner {
namespace {

class EdgeLog : public Recorder {
public:
    EdgeLog(RecorderContext &context, const std::string &path)
        : out_(path),
          error_("edge log '" + path + "'"),
          flushEachLine_(context.followed())
    {
        if (!out_.isOpen()) {
            throw std::runtime_error("cannot write edge log '" + path + "': " + std::strerror(out_.error()));
        }
        put("time_us,pin,level\n");
        sim::EventBus &bus = context.board().bus();
        edges_ = bus.subscribe<sim::PinEdge>([this](const sim::PinEdge &e) { edge(e); });
        closing_ = bus.subscribe<sim::RunEnding>([this](const sim::RunEnding &) { close(); });
    }
    ~EdgeLog() override { close(); }
    const sim::OutputError *outputError() const override { return &error_; }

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
        put(sim::formatMicros(e.time) + "," + pinName(e.pin) + "," + (e.level ? "1" : "0") + "\n");
    }

    void put(const std::string &line)
    {
        if (closed_) {
            return;
        }
        out_.write(line);
        if (flushEachLine_) {
            out_.flush();
        }
        if (out_.error() != 0) {
            error_.fail(out_.error());
        }
    }

    void close()
    {
        if (closed_) {
            return;
        }
        closed_ = true;
        edges_.reset();
        if (int failure = out_.close(); failure != 0) {
            error_.fail(failure);
        }
    }

    sim::OutputFile out_;
    sim::OutputError error_;
    bool flushEachLine_;
    bool closed_ = false;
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
