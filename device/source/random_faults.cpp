// SPDX-License-Identifier: Apache-2.0
#include "device/random_faults.h"

#include <limits>
#include <stdexcept>

#include "device/message_text.h"
#include "device/numbers.h"
#include "device/pl455_model.h"

namespace device {

using sim::microseconds;
using sim::milliseconds;

namespace {

// Relative weights of the fault kinds when no kinds are named: the
// answer's faults, the damage that tests the receiver hardest most often.
// The device's own faults are drawn only when named (a brown-out or a
// stuck shutdown ends every later answer of this firmware's runs).
constexpr PerFaultKind<unsigned> kWeights = {
    0,   // none: never drawn as a fault
    6,   // no-answer
    9,   // corrupt
    8,   // drop
    8,   // truncate
    10,  // late
    8,   // noise
    11,  // length-code
    0,   // command-corrupt
    0,   // brown-out
    0,   // lost-wake
    0,   // stuck-shutdown
};
static_assert(kWeights[index(FaultKind::LengthCode)] != 0 && kWeights[index(FaultKind::CommandCorrupt)] == 0);

// A damaged command frame drawn at random is one of the first frames of
// the next pass (this firmware sends two a pass: a write and the sampling
// request), at a byte of the shortest frame, a single-device write of one
// byte.
constexpr std::uint64_t kRandomFrames = 2;
constexpr std::uint64_t kShortestCommandFrame = 6;

[[noreturn]] void bad(const std::string &text, const std::string &why)
{
    throw std::runtime_error("--faults " + printable(text, kEchoBytes) + ": " + why);
}

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) {
            return parts;
        }
        from = at + 1;
    }
}

double parseRate(const std::string &all, const std::string &text)
{
    NumberRead<double> rate = readDecimal(text, "0", "1");
    if (rate.fault == NumberFault::NotANumber) {
        bad(all, "the rate '" + printable(text, kEchoBytes) + "' is not a decimal number");
    }
    if (rate.fault == NumberFault::OutOfRange) {
        bad(all, "the rate " + printable(text, kEchoBytes) + " is out of range (0 to 1)");
    }
    return rate.value;
}

std::uint64_t parseSeed(const std::string &all, const std::string &text)
{
    NumberRead<std::uint64_t> seed = readWhole(text, 0, std::numeric_limits<std::uint64_t>::max());
    if (seed.fault == NumberFault::NotANumber) {
        bad(all, "the seed '" + printable(text, kEchoBytes) + "' is not a whole number");
    }
    if (seed.fault == NumberFault::OutOfRange) {
        bad(all, "the seed '" + printable(text, kEchoBytes) + "' is out of range (0 to " +
                     std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")");
    }
    return seed.value;
}

}  // namespace

RandomFaultSettings parseRandomFaults(const std::string &text)
{
    std::vector<std::string> parts = split(text, ':');
    if (parts.size() > 3) {
        bad(text, "expected RATE[:SEED[:KIND,...]]");
    }
    RandomFaultSettings s;
    s.rate = parseRate(text, parts[0]);
    if (parts.size() > 1) {
        s.seed = parseSeed(text, parts[1]);
    }
    if (parts.size() > 2) {
        for (const std::string &name : split(parts[2], ',')) {
            auto kind = faultKindNamed(name);
            if (!kind || *kind == FaultKind::None) {
                bad(text, "'" + printable(name, kEchoBytes) + "' is not a fault kind");
            }
            for (FaultKind k : s.kinds) {
                if (k == *kind) {
                    bad(text, "'" + printable(name, kEchoBytes) + "' is named twice");
                }
            }
            s.kinds.push_back(*kind);
        }
    }
    return s;
}

RandomFaultEngine::RandomFaultEngine(RandomFaultSettings settings)
    : settings_(std::move(settings)),
      rng_(settings_.seed)
{
}

bool RandomFaultEngine::chance(double p)
{
    // 53 random bits give every double rate its exact share.
    return static_cast<double>(rng_() >> 11) * 0x1.0p-53 < p;
}

FaultKind RandomFaultEngine::drawKind()
{
    if (!settings_.kinds.empty()) {
        return settings_.kinds[pick(settings_.kinds.size())];
    }
    unsigned total = 0;
    for (unsigned w : kWeights) {
        total += w;
    }
    auto roll = static_cast<unsigned>(pick(total));
    for (std::size_t k = 0; k < kWeights.size(); k++) {
        if (roll < kWeights[k]) {
            return faultKind(k);
        }
        roll -= kWeights[k];
    }
    return FaultKind::NoAnswer;  // not reached: the rolls stay below the total
}

// A signed offset of up to span nanoseconds either way.
std::int64_t RandomFaultEngine::spread(std::int64_t span)
{
    return static_cast<std::int64_t>(pick(static_cast<std::uint64_t>(2 * span + 1))) - span;
}

// Late answers: within the shortest limit, with their last byte around the
// current wait's limit, starting around the next pass's wait, or anything
// up to 5 s. An edge that is not known falls back to the first band.
Nanos RandomFaultEngine::lateDelay(const WaitEdges &e)
{
    auto due = static_cast<std::int64_t>(e.answerDue.count());
    std::int64_t delay = 0;
    LateBand band = LateBand::Early;
    switch (pick(4)) {
    case 1:
        if (e.limit != Nanos{}) {
            band = LateBand::AtLimit;
            delay = static_cast<std::int64_t>(e.limit.count()) + spread(3'000'000) -
                    static_cast<std::int64_t>(e.answerLength.count()) - due;
            break;
        }
        [[fallthrough]];
    case 0:
        delay = static_cast<std::int64_t>(milliseconds(1 + pick(8)).count());
        break;
    case 2:
        if (e.nextWait != Nanos{}) {
            band = LateBand::NextWait;
            delay = static_cast<std::int64_t>(e.nextWait.count()) + spread(4'000'000) - due;
        } else {
            delay = static_cast<std::int64_t>(milliseconds(1 + pick(8)).count());
        }
        break;
    default:
        band = LateBand::Far;
        delay = static_cast<std::int64_t>(milliseconds(1 + pick(5000)).count());
        break;
    }
    lateBands_[static_cast<std::size_t>(band)]++;
    return delay > 0 ? Nanos{static_cast<std::uint64_t>(delay)} : microseconds(1);
}

AnswerFault RandomFaultEngine::nextFault(const WaitEdges &edges)
{
    AnswerFault f;
    if (!chance(settings_.rate)) {
        injected_[index(FaultKind::None)]++;
        return f;
    }
    f.kind = drawKind();
    switch (f.kind) {
    case FaultKind::None:
    case FaultKind::NoAnswer:
        break;
    case FaultKind::Corrupt:
        f.position = pick(kSampleAnswerLength);
        f.mask = static_cast<std::uint8_t>(1 + pick(255));
        break;
    case FaultKind::Drop:
        f.position = pick(kSampleAnswerLength);
        break;
    case FaultKind::Truncate:
        f.length = pick(kSampleAnswerLength);
        break;
    case FaultKind::Late:
        f.delay = lateDelay(edges);
        break;
    case FaultKind::Noise:
        for (std::uint64_t n = 1 + pick(64); n > 0; n--) {
            f.bytes.push_back(static_cast<std::uint8_t>(rng_()));
        }
        break;
    case FaultKind::LengthCode: {
        // Shorter codes, codes of the register reads' sizes, and longer ones.
        std::uint64_t band = pick(4);
        f.value = static_cast<std::uint8_t>(band < 2 ? pick(36) : band < 3 ? 0x20 + pick(7) : 36 + pick(220));
        f.fixCheck = pick(2) == 0;
        break;
    }
    case FaultKind::CommandCorrupt:
        f.frame = 1 + pick(kRandomFrames);
        f.position = pick(kShortestCommandFrame);
        f.mask = static_cast<std::uint8_t>(1 + pick(255));
        break;
    case FaultKind::LostWake:
        f.wake = 1;
        break;
    case FaultKind::BrownOut:
    case FaultKind::StuckShutdown:
        break;
    }
    injected_[index(f.kind)]++;
    return f;
}

Nanos RandomFaultEngine::nextJitter()
{
    return settings_.jitter == Nanos{} ? Nanos{} : Nanos{pick(settings_.jitter.count() + 1)};
}

}  // namespace device
