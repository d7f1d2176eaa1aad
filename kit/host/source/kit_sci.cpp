// SPDX-License-Identifier: Apache-2.0
// Serial driver of the virtual microcontroller.
#include "host/virtual_mcu.h"
#include "part/sci.h"
#include "sci.h"

namespace {

namespace psci = part::sci;

constexpr uint32 kLinkBaud = 250000U;
// How long a restart of the serial module takes, in bits of the link.
constexpr unsigned kSciRestartBits = 1;

}  // namespace

void sciInit(void)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    sciBASE_t *sci = scilinREG;
    sci->GCR0 = psci::kGcr0Reset;
    sci->GCR1 = psci::kGcr1Timing | psci::kGcr1Clock | psci::kGcr1SwnRst | psci::kGcr1RxEna | psci::kGcr1TxEna;
    sci->BRS = psci::prescalerFor(kLinkBaud);
    sci->FORMAT = psci::kFormat8Bits;
    sci->PIO0 = psci::kPinRx | psci::kPinTx;
    sci->PIO1 = psci::kPinTx;
    sci->PIO3 = 0U;
    sci->SETINT = psci::kIntRx;
    sci->FLR = psci::kFlrTxRdy | psci::kFlrTxEmpty;
    mcu.resetSerial();
    mcu.setRxInterrupt(true);
    mcu.sync();
    // The CPU takes no time here, but the part's restart of its serial
    // module does (2.7 us for this code on the emulated board): given one
    // bit of the link, so that a hold of the transmit line that follows at
    // once (the clear, then the reset) is not merged with the one before.
    mcu.wait(static_cast<std::uint64_t>(kSciRestartBits) * mcu.board().uart().bitTime());
}

void sciSetBaudrate(sciBASE_t *sci, uint32 baud)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    if (baud == 0U) {
        return;
    }
    sci->BRS = psci::prescalerFor(baud);
    mcu.sync();
}

void sciSend(sciBASE_t *sci, uint32 length, uint8 *data)
{
    (void)sci;
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    for (uint32 i = 0; i < length; i++) {
        mcu.waitTxReady();
        mcu.board().uart().writeTx(data[i]);
    }
}

void sciReceive(sciBASE_t *sci, uint32 length, uint8 *data)
{
    (void)sci;
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    mcu.armReception(data, length);
}

void sciEnableNotification(sciBASE_t *sci, uint32 flags)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    sci->SETINT = sci->SETINT | flags;
    if ((flags & SCI_RX_INT) != 0U) {
        mcu.setRxInterrupt(true);
    }
}
