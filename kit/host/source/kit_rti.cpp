// SPDX-License-Identifier: Apache-2.0
// Timer driver of the virtual microcontroller: counter block 0, compare 1.
#include "host/virtual_mcu.h"
#include "rti.h"

namespace {

constexpr uint32 kPrescale = 7U;            // 40 MHz / 8 = 5 MHz
constexpr uint32 kCompare1Period = 50000U;  // 10 ms

sim::RtiModel &timer()
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    return mcu.board().rti();
}

}  // namespace

void rtiInit(void)
{
    auto &t = timer();
    t.reset();
    t.setCpuc(kPrescale);
    t.setCompare(1, kCompare1Period);
    t.setUpdate(1, kCompare1Period);
}

uint32 rtiResetCounter(uint32 counter)
{
    auto &t = timer();
    if (counter != rtiCOUNTER_BLOCK0 || t.running()) {
        return 0U;
    }
    t.setUc(0U);
    t.setFrc(0U);
    return 1U;
}

void rtiStartCounter(uint32 counter)
{
    auto &t = timer();
    if (counter != rtiCOUNTER_BLOCK0) {
        return;
    }
    t.start();
    // With the counter started the program waits for an interrupt (see
    // virtual_mcu.h).
    host::VirtualMcu::current().waitForNotification();
}

void rtiStopCounter(uint32 counter)
{
    if (counter == rtiCOUNTER_BLOCK0) {
        timer().stop();
    }
}

void rtiEnableNotification(uint32 notification)
{
    auto &t = timer();
    t.clearFlags(notification);
    t.enableInts(notification);
}
