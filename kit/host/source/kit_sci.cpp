// Serial driver of the virtual microcontroller.
#include "host/virtual_mcu.h"
#include "sci.h"

namespace {

constexpr uint32 kVclkHz = 80000000U;
constexpr uint32 kGcr1Async = 1U << 1;
constexpr uint32 kGcr1InternalClock = 1U << 5;
constexpr uint32 kGcr1RxEnable = 1U << 24;
constexpr uint32 kGcr1TxEnable = 1U << 25;
constexpr uint32 kFlrTxReady = 1U << 8;
constexpr uint32 kFlrTxEmpty = 1U << 11;
// How long a restart of the serial module takes, in bits of the link.
constexpr unsigned kSciRestartBits = 1;

}  // namespace

void sciInit(void)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    sciBASE_t *sci = scilinREG;
    sci->GCR0 = 1U;
    sci->GCR1 = kGcr1Async | kGcr1InternalClock | SCI_GCR1_SWNRST | kGcr1RxEnable | kGcr1TxEnable;
    sci->BRS = 19U;
    sci->FORMAT = 7U;
    sci->PIO0 = SCI_PIN_RX | SCI_PIN_TX;
    sci->PIO1 = SCI_PIN_TX;
    sci->PIO3 = 0U;
    sci->SETINT = SCI_RX_INT;
    sci->FLR = kFlrTxReady | kFlrTxEmpty;
    mcu.resetSerial();
    mcu.setRxInterrupt(true);
    mcu.sync();
    // The CPU takes no time here, but the part's restart of its serial
    // module does (2.7 us for this code on the emulated board): given one
    // bit of the link, so that a hold of the transmit line that follows at
    // once (the clear, then the reset) is not merged with the one before.
    mcu.wait(static_cast<sim::Nanos>(kSciRestartBits) * mcu.board().uart().bitTime());
}

void sciSetBaudrate(sciBASE_t *sci, uint32 baud)
{
    auto &mcu = host::VirtualMcu::current();
    mcu.sync();
    if (baud == 0U) {
        return;
    }
    uint32 divisor = 16U * baud;
    sci->BRS = (kVclkHz + divisor / 2U) / divisor - 1U;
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
