// SPDX-License-Identifier: Apache-2.0
// Device link, receive side: the response wait with its time limit, the
// frame checks and the copy to the caller, and the register read built on
// it.
#include <array>
#include <cstring>
#include <optional>

#include "mcu_fixture.h"

namespace bms_test {
namespace {

using ref::Bytes;
using sim::microseconds;
using sim::milliseconds;
using sim::Nanos;

constexpr BYTE kFrameLen = 39;
constexpr std::uint8_t kUntouched = 0xA5;

// A sampling answer with distinct samples, so that any byte out of place
// shows.
Bytes sampleAnswer(std::uint16_t seed = 0x1234)
{
    std::array<std::uint16_t, 18> s{};
    for (std::size_t i = 0; i < s.size(); i++) {
        s[i] = static_cast<std::uint16_t>(seed + 0x0101 * i);
    }
    return ref::sampleResponse(s);
}

class ResponseWait : public ScriptedLinkTest {
protected:
    void SetUp() override
    {
        ScriptedLinkTest::SetUp();
        caller.fill(kUntouched);
    }

    int wait(BYTE length = kFrameLen, uint32 timeOut = 0) { return WaitRespFrame(caller.data(), length, timeOut); }

    bool callerUntouched() const
    {
        for (std::uint8_t b : caller) {
            if (b != kUntouched) {
                return false;
            }
        }
        return true;
    }
    Bytes callerPrefix(std::size_t n) const { return Bytes(caller.begin(), caller.begin() + static_cast<long>(n)); }
    bool untouchedFrom(std::size_t n) const
    {
        for (std::size_t i = n; i < caller.size(); i++) {
            if (caller[i] != kUntouched) {
                return false;
            }
        }
        return true;
    }
    void expectQuiet()
    {
        EXPECT_EQ(UART_RX_RDY, 0);
        EXPECT_EQ(RTI_TIMEOUT, 0);
        EXPECT_FALSE(board.rti().running());
    }

    std::array<BYTE, 140> caller{};
};

TEST_F(ResponseWait, ValidAnswerIsCopiedAndItsDataLengthReturned)
{
    Bytes answer = sampleAnswer();
    Nanos start = now();
    transmitAt(start + milliseconds(1), answer);
    EXPECT_EQ(wait(), 36);
    EXPECT_EQ(callerPrefix(39), answer);
    EXPECT_TRUE(untouchedFrom(39));
    // Taken the moment its last byte is in, and returned after the delay
    // of 0 ms (one pass of the target's loop).
    EXPECT_EQ(now(), start + milliseconds(1) + 39 * kByteTime + delayMs(0));
    expectQuiet();
}

TEST_F(ResponseWait, AnyAlteredByteIsACheckMismatch)
{
    const Bytes good = sampleAnswer();
    for (std::size_t pos = 0; pos < good.size(); pos++) {
        for (std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            Bytes bad = good;
            bad[pos] ^= mask;
            transmitAt(now() + microseconds(100), bad);
            EXPECT_EQ(wait(), -1) << "byte " << pos << " ^ " << int{mask};
            EXPECT_TRUE(callerUntouched()) << "byte " << pos << " ^ " << int{mask};
            expectQuiet();
        }
    }
}

TEST_F(ResponseWait, NoAnswerTimesOutAtTheFirstCompareEvent)
{
    Nanos start = now();
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(now(), start + milliseconds(10));
    EXPECT_TRUE(callerUntouched());
    expectQuiet();
}

// The compare value moves on by 10 ms at every compare event and is not
// reset with the counter: after m timeouts the limit is (m + 1) * 10 ms.
// A wait that takes its frame leaves the limit as it is.
TEST_F(ResponseWait, LimitGrowsWithEveryCompareEvent)
{
    for (std::uint64_t m = 0; m < 5; m++) {
        Nanos start = now();
        EXPECT_EQ(wait(), 0);
        EXPECT_EQ(now() - start, (m + 1) * milliseconds(10)) << "after " << m << " timeouts";
    }
    transmitAt(now() + milliseconds(1), sampleAnswer());
    EXPECT_EQ(wait(), 36);
    Nanos start = now();
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(now() - start, milliseconds(60));
}

struct LimitCase {
    std::string name;
    int timeoutsBefore;
    Nanos answerStart;  // after the wait starts
    int expected;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class ResponseLimit : public ResponseWait, public ::testing::WithParamInterface<LimitCase> {};

// An answer is taken when its last byte arrives within the limit in force.
// A last byte at the limit itself comes with the compare event in one
// instant: the wait sees both flags at its one look, takes the frame and
// clears the time-limit flag too; the compare event still moved the limit.
TEST_P(ResponseLimit, AnswerIsTakenOnlyWithinTheLimitInForce)
{
    const LimitCase &c = GetParam();
    for (int i = 0; i < c.timeoutsBefore; i++) {
        ASSERT_EQ(wait(), 0);
    }
    Bytes answer = sampleAnswer();
    Nanos start = now();
    Nanos limit = static_cast<std::uint64_t>(c.timeoutsBefore + 1) * milliseconds(10);
    transmitAt(start + c.answerStart, answer);
    EXPECT_EQ(wait(), c.expected);
    Nanos lastByte = c.answerStart + 39 * kByteTime;
    if (c.expected == 36) {
        EXPECT_EQ(callerPrefix(39), answer);
        EXPECT_EQ(now(), start + lastByte + delayMs(0));
    } else {
        EXPECT_TRUE(callerUntouched());
        EXPECT_EQ(now(), start + limit);
    }
    expectQuiet();
    std::uint32_t events = static_cast<std::uint32_t>(c.timeoutsBefore) + (lastByte < limit ? 0U : 1U);
    EXPECT_EQ(board.rti().compare(1), 50000U * (events + 1));
}

INSTANTIATE_TEST_SUITE_P(Limits, ResponseLimit,
                         ::testing::Values(LimitCase{"FirstWaitInTime", 0, microseconds(8400), 36},
                                           LimitCase{"FirstWaitLastByteAtTheLimit", 0, microseconds(8440), 36},
                                           LimitCase{"FirstWaitLastByteJustAfterTheLimit", 0, microseconds(8441), 0},
                                           LimitCase{"FirstWaitTooLate", 0, milliseconds(9), 0},
                                           LimitCase{"AfterATimeoutTakenWithinTwentyMs", 1, milliseconds(13), 36},
                                           LimitCase{"AfterATimeoutTooLate", 1, milliseconds(19), 0},
                                           LimitCase{"AfterTwoTimeoutsTakenWithinThirtyMs", 2, milliseconds(28), 36}),
                         CaseName{});

// The compare callback runs right after the receive callback, before the
// wait looks at the flags (on a core: the compare interrupt between the
// loop's test of UART_RX_RDY and the counter's stop). The frame is taken,
// and the wait clears RTI_TIMEOUT too, so the next wait takes its own
// answer instead of giving up at once.
TEST_F(ResponseWait, BothFlagsSetAtOnceTakesTheFrameAndLeavesNeitherSet)
{
    auto compareRightAfter = board.bus().subscribe<sim::FlagChanged>([this](const sim::FlagChanged &e) {
        if (e.label == "UART_RX_RDY" && e.value == 1) {
            mcu.notify([] { rtiNotification(rtiNOTIFICATION_COMPARE1); });
        }
    });
    Bytes answer = sampleAnswer();
    transmitAt(now() + milliseconds(1), answer);
    EXPECT_EQ(wait(), 36);
    EXPECT_EQ(callerPrefix(39), answer);
    expectQuiet();
    compareRightAfter.reset();

    caller.fill(kUntouched);
    Nanos start = now();
    Bytes next = sampleAnswer(0x4321);
    transmitAt(start + milliseconds(1), next);
    EXPECT_EQ(wait(), 36);
    EXPECT_EQ(callerPrefix(39), next);
    EXPECT_EQ(now(), start + milliseconds(1) + 39 * kByteTime + delayMs(0));
    expectQuiet();
}

struct LeftSetCase {
    std::string name;
    bool receptionFlag;  // the flag left set: UART_RX_RDY, else RTI_TIMEOUT
    bool answerDue;
    int expected;
};

void PrintTo(const LeftSetCase &c, std::ostream *os) { *os << c.name; }

class FlagLeftSet : public ResponseWait, public ::testing::WithParamInterface<LeftSetCase> {};

// A flag left set before the wait ends it at its first test, as a core's
// polling loop would: no time passes, the answer due is not waited for and
// no compare event comes. A completion flag takes the wait's own, freshly
// cleared buffer as a one-byte frame (a zero length code, check bytes 0).
TEST_P(FlagLeftSet, EndsTheWaitAtItsFirstTest)
{
    const LeftSetCase &c = GetParam();
    if (c.receptionFlag) {
        UART_RX_RDY = 1;
    } else {
        RTI_TIMEOUT = 1;
    }
    Nanos start = now();
    if (c.answerDue) {
        transmitAt(start + milliseconds(1), sampleAnswer());
    }
    EXPECT_EQ(wait(), c.expected);
    EXPECT_EQ(now(), start + (c.expected > 0 ? delayMs(0) : Nanos{}));
    EXPECT_EQ(board.rti().compare(1), 50000U);
    if (c.expected > 0) {
        EXPECT_EQ(callerPrefix(4), (Bytes{0, 0, 0, 0}));
        EXPECT_TRUE(untouchedFrom(4));
    } else {
        EXPECT_TRUE(callerUntouched());
    }
    expectQuiet();
}

INSTANTIATE_TEST_SUITE_P(Flags, FlagLeftSet,
                         ::testing::Values(LeftSetCase{"TimeLimitWithAnAnswerDue", false, true, 0},
                                           LeftSetCase{"TimeLimitWithoutAnswer", false, false, 0},
                                           LeftSetCase{"CompletionWithoutAnswer", true, false, 1},
                                           LeftSetCase{"CompletionWithAnAnswerDue", true, true, 1}),
                         CaseName{});

TEST_F(ResponseWait, NothingAwaitedTimesOutAtTheLimit)
{
    Nanos start = now();
    transmitAt(start + milliseconds(1), sampleAnswer());
    EXPECT_EQ(wait(0), 0);
    EXPECT_EQ(now(), start + milliseconds(10));
    EXPECT_TRUE(callerUntouched());
    expectQuiet();
}

struct CodeCase {
    std::string name;
    BYTE awaited;
    Bytes frame;         // a frame with a valid check
    std::size_t filler;  // bytes after it, to make up the awaited count
    int expected;
    std::size_t copied;
};

void PrintTo(const CodeCase &c, std::ostream *os) { *os << c.name; }

class ResponseLengthCode : public ResponseWait, public ::testing::WithParamInterface<CodeCase> {};

Bytes dataBytes(std::size_t n)
{
    Bytes d;
    for (std::size_t i = 0; i < n; i++) {
        d.push_back(static_cast<std::uint8_t>(0x30 + i));
    }
    return d;
}

// With a length code shorter than the bytes awaited, the frame the code
// announces is checked and only its code + 4 bytes are copied; a code that
// would run past the bytes awaited is a mismatch and nothing is copied.
TEST_P(ResponseLengthCode, CheckAndCopyFollowTheLengthCode)
{
    const CodeCase &c = GetParam();
    Bytes wire = c.frame;
    for (std::size_t i = 0; i < c.filler; i++) {
        wire.push_back(0xC3);
    }
    transmitAt(now() + milliseconds(1), wire);
    EXPECT_EQ(wait(c.awaited), c.expected);
    EXPECT_EQ(callerPrefix(c.copied), Bytes(wire.begin(), wire.begin() + static_cast<long>(c.copied)));
    EXPECT_TRUE(untouchedFrom(c.copied));
    expectQuiet();
}

Bytes withCode(Bytes frame, std::uint8_t code, bool fixCheck)
{
    frame[0] = code;
    if (fixCheck) {
        std::size_t body = std::size_t{code} + 2;
        frame.resize(body);
        frame = ref::withCheck(frame);
    }
    return frame;
}

// The first `awaited` bytes of a frame one byte longer than awaited whose
// check's high byte is 0: had the wait looked one byte past what it awaited
// (a cleared byte), the check would have matched.
Bytes onePastAwaited(std::size_t awaited)
{
    Bytes data = dataBytes(awaited - 2);
    for (int v = 0; v < 0x10000; v++) {
        data[data.size() - 2] = static_cast<std::uint8_t>(v >> 8);
        data[data.size() - 1] = static_cast<std::uint8_t>(v & 0xFF);
        Bytes frame = ref::response(data);
        if (frame.back() == 0) {
            frame.pop_back();
            return frame;
        }
    }
    ADD_FAILURE() << "no such frame";
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Codes, ResponseLengthCode,
    ::testing::Values(CodeCase{"OneDataByte", 39, ref::response(dataBytes(1)), 35, 1, 4},
                      CodeCase{"FourDataBytes", 39, ref::response(dataBytes(4)), 32, 4, 7},
                      CodeCase{"ThirtyFiveDataBytes", 39, ref::response(dataBytes(35)), 1, 35, 38},
                      CodeCase{"ExactlyAwaited", 7, ref::response(dataBytes(4)), 0, 4, 7},
                      CodeCase{"OneByteReadAnswerToFourByteWait", 7, ref::response(dataBytes(1)), 3, 1, 4},
                      CodeCase{"CodeOnePastAwaited", 39, withCode(sampleAnswer(), 0x24, false), 0, -1, 0},
                      CodeCase{"CodeFarPastAwaited", 39, withCode(sampleAnswer(), 0xFF, false), 0, -1, 0},
                      CodeCase{"CodePastShortWait", 7, ref::response(dataBytes(5)), 0, -1, 0},
                      CodeCase{"CodeOnePastWithZeroCheckHigh", 39, onePastAwaited(39), 0, -1, 0},
                      CodeCase{"CodeOnePastShortWaitWithZeroCheckHigh", 7, onePastAwaited(7), 0, -1, 0},
                      CodeCase{"CodeShorterCheckNotRedone", 39, withCode(sampleAnswer(), 0x03, false), 0, -1, 0},
                      CodeCase{"CodeShorterCheckRedone", 39, withCode(sampleAnswer(), 0x03, true), 32, 4, 7}),
    CaseName{});

// The largest wait the receive buffer holds: 132 bytes, 129 data bytes.
TEST_F(ResponseWait, LargestAwaitedFrameIsTaken)
{
    Bytes answer = ref::response(dataBytes(129));
    ASSERT_EQ(answer.size(), 132U);
    transmitAt(now() + milliseconds(1), answer);
    EXPECT_EQ(wait(132), 129);
    EXPECT_EQ(callerPrefix(132), answer);
    EXPECT_TRUE(untouchedFrom(132));
}

// More bytes than the receive buffer holds: refused at once, nothing armed.
TEST_F(ResponseWait, TooManyBytesAwaitedIsRefusedAtOnce)
{
    for (BYTE length : {BYTE{133}, BYTE{200}, BYTE{255}}) {
        Nanos start = now();
        std::uint64_t stored = mcu.bytesStored();
        EXPECT_EQ(wait(length), 0) << int{length};
        EXPECT_EQ(now(), start);
        EXPECT_FALSE(board.rti().running());
        transmitAt(now(), ref::response(dataBytes(128)));
        settle(milliseconds(10));
        EXPECT_EQ(mcu.bytesStored(), stored) << int{length};
        EXPECT_EQ(UART_RX_RDY, 0);
        EXPECT_TRUE(callerUntouched());
    }
}

struct DelayCase {
    std::string name;
    uint32 timeOut;
    Nanos delay;
};

void PrintTo(const DelayCase &c, std::ostream *os) { *os << c.name; }

class ResponseDelay : public ResponseWait, public ::testing::WithParamInterface<DelayCase> {};

// dwTimeOut is a delay taken once the frame is in, before it is checked;
// only its low 16 bits count.
TEST_P(ResponseDelay, DelayAfterReceptionUsesTheLow16Bits)
{
    const DelayCase &c = GetParam();
    Bytes answer = sampleAnswer();
    Nanos arrival = now() + milliseconds(1);
    transmitAt(arrival, answer);
    EXPECT_EQ(wait(kFrameLen, c.timeOut), 36);
    EXPECT_EQ(now(), arrival + 39 * kByteTime + c.delay);
    EXPECT_EQ(callerPrefix(39), answer);
}

INSTANTIATE_TEST_SUITE_P(Delays, ResponseDelay,
                         ::testing::Values(DelayCase{"None", 0, delayMs(0)}, DelayCase{"SevenMs", 7, delayMs(7)},
                                           DelayCase{"Largest", 0xFFFF, delayMs(0xFFFF)},
                                           DelayCase{"Bit16Only", 0x10000, delayMs(0)},
                                           DelayCase{"Bit16AndThree", 0x10003, delayMs(3)},
                                           DelayCase{"HighBitsAndTwo", 0xFFFF0002U, delayMs(2)}),
                         CaseName{});

TEST_F(ResponseWait, DelayAlsoPrecedesTheCheckOfABadFrame)
{
    Bytes bad = sampleAnswer();
    bad[10] ^= 0x04;
    Nanos arrival = now() + milliseconds(1);
    transmitAt(arrival, bad);
    EXPECT_EQ(wait(kFrameLen, 4), -1);
    EXPECT_EQ(now(), arrival + 39 * kByteTime + delayMs(4));
    EXPECT_TRUE(callerUntouched());
}

TEST_F(ResponseWait, NoDelayOnTimeout)
{
    Nanos start = now();
    EXPECT_EQ(wait(kFrameLen, 5), 0);
    EXPECT_EQ(now(), start + milliseconds(10));
}

TEST_F(ResponseWait, BytesBeforeTheWaitAreDropped)
{
    board.link().deviceTransmit({0x23, 0x01, 0x02, 0x03, 0x04});
    settle();
    EXPECT_EQ(mcu.bytesDropped(), 5U);
    EXPECT_EQ(UART_RX_RDY, 0);
    Bytes answer = sampleAnswer();
    transmitAt(now() + milliseconds(1), answer);
    EXPECT_EQ(wait(), 36);
    EXPECT_EQ(callerPrefix(39), answer);
}

// An answer still arriving when the wait times out: the rest of it lands
// nowhere, the completion flag stays clear and the next wait sees only what
// arrives during it.
class LateReception : public ResponseWait {
protected:
    void timeOutDuringAnswer()
    {
        Nanos start = now();
        transmitAt(start + milliseconds(9), sampleAnswer(0x7777));
        ASSERT_EQ(wait(), 0);
        ASSERT_EQ(now(), start + milliseconds(10));
        // 25 of the 39 bytes were in when the wait gave up: the 25th ends at
        // the compare event itself, and is stored before the wait looks.
        EXPECT_EQ(mcu.bytesStored(), 25U);
        settle(milliseconds(5));
        EXPECT_EQ(mcu.bytesDropped(), 14U);
        EXPECT_EQ(UART_RX_RDY, 0);
        EXPECT_TRUE(callerUntouched());
    }
};

TEST_F(LateReception, NextWaitWithoutAnswerTimesOut)
{
    timeOutDuringAnswer();
    Nanos start = now();
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(now(), start + milliseconds(20));
    EXPECT_TRUE(callerUntouched());
    expectQuiet();
}

TEST_F(LateReception, NextWaitTakesOnlyItsOwnAnswer)
{
    timeOutDuringAnswer();
    Bytes own = sampleAnswer(0x0102);
    transmitAt(now() + milliseconds(1), own);
    EXPECT_EQ(wait(), 36);
    EXPECT_EQ(callerPrefix(39), own);
    EXPECT_TRUE(untouchedFrom(39));
}

// The variable a register read stores into (aligned for a 32-bit store),
// with room around it.
using Target = std::array<std::uint8_t, 8>;

Target filledTarget()
{
    Target t;
    t.fill(0xEE);
    return t;
}

// What a read of length bytes leaves in a filled target: one store of 8,
// 16 or 32 bits of value.
Target storedBy(BYTE length, std::uint32_t value)
{
    Target t = filledTarget();
    if (length == 1) {
        t[0] = static_cast<std::uint8_t>(value);
    } else if (length == 2) {
        auto v = static_cast<std::uint16_t>(value);
        std::memcpy(t.data(), &v, sizeof v);
    } else {
        std::uint32_t v = length == 3 ? value & 0xFFFFFFU : value;
        std::memcpy(t.data(), &v, sizeof v);
    }
    return t;
}

// Register reads against a scripted answer.
struct ReadCase {
    std::string name;
    BYTE length;
    Bytes answer;  // empty: no answer
    int expected;
    std::uint32_t value;  // stored with the width of the read when expected > 0
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class RegisterRead : public ScriptedLinkTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RegisterRead, StoresTheValueWithTheWidthOfTheRead)
{
    const ReadCase &c = GetParam();
    alignas(4) Target target = filledTarget();
    Target expected = c.expected > 0 ? storedBy(c.length, c.value) : filledTarget();
    if (!c.answer.empty()) {
        transmitAt(now() + milliseconds(1), c.answer);
    }
    Nanos start = now();
    EXPECT_EQ(ReadReg(0, 0x33, target.data(), c.length, 0), c.expected);
    EXPECT_EQ(target, expected);
    settle();
    EXPECT_EQ(peer.bytes, ref::withCheck({0x81, 0x00, 0x33, static_cast<std::uint8_t>(c.length - 1)}));
    if (c.answer.empty()) {
        // The wait starts once the request's last byte is in the
        // transmitter, 4 bytes after its first.
        EXPECT_EQ(now() - start, 4 * kByteTime + milliseconds(10) + milliseconds(1));
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, RegisterRead,
                         ::testing::Values(ReadCase{"OneByte", 1, ref::response({0x5A}), 1, 0x5A},
                                           ReadCase{"TwoBytes", 2, ref::response({0x01, 0x02}), 2, 0x0102},
                                           ReadCase{"ThreeBytes", 3, ref::response({0x12, 0x34, 0x56}), 3, 0x123456},
                                           ReadCase{"FourBytes", 4, ref::response({0xDE, 0xAD, 0xBE, 0xEF}), 4,
                                                    0xDEADBEEF},
                                           ReadCase{"ThreeDataBytesForTwo", 2, ref::response({0x01, 0x02, 0x03}), 0, 0},
                                           ReadCase{"OneDataByteForTwo", 2,
                                                    [] {
                                                        Bytes b = ref::response({0x5A});
                                                        b.push_back(0x00);
                                                        return b;
                                                    }(),
                                                    0, 0},
                                           ReadCase{"BadCheck", 2,
                                                    [] {
                                                        Bytes b = ref::response({0x01, 0x02});
                                                        b[4] ^= 0x10;
                                                        return b;
                                                    }(),
                                                    0, 0},
                                           ReadCase{"NoAnswer", 2, {}, 0, 0}),
                         CaseName{});

// Lengths a read cannot have: nothing sent, nothing stored, no time taken.
TEST_F(ScriptedLinkTest, RegisterReadOfUnsupportedLengthDoesNothing)
{
    for (BYTE length : {BYTE{0}, BYTE{5}, BYTE{8}, BYTE{255}}) {
        std::uint32_t target = 0xEEEEEEEE;
        Nanos start = now();
        EXPECT_EQ(ReadReg(0, 0x33, &target, length, 0), 0) << int{length};
        EXPECT_EQ(target, 0xEEEEEEEEU);
        EXPECT_EQ(now(), start);
        settle();
        EXPECT_TRUE(peer.bytes.empty());
    }
}

struct RoundTripCase {
    std::string name;
    std::uint16_t address;
    std::uint32_t value;
    BYTE length;
    BYTE writeType;
};

void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

class DeviceRegisters : public McuTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Against the device model: what a write puts into the registers, a read
// gives back.
TEST_P(DeviceRegisters, ReadGivesBackWhatWasWritten)
{
    const RoundTripCase &c = GetParam();
    ASSERT_GT(WriteReg(0, c.address, c.value, c.length, c.writeType), 0);
    alignas(4) Target target = filledTarget();
    EXPECT_EQ(ReadReg(0, c.address, target.data(), c.length, 0), c.length);
    EXPECT_EQ(target, storedBy(c.length, c.value));
    EXPECT_EQ(pl455().framesRejected(), 0U);
}

INSTANTIATE_TEST_SUITE_P(RoundTrips, DeviceRegisters,
                         ::testing::Values(RoundTripCase{"OneByte", 0x07, 0x7B, 1, 0x10},
                                           RoundTripCase{"TwoBytes", 0x90, 0xD70A, 2, 0x10},
                                           RoundTripCase{"ThreeBytes", 0x40, 0xABCDEF, 3, 0x10},
                                           RoundTripCase{"FourBytes", 0x03, 0x00FFFFC0, 4, 0x10},
                                           RoundTripCase{"FourBytesBroadcast", 0x3F, 0x44444444, 4, 0x70},
                                           RoundTripCase{"TwoByteAddress", 0x0123, 0xBEEF, 2, 0x10}),
                         CaseName{});

}  // namespace
}  // namespace bms_test
