// The board around the microcontroller: the peripherals' models, the device
// on the link, the console, the recorders and the run's end. The virtual
// microcontroller and the emulated board both run on one of these.
//
// The board knows only hardware. What it knows of the program (its
// completion flags, the console line that ends a pass) comes from the
// Application the runner hands it; its device comes from outside through
// the LinkDevice seam. Everything that happens is published on its bus.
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
#include "sim/fatal_signal.h"
#include "sim/frame_log.h"
#include "sim/gpio.h"
#include "sim/link_device.h"
#include "sim/output_error.h"
#include "sim/rti.h"
#include "sim/scheduler.h"
#include "sim/serial.h"
#include "sim/vcd_writer.h"

namespace sim {

// Pins of GPIO port A wired to the device.
constexpr int kWakePin = 0;
constexpr int kFaultPin = 1;

// How long to run and what to record.
struct BoardOptions {
    std::optional<std::uint64_t> passes;  // stop after this many passes
    bool fast = false;                    // unpaced instead of following the wall clock
    std::optional<std::string> framesPath;
    std::optional<std::string> vcdPath;
    // Heads the lines the board writes on standard error.
    std::string program = "board";
};

// The wall clock a paced run follows: the steady clock, or a test's.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::int64_t nowNs() = 0;
    virtual void sleepNs(std::int64_t ns) = 0;
};

// What the runner plugs into the board.
struct BoardSetup {
    Application application;
    Nanos linkBitTime = 0;  // the device's bit length on the link
    // Builds the device at the far end of the link.
    std::function<std::unique_ptr<LinkDevice>(Scheduler &, SerialLink &)> device;
};

class Board : private FatalSaver {
public:
    // Opens the recorders the options ask for; throws std::runtime_error
    // when a file cannot be written.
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
    // ends after the requested number of passes.
    void consoleWrite(const char *text, std::size_t length);
    std::uint64_t passesPrinted() const { return passes_; }

    // The current value of the application's completion flag number index;
    // a change is published.
    void setFlag(std::size_t index, int value);

    // Ends the run: the recorders write out what they hold, the console is
    // flushed and the process leaves with status. An output that failed
    // on the way (see watchOutput) is one line on standard error and makes
    // a status of 0 into 1. Tests may replace the exit with their own.
    [[noreturn]] void finish(int status);
    std::function<void(int status)> onFinish;
    // A recorder's verdict on a run that would otherwise end well (a strict
    // check failed, an output could not be written): finish turns an exit
    // status of 0 into status. Called at the latest while RunEnding is
    // published.
    void failRun(int status) { failStatus_ = status; }

    // An output of the run besides the console and the board's own
    // recorders (a recorder a runner creates): checked at every pass's end,
    // where a failure ends the run, and at the finish. It must outlive the
    // board's run.
    void watchOutput(const OutputError &output) { outputs_.push_back(&output); }

    // Asks a running board to finish at its next step, with the status
    // 128 + signal (signal handlers: async-signal-safe).
    static void requestStop(int signal);
    // Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGPIPE: each
    // ends the run through finish, so every recorder is complete. A
    // broken pipe on standard output ends the run without a message.
    static void stopOnSignals();
    // Whether a signal has asked the run to stop, and which one (0: none).
    static bool stopRequested();
    static int stopSignal();
    // Follows the wall clock from now on, after a pause (a debugger's halt).
    // When a halt request ended a wait for the wall clock early (below),
    // the rest of that wait is still to come.
    void restartPacing();
    // A debugger's halt request: while set, a paced wait for the wall clock
    // asks it at least every kHaltSlice and ends as soon as it says true;
    // the board then no longer waits for the wall clock until
    // restartPacing. (It may be asked again after it said true.)
    void setHaltRequest(std::function<bool()> requested) { haltRequest_ = std::move(requested); }
    static constexpr std::int64_t kHaltSlice = 1'000'000;  // ns
    // The clock pacing follows, from now on (a test's); it must outlive the
    // board.
    void setWallClock(WallClock &clock);

private:
    // After a fatal signal the program raised: the waveform's changes up
    // to now go into its file.
    void saveHeld() noexcept override;
    void timeMoved(Nanos now);
    void pinChanged(int bit, bool level);
    void closeRecorders();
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
    std::unique_ptr<FrameLog> frames_;
    std::unique_ptr<VcdWriter> vcd_;
    std::string line_;
    std::uint64_t passes_ = 0;
    int failStatus_ = 0;
    std::vector<int> flags_;
    // Wall-clock pacing: the wall-clock time at virtual time 0, and after
    // a halt request ended a wait, the virtual time the wall clock had
    // reached then.
    WallClock *clock_;
    std::int64_t wallStartNs_ = 0;
    std::function<bool()> haltRequest_;
    std::optional<std::int64_t> haltedAt_;
};

}  // namespace sim
