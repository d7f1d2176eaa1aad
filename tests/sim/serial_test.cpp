// SPDX-License-Identifier: Apache-2.0
// The serial link and the microcontroller's transmitter on the board.
#include <string>

#include "mcu_fixture.h"

namespace bms_test {
namespace {

using sim::microseconds;
using sim::Nanos;

// The transmitter, given the pin back, marks the line idle for a whole bit
// before its first start bit; a byte written later starts at once.
struct IdleCase {
    std::string name;
    Nanos writtenAfterRelease;
    Nanos startsAfterRelease;
};

void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.name; }

class TransmitterIdle : public ScriptedLinkTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(TransmitterIdle, FirstStartBitFollowsABitOfIdle)
{
    sim::SerialLink &link = board.link();
    link.setTxForcedLow(true);
    mcu.wait(microseconds(200));
    link.setTxForcedLow(false);
    Nanos released = now();
    board.scheduler().at(released + GetParam().writtenAfterRelease, [this] { board.uart().writeTx(0x91); });
    settle();
    ASSERT_EQ(peer.times.size(), 1U);
    EXPECT_EQ(peer.times[0], released + GetParam().startsAfterRelease + kByteTime);
    EXPECT_EQ(peer.bytes, (ref::Bytes{0x91}));
}

INSTANTIATE_TEST_SUITE_P(Writes, TransmitterIdle,
                         ::testing::Values(IdleCase{"AtTheRelease", Nanos{0}, device::kBitTime},
                                           IdleCase{"WithinTheIdleBit", microseconds(1), device::kBitTime},
                                           IdleCase{"AtItsEnd", device::kBitTime, device::kBitTime},
                                           IdleCase{"Later", microseconds(10), microseconds(10)}),
                         CaseName{});

}  // namespace
}  // namespace bms_test
