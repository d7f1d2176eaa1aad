// What the two soak programs (the firmware on the virtual microcontroller,
// the target image on the emulated board) have in common outside their
// checkers: their name in messages, the way they fail, their command line
// and the planner of the device's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "device/fault.h"
#include "device/pl455_model.h"
#include "device/random_faults.h"
#include "sim/time.h"

namespace soak {

// What the program's messages start with ("soak", "soak-emu"); its binary is
// this name after "bms-". Each program defines it.
extern const char kName[];

using Kind = device::FaultKind;

constexpr std::size_t kAnswerLen = 39;
constexpr sim::Nanos kByteTime = device::kBitTime * sim::kBitsPerByte;
// A pass is the one-second delay, the wake pulse and its settling time, two
// requests and the wait; everything but the wait fits well within this.
constexpr sim::Nanos kPassOverhead = sim::milliseconds(1100);
constexpr int kWallStallSeconds = 60;

// Ends the run with status 1 and one line on stderr, after what was printed
// on stdout so far.
[[noreturn]] __attribute__((format(printf, 1, 2))) void fail(const char *fmt, ...);

inline unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

struct CommandLine {
    std::uint64_t passes = 0;
    std::uint64_t seed = 1;
    std::uint64_t jitter = 0;
    std::uint64_t limitSweep = 0;  // 0: random faults
    std::string image;
};

// What a program takes besides --passes, --seed and --jitter.
struct Accepts {
    bool image = false;
    bool limitSweep = false;
};

// The command line over the defaults; nothing, after a line on stderr, when
// it is not one the program takes.
std::optional<CommandLine> parseCommandLine(int argc, char **argv, const CommandLine &defaults, Accepts accepts);

// Where the firmware's current wait ends, as the checker has worked it out:
// lets late answers be aimed at the edges that matter however far the time
// limit has grown.
struct WaitTiming {
    virtual ~WaitTiming() = default;
    virtual bool currentDeadline(sim::Nanos &deadline) const = 0;
    virtual sim::Nanos now() const = 0;
};

// Random answers: new samples every pass, and the shared random-fault
// engine's fault (60 % of the answers) and jitter, its late answers aimed
// at the edges of the waits as the checker has worked them out. With a
// limit sweep every answer is late instead, its last byte at the limit plus
// an offset that steps through -2 ... +4 us.
class FaultPlanner {
public:
    FaultPlanner(const CommandLine &commandLine, const WaitTiming &timing, sim::Nanos conversion);

    device::AnswerPlan operator()(std::uint64_t pass);

    const device::RandomFaultEngine &engine() const { return engine_; }
    std::uint64_t sweepStep() const { return sweepStep_; }
    std::uint64_t lengthCodeFixed = 0;

private:
    device::RandomFaultEngine engine_;
    std::mt19937_64 samples_;
    const WaitTiming &timing_;
    sim::Nanos conversion_;
    std::uint64_t sweepStep_;
    std::uint64_t sweep_ = 0;
};

}  // namespace soak
