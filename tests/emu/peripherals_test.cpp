// SPDX-License-Identifier: Apache-2.0
// Register models of the emulated board on the shared hardware models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/peripherals.h"
#include "sim/scheduler.h"

namespace emu {
namespace {

constexpr std::uint32_t kAll = 0xFFFFFFFFU;

struct Faults : FaultSink {
    std::vector<std::string> messages;
    void fault(const std::string &message) override { messages.push_back(message); }
};

// The kit's clock set-up: PLL 80 MHz from 16 MHz, timer clock VCLK / 2.
void configureClocks(SystemModule &sys)
{
    sys.write(0x34, 2, kAll);
    sys.write(0x70, 0x01057700, kAll);
    sys.write(0x74, 0x200, kAll);
    sys.write(0x38, 2, kAll);
    sys.write(0x48, 1, kAll);
    sys.write(0x50, 0x109, kAll);
    sys.write(0xD0, 0x100, kAll);
}

TEST(SystemModule, TheKitsClocksAreTheBoards)
{
    SystemModule sys;
    EXPECT_TRUE(sys.clockMismatch(true).has_value());  // after reset: the 16 MHz oscillator
    EXPECT_EQ(sys.read(0x54).value() & 2U, 0U);        // PLL not valid while disabled
    configureClocks(sys);
    EXPECT_EQ(sys.read(0x54).value() & 2U, 2U);
    EXPECT_EQ(sys.clockMismatch(true), std::nullopt);
    sys.write(0x50, 0x209, kAll);  // timer clock VCLK / 4
    auto m = sys.clockMismatch(true);
    ASSERT_TRUE(m.has_value());
    EXPECT_NE(m->find("timer clock is 20 MHz"), std::string::npos) << *m;
    EXPECT_EQ(sys.clockMismatch(false), std::nullopt);
    sys.write(0x70, 0x01057000, kAll);  // PLLMUL 0x7000: 16 MHz / 6 * 113 / 4
    ASSERT_TRUE(sys.clockMismatch(false).has_value());
    EXPECT_NE(sys.clockMismatch(false)->find("the core clock is 75.3333 MHz"), std::string::npos)
        << *sys.clockMismatch(false);
    EXPECT_FALSE(sys.read(0x00).has_value());
}

class SerialModuleTest : public ::testing::Test {
protected:
    SerialModuleTest() : link(sched, nullptr, sim::Nanos{4000}), uart(sched, link), sci(uart, link, sys, faults)
    {
        configureClocks(sys);
        uart.onRxReady = [this] { sci.received(); };
    }

    // What the kit's sciInit does.
    void init()
    {
        sci.write(0x00, 0, kAll);
        sci.write(0x00, 1, kAll);
        sci.write(0x04, 0x03000022, kAll);
        sci.write(0x28, 7, kAll);
        sci.write(0x2C, 19, kAll);
        sci.write(0x0C, 0x200, kAll);
        sci.write(0x3C, 6, kAll);
        sci.write(0x40, 4, kAll);
        sci.write(0x48, 0, kAll);
        sci.write(0x04, 0x030000A2, kAll);
    }

    std::uint32_t flr() { return sci.read(0x1C).value(); }

    sim::Scheduler sched;
    sim::SerialLink link;
    sim::UartModel uart;
    SystemModule sys;
    Faults faults;
    SerialModule sci;
};

TEST_F(SerialModuleTest, TxPinLowExactlyWhenAGpioOutputAtZero)
{
    init();
    for (std::uint32_t pio0 : {0U, 4U}) {
        for (std::uint32_t pio1 : {0U, 4U}) {
            for (std::uint32_t pio3 : {0U, 4U}) {
                sci.write(0x3C, pio0 | 2U, kAll);
                sci.write(0x40, pio1, kAll);
                sci.write(0x48, pio3, kAll);
                bool expected = pio0 == 0 && pio1 == 4 && pio3 == 0;
                EXPECT_EQ(link.txForcedLow(), expected) << pio0 << " " << pio1 << " " << pio3;
                EXPECT_EQ((sci.read(0x44).value() & 4U) == 0, expected);  // PIO2 reads the pin
            }
        }
    }
    sci.write(0x48, 0, kAll);
    sci.write(0x40, 4, kAll);
    sci.write(0x3C, 2, kAll);
    ASSERT_TRUE(link.txForcedLow());
    sci.write(0x4C, 4, kAll);  // PIO4 sets the latch bit
    EXPECT_FALSE(link.txForcedLow());
    sci.write(0x50, 4, kAll);  // PIO5 clears it
    EXPECT_TRUE(link.txForcedLow());
    sci.write(0x00, 0, kAll);  // module reset: the pin is released
    EXPECT_FALSE(link.txForcedLow());
}

TEST_F(SerialModuleTest, BitTimeFromThePrescaler)
{
    init();
    EXPECT_EQ(uart.bitTime(), sim::Nanos{4000});  // 16 * 20 VCLK periods
    sci.write(0x2C, 0, kAll);
    EXPECT_EQ(uart.bitTime(), sim::Nanos{200});
    sci.write(0x2C, 19U | (8U << 24), kAll);  // M = 8: 328 periods
    EXPECT_EQ(uart.bitTime(), sim::Nanos{4100});
    sci.write(0x2C, 20, kAll);  // 336 periods of 12.5 ns
    EXPECT_EQ(uart.bitTime(), sim::Nanos{4200});
}

TEST_F(SerialModuleTest, TransmitsOnlyWhenRunning)
{
    init();
    EXPECT_EQ(flr() & 0x900U, 0x900U);  // TXRDY and TX EMPTY
    sci.write(0x38, 0x55, kAll);
    EXPECT_FALSE(uart.txEmpty());
    EXPECT_EQ(flr() & 0x800U, 0U);
    sched.runUntil(sched.now() + sim::Nanos{100'000});
    EXPECT_TRUE(uart.txEmpty());

    sci.write(0x04, 0x03000022, kAll);  // SWnRST = 0
    EXPECT_EQ(flr() & 0x900U, 0U);
    sci.write(0x38, 0x55, kAll);
    EXPECT_TRUE(uart.txEmpty());  // held in reset: nothing sent
    sci.write(0x04, 0x030000A2, kAll);
    sci.write(0x04, 0x010000A2, kAll);  // TXENA off
    sci.write(0x38, 0x55, kAll);
    EXPECT_TRUE(uart.txEmpty());
    sci.write(0x00, 0, kAll);  // GCR0 reset: registers back to 0, writes ignored
    EXPECT_EQ(sci.read(0x04).value(), 0U);
    sci.write(0x2C, 5, kAll);
    EXPECT_EQ(sci.read(0x2C).value(), 0U);
    EXPECT_TRUE(faults.messages.empty());
}

TEST_F(SerialModuleTest, ReceiveFlagsInterruptsAndErrors)
{
    init();
    link.deviceTransmit({0xA5});
    sched.runUntil(sched.now() + sim::Nanos{40'000});
    EXPECT_EQ(flr() & 0x200U, 0x200U);
    EXPECT_TRUE(sci.line(0));
    EXPECT_FALSE(sci.line(1));
    EXPECT_EQ(sci.read(0x20).value(), 11U);  // INTVECT0: receive
    sci.write(0x14, 0x200, kAll);            // RX to level 1
    EXPECT_FALSE(sci.line(0));
    EXPECT_TRUE(sci.line(1));
    EXPECT_EQ(sci.read(0x24).value(), 11U);
    sci.write(0x18, 0x200, kAll);
    EXPECT_EQ(sci.read(0x34).value(), 0xA5U);  // RD clears RXRDY
    EXPECT_EQ(flr() & 0x200U, 0U);
    EXPECT_FALSE(sci.line(0));
    EXPECT_EQ(sci.read(0x20).value(), 0U);

    link.deviceTransmit({1, 2});  // the second byte overruns the first
    sched.runUntil(sched.now() + sim::Nanos{80'000});
    EXPECT_EQ(flr() & 0x07000000U, 0x02000000U);
    sci.write(0x1C, 0x04000000U, kAll);  // writing FE leaves OE
    EXPECT_EQ(flr() & 0x07000000U, 0x02000000U);
    sci.write(0x1C, 0x02000000U, kAll);
    EXPECT_EQ(flr() & 0x07000000U, 0U);

    sci.write(0x04, 0x020000A2, kAll);  // RXENA off: bytes are lost
    (void)sci.read(0x34);
    link.deviceTransmit({7});
    sched.runUntil(sched.now() + sim::Nanos{40'000});
    EXPECT_EQ(flr() & 0x200U, 0U);
}

// The transmit interrupt's line follows TXRDY by itself: it falls when the
// holding register fills and rises when its byte moves on, with no read of
// the module's registers in between.
TEST_F(SerialModuleTest, TransmitterRaisesItsLineWhenTheHoldingRegisterEmpties)
{
    VectorRam ram;
    InterruptController vim(ram);
    sci.requests.connect(vim, {13, 27, -1, -1});
    uart.onTxReady = [this] { sci.transmitterReady(); };
    init();
    vim.write(0x30, (1U << 13) | (1U << 27), kAll);
    sci.write(0x0C, 0x100, kAll);  // SETINT: TX
    EXPECT_EQ(vim.pendingChannel(false), 13);
    sci.write(0x38, 0x55, kAll);  // into the shift register: TXRDY stays set
    EXPECT_EQ(vim.pendingChannel(false), 13);
    sci.write(0x38, 0xAA, kAll);  // into the holding register
    EXPECT_EQ(vim.pendingChannel(false), std::nullopt);
    // The first byte's ten bits end 40 us after its start (after one idle
    // bit from power-on).
    sched.runUntil(sched.now() + sim::Nanos{43'999});
    EXPECT_EQ(vim.pendingChannel(false), std::nullopt);
    sched.runUntil(sched.now() + sim::Nanos{1});
    EXPECT_EQ(vim.pendingChannel(false), 13);
    sci.write(0x14, 0x100, kAll);  // SETINTLVL: TX to level 1
    EXPECT_EQ(vim.pendingChannel(false), 27);
    sci.write(0x10, 0x100, kAll);  // CLEARINT: TX off
    EXPECT_EQ(vim.pendingChannel(false), std::nullopt);
}

TEST_F(SerialModuleTest, UnsupportedFormatsAndRegisters)
{
    sci.write(0x00, 1, kAll);
    sci.write(0x04, 0x03000032, kAll);  // two stop bits
    sci.write(0x28, 7, kAll);
    sci.write(0x04, 0x030000B2, kAll);
    ASSERT_EQ(faults.messages.size(), 1U);
    EXPECT_NE(faults.messages[0].find("not 8 data bits, no parity, 1 stop bit"), std::string::npos);
    EXPECT_FALSE(sci.read(0x08).has_value());  // GCR2
    EXPECT_FALSE(sci.read(0x30).has_value());  // ED
    EXPECT_FALSE(sci.write(0x60, 0, kAll));
}

TEST(TimerModule, CounterCompareAndFlags)
{
    sim::Scheduler sched;
    sim::RtiModel rti(sched);
    SystemModule sys;
    Faults faults;
    TimerModule t(rti, sys, faults);
    t.write(0x18, 7, kAll);
    t.write(0x58, 50000, kAll);
    t.write(0x5C, 50000, kAll);
    t.write(0x00, 1, kAll);  // clocks not set up: refused
    ASSERT_EQ(faults.messages.size(), 1U);
    EXPECT_FALSE(rti.running());
    configureClocks(sys);
    t.write(0x88, kAll, kAll);
    t.write(0x80, 2, kAll);
    t.write(0x00, 1, kAll);
    EXPECT_TRUE(rti.running());
    sched.runUntil(sim::milliseconds(3));
    EXPECT_EQ(t.read(0x10).value(), 15000U);  // FRC0 at 5 MHz
    sched.runUntil(sim::milliseconds(10));
    EXPECT_EQ(t.read(0x88).value(), 2U);
    EXPECT_TRUE(rti.irqPending(1));
    EXPECT_EQ(t.read(0x58).value(), 100000U);  // moved on by UDCP1
    t.write(0x88, 2, kAll);
    EXPECT_FALSE(rti.irqPending(1));
    t.write(0x00, 0, kAll);
    EXPECT_FALSE(rti.running());
    t.write(0x10, 0, kAll);
    EXPECT_EQ(t.read(0x10).value(), 0U);
    t.write(0x00, 2, kAll);  // counter block 1
    t.write(0x0C, 0x10, kAll);
    t.write(0x80, 0x20000, kAll);
    EXPECT_EQ(faults.messages.size(), 4U);
    EXPECT_FALSE(t.read(0x04).has_value());
}

class VimTest : public ::testing::Test {
protected:
    VimTest() : vim(ram)
    {
        for (std::uint32_t w = 0; w < 20; w++) {
            ram.write(w * 4, 0x1000 + w, kAll);
        }
    }
    void request(std::initializer_list<int> lines)
    {
        InterruptController::Requests r{};
        for (int l : lines) {
            r[static_cast<std::size_t>(l / 32)] |= 1U << (l % 32);
        }
        vim.setRequests(r);
    }
    VectorRam ram;
    InterruptController vim;
};

TEST_F(VimTest, LowestPendingEnabledChannelWins)
{
    EXPECT_EQ(vim.read(0x70).value(), 0x1000U);  // phantom vector
    request({3, 13});
    EXPECT_EQ(vim.pendingChannel(false), std::nullopt);  // nothing enabled
    vim.write(0x30, (1U << 3) | (1U << 13), kAll);
    EXPECT_EQ(vim.pendingChannel(false), 3);
    EXPECT_EQ(vim.read(0x70).value(), 0x1004U);  // word 4: channel 3
    EXPECT_EQ(vim.read(0x00).value(), 4U);       // IRQINDEX
    EXPECT_EQ(vim.read(0x20).value(), (1U << 3) | (1U << 13));
    vim.write(0x40, 1U << 3, kAll);
    EXPECT_EQ(vim.read(0x70).value(), 0x100EU);  // channel 13
    vim.write(0x10, 1U << 13, kAll);             // channel 13 to FIQ
    EXPECT_EQ(vim.pendingChannel(false), std::nullopt);
    EXPECT_EQ(vim.pendingChannel(true), 13);
    EXPECT_EQ(vim.read(0x74).value(), 0x100EU);
    EXPECT_EQ(vim.read(0x04).value(), 14U);
    request({});
    EXPECT_EQ(vim.read(0x74).value(), 0x1000U);
    EXPECT_FALSE(vim.write(0x20, 0, kAll));
}

TEST_F(VimTest, ChannelsFollowTheirMapping)
{
    vim.write(0x30, 1U << 5, kAll);
    request({3});
    EXPECT_EQ(vim.pendingChannel(false), std::nullopt);
    // CHANCTRL1 holds channels 4-7: channel 5 takes request line 3.
    vim.write(0x84, 0x04030607, kAll);
    EXPECT_EQ(vim.pendingChannel(false), 5);
    EXPECT_EQ(vim.read(0x84).value(), 0x04030607U);
}

TEST(GpioModule, PortAThroughItsRegisters)
{
    sim::GpioPortModel port;
    GpioModule gio(port);
    gio.write(0x34, 0xFF, kAll);  // in reset: ignored
    EXPECT_EQ(port.dir(), 0U);
    gio.write(0x00, 1, kAll);
    gio.write(0x34, 0x03, kAll);
    gio.write(0x40, 0x01, kAll);  // DSET
    EXPECT_EQ(port.out(), 0x01U);
    EXPECT_EQ(gio.read(0x38).value() & 3U, 1U);  // DIN
    gio.write(0x40, 0x02, kAll);
    gio.write(0x44, 0x01, kAll);  // DCLR
    EXPECT_EQ(gio.read(0x3C).value(), 0x02U);
    gio.write(0x34, 0x00, kAll);
    gio.write(0x50, 0x04, kAll);  // PSL: pull-up on pin 2
    EXPECT_EQ(gio.read(0x38).value() & 4U, 4U);
    gio.write(0x4C, 0x04, kAll);  // PULDIS: floating
    EXPECT_EQ(gio.read(0x38).value() & 4U, 0U);
    EXPECT_FALSE(gio.read(0x10).has_value());  // ENASET: not modelled
    EXPECT_FALSE(gio.write(0x54, 0, kAll));    // port B
}

}  // namespace
}  // namespace emu
