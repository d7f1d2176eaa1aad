// SPDX-License-Identifier: Apache-2.0
// --frames FILE: the frame log of the link (sim/frame_log.h), with the pass
// watch's notes (the pass of each sampling request, the faults, the
// timeouts).
#include <memory>

#include "runner/recorder.h"
#include "sim/frame_log.h"

namespace runner {
namespace {

class FrameLogRecorder : public Recorder {
public:
    FrameLogRecorder(RecorderContext &context, const std::string &path)
        : log_(
              path, context.board().bus(),
              [&device = context.board().device()](std::uint8_t first) { return device.frameLength(first); },
              sim::kWakePin, context.followed(), sim::kFaultPin)
    {
        context.wantNotes();
    }
    const sim::OutputError *outputError() const override { return &log_.outputError(); }

private:
    sim::FrameLog log_;
};

const RegisterRecorder kFrameLog{{
    "frames",
    "Write a frame log to FILE (default: none)",
    true,
    10,
    [](RecorderContext &context, const std::string &path) { return std::make_unique<FrameLogRecorder>(context, path); },
}};

}  // namespace
}  // namespace runner
