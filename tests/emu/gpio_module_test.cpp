// SPDX-License-Identifier: Apache-2.0
// The emulated board's GPIO module: port A through its registers.
#include <gtest/gtest.h>

#include "emu/peripherals.h"
#include "register_models.h"

namespace emu {
namespace {

using register_models::kAll;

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
