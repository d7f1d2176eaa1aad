// The board around the microcontroller: the peripherals' models, the device
// on the link, the console, the logs and the run's end. The virtual
// microcontroller and the emulated board both run on one of these.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "device/pl455_model.h"
#include "sim/frame_log.h"
#include "sim/gpio.h"
#include "sim/options.h"
#include "sim/rti.h"
#include "sim/scheduler.h"
#include "sim/serial.h"
#include "sim/vcd_writer.h"

namespace sim {

// Pins of GPIO port A wired to the device.
constexpr int kWakePin = 0;
constexpr int kFaultPin = 1;

class Board {
public:
    // Opens the logs the options ask for; throws std::runtime_error when a
    // file cannot be written.
    explicit Board(const RunOptions &options, std::FILE *console = stdout);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Scheduler &scheduler() { return sched_; }
    SerialLink &link() { return link_; }
    UartModel &uart() { return uart_; }
    GpioPortModel &portA() { return portA_; }
    RtiModel &rti() { return rti_; }
    device::Pl455Model &device() { return device_; }

    // Text the firmware prints. Lines are passed on whole; the run ends
    // after the requested number of "Pack Voltage" lines.
    void consoleWrite(const char *text, std::size_t length);
    std::uint64_t passesPrinted() const { return passes_; }

    // Current values of the two completion flags, for the waveform.
    void observeFlags(int rxReady, int timeout);

    // Ends the run: closes the logs, flushes the console and leaves the
    // process with status. Tests may replace the exit with their own.
    [[noreturn]] void finish(int status);
    std::function<void(int status)> onFinish;

    // Asks a running board to finish at its next step (signal handlers).
    static void requestStop();

private:
    void timeMoved(Nanos now);
    void pinChanged(int bit, bool level);

    RunOptions options_;
    std::FILE *console_;
    Scheduler sched_;
    std::unique_ptr<FrameLog> frames_;
    std::unique_ptr<VcdWriter> vcd_;
    SerialLink link_;
    UartModel uart_;
    GpioPortModel portA_;
    RtiModel rti_;
    ScenarioPlanner planner_;
    device::Pl455Model device_;
    std::string line_;
    std::uint64_t passes_ = 0;
    int flagRx_ = 0;
    int flagTimeout_ = 0;
    // Wall-clock pacing.
    std::int64_t wallStartNs_ = 0;
    Nanos pacedUpTo_ = 0;
};

}  // namespace sim
