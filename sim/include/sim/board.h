// SPDX-License-Identifier: Apache-2.0
// The board around the microcontroller: the peripherals' models, the device
// on the link, the console and the run's end. The virtual microcontroller
// and the emulated board both run on one of these.
//
// The board knows only hardware. What it knows of the program (its
// completion flags, the console line that ends a pass) comes from the
// Application the runner hands it; its device comes from outside through
// the LinkDevice seam. Everything that happens is published on its bus,
// where the recorders a runner plugs in subscribe.
//
// The board never ends the process. A run ends in two steps: something
// asks it to stop (its last pass, a failed output, a fault, the runner on
// a signal), after which no event of the models runs; whoever runs the
// program (the host kit's VirtualMcu::run, the emulated board's machine)
// sees that where it next looks and stops the program there, and finish()
// then ends the run and returns its outcome to the caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/application.h"
#include "sim/bus.h"
#include "sim/gpio.h"
#include "sim/link_device.h"
#include "sim/output_error.h"
#include "sim/rti.h"
#include "sim/run_outcome.h"
#include "sim/scheduler.h"
#include "sim/serial.h"

namespace sim {

// Pins of GPIO port A wired to the device.
constexpr int kWakePin = 0;
constexpr int kFaultPin = 1;

// How long to run, and how the console is written.
struct BoardOptions {
    std::optional<std::uint64_t> passes;  // stop after this many passes
    // Unpaced: nobody follows the console line by line, so it is written
    // out in blocks (unless it is a terminal).
    bool fast = false;
};

// What the board needs of the device and the program.
struct BoardSetup {
    Application application;
    Nanos linkBitTime{};  // the device's bit length on the link
    // Builds the device at the far end of the link.
    std::function<std::unique_ptr<LinkDevice>(Scheduler &, SerialLink &)> device;
};

class Board {
public:
    Board(const BoardOptions &options, BoardSetup setup, std::FILE *console = stdout);
    virtual ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    EventBus &bus() { return bus_; }
    const Application &application() const { return setup_.application; }
    Scheduler &scheduler() { return sched_; }
    SerialLink &link() { return link_; }
    UartModel &uart() { return uart_; }
    GpioPortModel &portA() { return portA_; }
    RtiModel &rti() { return rti_; }
    LinkDevice &device() { return *device_; }

    // Text the program prints. Lines are passed on whole; a line that
    // starts with the application's pass prefix ends a pass, and the run
    // stops after the requested number of passes (or when an output has
    // failed by then, see watchOutput). Once the run is stopping, text is
    // dropped.
    void consoleWrite(const char *text, std::size_t length);
    std::uint64_t passesPrinted() const { return passes_; }

    // The current value of the application's completion flag number index;
    // a change is published.
    void setFlag(std::size_t index, int value);

    // Asks the run to end with this reason and status (the first request
    // holds; later ones are ignored): the scheduler stops, so no event
    // runs from now on, and whoever runs the program stops it where it next
    // looks at stopping(), then calls finish(). Safe from within an event,
    // a console write or the time follower; not from a signal handler.
    void stop(EndReason reason, int status, std::string message = {});
    // The same for a fault of the program or its hardware: status 1.
    void fault(std::string message) { stop(EndReason::Fault, 1, std::move(message)); }
    bool stopping() const { return stop_.has_value(); }

    // Ends the run (asked to stop or not: then as Stopped with status 0):
    // the console's last text is written out, RunEnding is published (the
    // recorders write out what they hold and close), and every watched
    // output that failed on the way is listed in the outcome. Called again,
    // it returns the same outcome.
    const RunOutcome &finish();
    bool finished() const { return finished_; }

    // An output of the run besides the console (a recorder's file),
    // checked at every pass's end, where a failure stops the run, and at
    // the finish. It must outlive the board's run.
    void watchOutput(const OutputError &output) { outputs_.push_back(&output); }

    // What follows virtual time from outside the board (the runner's
    // wall-clock pacing and its signals): called as time moves, at most
    // once per kFollowStep of virtual time. It may wait, and may stop the
    // run.
    void followTime(std::function<void(Nanos now)> follower) { follower_ = std::move(follower); }
    static constexpr Nanos kFollowStep = milliseconds(1);

private:
    void pinChanged(int bit, bool level);
    void writeConsole(std::string_view text);
    void consoleFailed();
    void checkOutputs();

    BoardOptions options_;
    BoardSetup setup_;
    std::FILE *console_;
    bool flushEachLine_;
    bool consoleWritten_ = false;  // a first line has gone out
    OutputError consoleError_{"standard output"};
    std::vector<const OutputError *> outputs_;
    EventBus bus_;
    Scheduler sched_;
    SerialLink link_;
    UartModel uart_;
    GpioPortModel portA_;
    RtiModel rti_;
    std::unique_ptr<LinkDevice> device_;
    std::string line_;
    std::uint64_t passes_ = 0;
    std::vector<int> flags_;
    std::function<void(Nanos)> follower_;
    // The run's end as first asked for, and once finished its outcome.
    struct Stop {
        EndReason reason;
        int status;
        std::string message;
    };
    std::optional<Stop> stop_;
    bool finished_ = false;
    RunOutcome outcome_;
};

}  // namespace sim
