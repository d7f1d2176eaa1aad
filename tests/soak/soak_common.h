// SPDX-License-Identifier: Apache-2.0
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

// One of N parts of a campaign run on N machines (--shard K/N): part K
// runs its share of the campaign's passes with the seed K - 1 after the
// campaign's, so that the parts are disjoint and together the campaign.
struct Shard {
    std::uint64_t k = 1;
    std::uint64_t n = 1;
};
constexpr std::uint64_t kMaxShards = 10000;

// K/N as two decimal whole numbers with 1 <= K <= N <= kMaxShards; the
// reason it is not one otherwise.
std::optional<Shard> parseShard(const std::string &text, std::string &why);

// The passes of shard k of n when the campaign has passes in all: an even
// share, the first (passes mod n) shards one more.
std::uint64_t shardPasses(std::uint64_t passes, Shard shard);

struct CommandLine {
    // What this run does: with --shard, its part of the campaign.
    std::uint64_t passes = 0;
    std::uint64_t seed = 1;
    std::uint64_t jitter = 0;
    std::uint64_t limitSweep = 0;  // 0: random faults
    std::string image;
    // The campaign the run is part of, when --shard was given.
    std::optional<Shard> shard;
    std::uint64_t campaignPasses = 0;
    std::uint64_t campaignSeed = 1;
};

// What a program takes besides --passes, --seed, --jitter and --shard.
struct Accepts {
    bool image = false;
    bool limitSweep = false;
};

// The command line over the defaults; nothing, after a line on stderr, when
// it is not one the program takes. With --shard K/N, --passes and --seed
// are the campaign's, and the result holds the shard's.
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
class FaultPlanner : public device::SampleSource {
public:
    FaultPlanner(const CommandLine &commandLine, const WaitTiming &timing, sim::Nanos conversion);

    device::AnswerPlan operator()(std::uint64_t pass);
    // New samples every conversion, in the 18 slots of the configured answer.
    device::Channels convert(const device::Conversion &conversion) override;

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
