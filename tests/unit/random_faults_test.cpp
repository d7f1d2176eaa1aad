// SPDX-License-Identifier: Apache-2.0
// The random-fault engine: its command-line form, determinism per seed, the
// rate, the kinds it may draw, and that every fault it draws is one the
// device can carry out.
#include "device/random_faults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace {

using device::FaultKind;
using device::RandomFaultEngine;
using device::RandomFaultSettings;
using device::WaitEdges;

// Checks the text form of the random-fault settings first, then the engine built from such
// settings. The engine tests construct an engine with a fixed seed, draw thousands of faults
// against the wait edges in kEdges, and look at the fields of the draws or at the engine's own
// tallies. Those tallies are read after the draws, since nextFault is what moves them. Limits on
// counts leave room for chance, yet a fixed seed gives the same draws on the next run.
struct GoodSpec {
    const char *text;
    double rate;
    std::uint64_t seed;
    std::vector<FaultKind> kinds;
};

TEST(RandomFaultSpec, ReadsRateSeedAndKinds)
{
    // A spec without a seed gets seed 1, and one without kinds an empty list. 1234567890123456789
    // is odd and above 2^53, so a seed that passed through a double would come back changed. The
    // rate 0.99999999999999999999 is below 1 as written but has 1.0 as its nearest double, which
    // is still in range.
    const GoodSpec cases[] = {
        {"0.2", 0.2, 1, {}},
        {"0", 0.0, 1, {}},
        {"1:0", 1.0, 0, {}},
        {"0.5:7:late,noise", 0.5, 7, {FaultKind::Late, FaultKind::Noise}},
        {"0.25:1234567890123456789", 0.25, 1234567890123456789ULL, {}},
        {".5:3:length-code", 0.5, 3, {FaultKind::LengthCode}},
        {"1.000000000000000000000:18446744073709551615", 1.0, 18446744073709551615ULL, {}},
        {"0.99999999999999999999", 1.0, 1, {}},
        {"-0:007", 0.0, 7, {}},
    };
    for (const GoodSpec &c : cases) {
        SCOPED_TRACE(c.text);
        RandomFaultSettings s = device::parseRandomFaults(c.text);
        // Allows a few units in the last place, and takes the negative zero that "-0" may give as
        // equal to 0.0.
        EXPECT_DOUBLE_EQ(s.rate, c.rate);
        EXPECT_EQ(s.seed, c.seed);
        // The lists are compared in order, so the kinds must come back as they were written: late,
        // then noise.
        EXPECT_EQ(s.kinds, c.kinds);
    }
}

TEST(RandomFaultSpec, RefusesWithTheReason)
{
    // Form and range are refused with different reasons: -0.1 is a decimal number out of range,
    // while 1e-1 is refused for its form although its value would fit. 1.00000000000000001 rounds
    // to exactly 1.0 as a double, so the range has to be judged on the digits; the same check must
    // still let 1.000000000000000000000 through. The seed 18446744073709551616 is one more than 64
    // bits hold.
    const std::pair<const char *, const char *> cases[] = {
        {"", "not a decimal number"},
        {"x", "not a decimal number"},
        {"-0.1", "the rate -0.1 is out of range"},
        {"0..1", "not a decimal number"},
        {"1e-1", "not a decimal number"},
        {" 0.5", "not a decimal number"},
        {"1.5", "out of range"},
        {"1.00000000000000001", "out of range"},
        {"0.2:", "not a whole number"},
        {"0.2:-1", "the seed '-1' is out of range"},
        {"0.2:18446744073709551616", "out of range (0 to 18446744073709551615)"},
        {"0.2:0x10", "not a whole number"},
        {"0.2: 5", "not a whole number"},
        {"0.2:1:bogus", "'bogus' is not a fault kind"},
        {"0.2:1:none", "'none' is not a fault kind"},
        {"0.2:1:late,", "'' is not a fault kind"},
        {"0.2:1:late,late", "named twice"},
        {"0.2:1:late:4", "expected RATE"},
    };
    for (const auto &[text, reason] : cases) {
        SCOPED_TRACE(text);
        try {
            device::parseRandomFaults(text);
            // Records the failure and goes on, so one spec wrongly accepted doesn't hide the
            // results of the specs after it.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            std::string message = e.what();
            EXPECT_NE(message.find(reason), std::string::npos) << message;
            // The message has to stay on one line, whatever spec it quotes.
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
    }
}

// A summary of one fault, enough to tell two draws apart.
std::string describe(const device::AnswerFault &f)
{
    std::string d(device::faultName(f.kind));
    // The spaces keep neighbouring numbers apart: without them position 1 with mask 23 would read
    // the same as position 12 with mask 3.
    d += " " + std::to_string(f.position) + " " + std::to_string(f.mask) + " " + std::to_string(f.length) + " " +
         std::to_string(f.delay.count()) + " " + std::to_string(f.value) + " " + std::to_string(f.fixCheck) + " " +
         std::to_string(f.frame) + " " + std::to_string(f.wake) + " " + std::to_string(f.bytes.size());
    for (auto b : f.bytes) {
        d += "," + std::to_string(b);
    }
    return d;
}

// The answer is due at 1001 ms, the wait's limit is at 1010 ms and the next wait at 2016 ms. The
// answer's 1560 us match 39 bytes of 40 us, the length that the position checks below use.
const WaitEdges kEdges{sim::milliseconds(1001), sim::milliseconds(1010), sim::milliseconds(2016),
                       sim::microseconds(1560)};

// Builds a new engine per call, so two calls with equal settings start from the same state. Faults
// and jitter are drawn in turn from that engine, and the comparison of two runs covers both.
std::vector<std::string> draws(RandomFaultSettings s, int n)
{
    RandomFaultEngine engine(s);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) {
        out.push_back(describe(engine.nextFault(kEdges)) + " j" + std::to_string(engine.nextJitter().count()));
    }
    return out;
}

TEST(RandomFaultEngine, SameSeedSameFaultsOtherSeedOthers)
{
    // A rate of 0.5 mixes faulted and unfaulted answers, and a jitter span of 5000 ns makes the
    // jitter part of what is compared.
    RandomFaultSettings s{0.5, 42, {}, sim::Nanos{5000}};
    EXPECT_EQ(draws(s, 500), draws(s, 500));
    RandomFaultSettings other = s;
    other.seed = 43;
    EXPECT_NE(draws(s, 500), draws(other, 500));
}

TEST(RandomFaultEngine, RateIsTheShareOfFaultedAnswers)
{
    for (double rate : {0.0, 0.1, 0.6, 1.0}) {
        SCOPED_TRACE(rate);
        RandomFaultEngine engine({rate, 9, {}, sim::Nanos{0}});
        const int n = 20000;
        int faulted = 0;
        for (int i = 0; i < n; i++) {
            faulted += engine.nextFault(kEdges).kind != FaultKind::None ? 1 : 0;
        }
        // The margin is 300 draws of 20000: at rate 0.6 between 11700 and 12300 may be faulted.
        // That is over four standard deviations, so a change in how the engine draws should still
        // pass if the rate is right.
        EXPECT_NEAR(static_cast<double>(faulted) / n, rate, 0.015);
        // Unfaulted answers are tallied too, under None, and this count must match exactly.
        EXPECT_EQ(engine.injected(FaultKind::None), static_cast<std::uint64_t>(n - faulted));
    }
}

// Named kinds only; without names every kind of the answer's faults and
// none of the device's own, which are drawn when named.
TEST(RandomFaultEngine, DrawsOnlyTheNamedKindsAndEveryAnswerKindOtherwise)
{
    // At rate 1.0 no draw may be None, so None in the set would fail the comparison as surely as a
    // kind that was not named.
    RandomFaultEngine restricted({1.0, 5, {FaultKind::Late, FaultKind::Noise}, sim::Nanos{0}});
    std::set<FaultKind> seen;
    for (int i = 0; i < 2000; i++) {
        seen.insert(restricted.nextFault(kEdges).kind);
    }
    EXPECT_EQ(seen, (std::set<FaultKind>{FaultKind::Late, FaultKind::Noise}));

    RandomFaultEngine all({1.0, 5, {}, sim::Nanos{0}});
    seen.clear();
    for (int i = 0; i < 5000; i++) {
        seen.insert(all.nextFault(kEdges).kind);
    }
    std::set<FaultKind> answers;
    for (std::size_t k = 1; k < device::kFaultKindCount; k++) {
        if (device::isAnswerFault(device::faultKind(k))) {
            answers.insert(device::faultKind(k));
        }
    }
    // A fixed number beside the computed set: an answer kind added or reclassified fails here
    // until the number is changed on purpose.
    EXPECT_EQ(answers.size(), 7U);
    EXPECT_EQ(seen, answers);

    const std::set<FaultKind> own{FaultKind::CommandCorrupt, FaultKind::BrownOut, FaultKind::LostWake,
                                  FaultKind::StuckShutdown};
    RandomFaultEngine device({1.0, 5, {own.begin(), own.end()}, sim::Nanos{0}});
    seen.clear();
    for (int i = 0; i < 2000; i++) {
        seen.insert(device.nextFault(kEdges).kind);
    }
    EXPECT_EQ(seen, own);
}

// The device's own faults: a damaged frame is one of the next pass's first
// two, at one of the first six bytes (every command frame has as many), with
// a mask that changes the byte; a lost wake pulse is the next pass's first.
TEST(RandomFaultEngine, DeviceFaultsHitWhatThePassSends)
{
    RandomFaultEngine engine({1.0, 9, {FaultKind::CommandCorrupt, FaultKind::LostWake}, sim::Nanos{0}});
    std::set<std::size_t> frames, positions;
    for (int i = 0; i < 2000; i++) {
        device::AnswerFault f = engine.nextFault(kEdges);
        SCOPED_TRACE(describe(f));
        if (f.kind == FaultKind::CommandCorrupt) {
            frames.insert(f.frame);
            positions.insert(f.position);
            EXPECT_GE(f.mask, 1U);
        } else {
            // Stops the test at a stray kind, because the wake number checked next belongs to a
            // lost wake.
            ASSERT_EQ(f.kind, FaultKind::LostWake);
            EXPECT_EQ(f.wake, 1U);
        }
    }
    // Equal sets show both that no value falls outside and that each one is reached. Frames count
    // from 1, positions from 0.
    EXPECT_EQ(frames, (std::set<std::size_t>{1, 2}));
    EXPECT_EQ(positions, (std::set<std::size_t>{0, 1, 2, 3, 4, 5}));
    // An even choice gives about 1000 of each kind in 2000 draws; 800 leaves ample room for chance
    // but catches a lopsided one.
    EXPECT_GT(engine.injected(FaultKind::CommandCorrupt), 800U);
    EXPECT_GT(engine.injected(FaultKind::LostWake), 800U);
}

// Every field within what the device model accepts, and late answers on
// the wait edges they aim at.
TEST(RandomFaultEngine, FaultsAreOnesTheDeviceCanCarryOut)
{
    RandomFaultEngine engine({1.0, 77, {}, sim::Nanos{0}});
    int aroundLimit = 0;
    int aroundNextWait = 0;
    for (int i = 0; i < 20000; i++) {
        device::AnswerFault f = engine.nextFault(kEdges);
        SCOPED_TRACE(describe(f));
        switch (f.kind) {
        case FaultKind::Corrupt:
            EXPECT_LT(f.position, 39U);
            EXPECT_GE(f.mask, 1U);
            break;
        case FaultKind::Drop:
            EXPECT_LT(f.position, 39U);
            break;
        case FaultKind::Truncate:
            // A truncated answer may be empty, but must lose at least one of its 39 bytes.
            EXPECT_LT(f.length, 39U);
            break;
        case FaultKind::Noise:
            EXPECT_GE(f.bytes.size(), 1U);
            EXPECT_LE(f.bytes.size(), 64U);
            break;
        case FaultKind::Late: {
            EXPECT_GT(f.delay, sim::Nanos{});
            // The limit is measured against the answer's last byte, the next wait against its
            // start. With these edges a delay of 5.44 to 11.44 ms counts as around the limit (1001
            // + 7.44 + 1.56 = 1010), and one of 1011 to 1019 ms as around the next wait. The casts
            // make the differences signed, so an answer that lands before the edge gives a small
            // distance and not a wrapped one.
            auto lastByte = static_cast<std::int64_t>((kEdges.answerDue + f.delay + kEdges.answerLength).count());
            auto start = static_cast<std::int64_t>((kEdges.answerDue + f.delay).count());
            aroundLimit += std::abs(lastByte - static_cast<std::int64_t>(kEdges.limit.count())) <= 3'000'000 ? 1 : 0;
            aroundNextWait += std::abs(start - static_cast<std::int64_t>(kEdges.nextWait.count())) <= 4'000'000 ? 1 : 0;
            break;
        }
        default:
            break;
        }
    }
    EXPECT_GT(aroundLimit, 300);
    EXPECT_GT(aroundNextWait, 300);
    // Every late answer is counted in the band it was aimed at; the bands
    // at an edge hold no more than landed around it.
    std::uint64_t bands = 0;
    for (std::size_t b = 0; b < device::kLateBandCount; b++) {
        bands += engine.lateAimed(static_cast<device::LateBand>(b));
    }
    // Equality shows that no late answer is left out of the bands or counted in two.
    EXPECT_EQ(bands, engine.injected(FaultKind::Late));
    EXPECT_GT(engine.lateAimed(device::LateBand::AtLimit), 300U);
    // An upper bound and not an equality, since a delay aimed at another band may happen to land
    // in this window as well.
    EXPECT_LE(engine.lateAimed(device::LateBand::AtLimit), static_cast<std::uint64_t>(aroundLimit));
    EXPECT_GT(engine.lateAimed(device::LateBand::NextWait), 300U);
    EXPECT_LE(engine.lateAimed(device::LateBand::NextWait), static_cast<std::uint64_t>(aroundNextWait));
}

// Without known edges, late answers fall back to the short band.
TEST(RandomFaultEngine, UnknownEdgesAimAtNoEdge)
{
    RandomFaultEngine engine({1.0, 5, {FaultKind::Late}, sim::Nanos{0}});
    for (int i = 0; i < 2000; i++) {
        // The fault itself is dropped; the checks below read the tallies it leaves in the engine.
        engine.nextFault(WaitEdges{});
    }
    EXPECT_EQ(engine.lateAimed(device::LateBand::AtLimit), 0U);
    EXPECT_EQ(engine.lateAimed(device::LateBand::NextWait), 0U);
    EXPECT_GT(engine.lateAimed(device::LateBand::Early), 1000U);
    EXPECT_GT(engine.lateAimed(device::LateBand::Far), 300U);
}

TEST(RandomFaultEngine, JitterStaysWithinItsSpan)
{
    RandomFaultEngine none({0.5, 3, {}, sim::Nanos{0}});
    RandomFaultEngine some({0.5, 3, {}, sim::Nanos{2500}});
    std::set<sim::Nanos> values;
    for (int i = 0; i < 5000; i++) {
        EXPECT_EQ(none.nextJitter(), sim::Nanos{});
        sim::Nanos j = some.nextJitter();
        // The span itself is an allowed jitter, so the bound is inclusive.
        EXPECT_LE(j, sim::Nanos{2500});
        values.insert(j);
    }
    // There are 2501 possible values from 0 to 2500 ns; over 1000 different ones rule out a jitter
    // that is constant or moves in coarse steps.
    EXPECT_GT(values.size(), 1000U);
}

}  // namespace
