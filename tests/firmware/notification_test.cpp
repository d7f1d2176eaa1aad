// SPDX-License-Identifier: Apache-2.0
// Callbacks of the driver kit: only the serial-receive and compare-1
// callbacks set their completion flag.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "esm.h"
#include "gio.h"
#include "rti.h"
#include "sci.h"
#include "sys_main.h"
#include "sys_selftest.h"

namespace {

// Calls the driver kit's notification functions directly and watches two globals, UART_RX_RDY and
// RTI_TIMEOUT. The globals outlive a test, so SetUp clears both before each one. The tests then
// check that a callback sets its own flag and leaves the other alone, and that the unrelated
// callbacks change neither.
class Callbacks : public ::testing::Test {
protected:
    void SetUp() override
    {
        UART_RX_RDY = 0;
        RTI_TIMEOUT = 0;
    }
};

TEST_F(Callbacks, SerialReceiveSetsTheReceiveFlag)
{
    sciNotification(scilinREG, SCI_RX_INT);
    EXPECT_EQ(UART_RX_RDY, 1);
    EXPECT_EQ(RTI_TIMEOUT, 0);
    // A second call with the flag already at 1 must leave it at 1: the flag is set, not counted or
    // toggled.
    sciNotification(scilinREG, SCI_RX_INT);
    EXPECT_EQ(UART_RX_RDY, 1);
    UART_RX_RDY = 0;
    // The receive bit arrives together with others here, so the callback has to test the bit
    // rather than compare the whole value.
    sciNotification(scilinREG, SCI_RX_INT | SCI_TX_INT | SCI_OE_INT);
    EXPECT_EQ(UART_RX_RDY, 1);
}

TEST_F(Callbacks, OtherSerialFlagsLeaveTheReceiveFlag)
{
    for (uint32 flag : {uint32{SCI_TX_INT}, uint32{SCI_WAKE_INT}, uint32{SCI_BREAK_INT}, uint32{SCI_PE_INT},
                        uint32{SCI_OE_INT}, uint32{SCI_FE_INT},
                        uint32{SCI_TX_INT | SCI_WAKE_INT | SCI_BREAK_INT | SCI_PE_INT | SCI_OE_INT | SCI_FE_INT}}) {
        // Starting from 0 and from 1 shows that the callback neither sets nor clears the flag.
        for (int before : {0, 1}) {
            UART_RX_RDY = before;
            sciNotification(scilinREG, flag);
            EXPECT_EQ(UART_RX_RDY, before) << "flags 0x" << std::hex << flag;
            EXPECT_EQ(RTI_TIMEOUT, 0);
        }
    }
}

TEST_F(Callbacks, CompareOneSetsTheTimeoutFlag)
{
    rtiNotification(rtiNOTIFICATION_COMPARE1);
    EXPECT_EQ(RTI_TIMEOUT, 1);
    EXPECT_EQ(UART_RX_RDY, 0);
    rtiNotification(rtiNOTIFICATION_COMPARE1);
    EXPECT_EQ(RTI_TIMEOUT, 1);
}

TEST_F(Callbacks, OtherTimerNotificationsLeaveTheTimeoutFlag)
{
    // 0xFFFFFFFF contains every bit, compare 1's included, so this callback has to match the whole
    // value, unlike the serial one.
    for (uint32 n : {0U, 1U, 3U, 4U, 8U, 6U, 0xFFFFFFFFU}) {
        for (int before : {0, 1}) {
            RTI_TIMEOUT = before;
            rtiNotification(n);
            EXPECT_EQ(RTI_TIMEOUT, before) << "notification " << n;
            EXPECT_EQ(UART_RX_RDY, 0);
        }
    }
}

TEST_F(Callbacks, TheOtherCallbacksChangeNothing)
{
    // std::function gives callbacks of different signatures one type, so that one loop can run
    // each from all four flag combinations.
    const std::pair<std::string, std::function<void()>> calls[] = {
        {"gio", [] { gioNotification(gioPORTA, 1U); }},
        {"esm1", [] { esmGroup1Notification(3U); }},
        {"esm2", [] { esmGroup2Notification(7U); }},
        {"memory0", [] { memoryPort0TestFailNotification(1U, 2U, 0x08000000U, 0xDEADBEEFU); }},
        {"memory1", [] { memoryPort1TestFailNotification(1U, 2U, 0x08000000U, 0xDEADBEEFU); }},
    };
    for (const auto &[name, call] : calls) {
        for (int rx : {0, 1}) {
            for (int timeout : {0, 1}) {
                UART_RX_RDY = rx;
                RTI_TIMEOUT = timeout;
                call();
                EXPECT_EQ(UART_RX_RDY, rx) << name;
                EXPECT_EQ(RTI_TIMEOUT, timeout) << name;
            }
        }
    }
}

}  // namespace
