// SPDX-License-Identifier: Apache-2.0
#include "sim/gpio.h"

#include <bit>

namespace sim {

// Works out the levels of an eight-pin port from its registers and from what drives the pins
// outside. Each change notes levels() first, alters the fields and passes the old levels to
// update(), which reports only pins whose level really changed.
void GpioPortModel::reset()
{
    std::uint32_t before = levels();
    dir_ = 0;
    out_ = 0;
    pullDisable_ = 0;
    pullSelect_ = 0;
    openDrain_ = 0;
    update(before);
}

// An undriven input is high only with its pull enabled and selected up. Outputs show out_, except
// where a stronger external driver is active: that pin shows extLevel_.
std::uint32_t GpioPortModel::levels() const
{
    std::uint32_t pulled = ~pullDisable_ & pullSelect_;
    std::uint32_t inputs = (extDriven_ & extLevel_) | (~extDriven_ & pulled);
    std::uint32_t own = (dir_ & out_) | (~dir_ & inputs);
    std::uint32_t overpowered = extStronger_ & extDriven_;
    return ((own & ~overpowered) | (extLevel_ & overpowered)) & 0xFFU;
}

void GpioPortModel::setExternalStronger(std::uint32_t pins)
{
    std::uint32_t before = levels();
    extStronger_ = pins & 0xFFU;
    update(before);
}

void GpioPortModel::setDir(std::uint32_t dir)
{
    std::uint32_t before = levels();
    dir_ = dir & 0xFFU;
    update(before);
}

void GpioPortModel::setOut(std::uint32_t out)
{
    std::uint32_t before = levels();
    out_ = out & 0xFFU;
    update(before);
}

void GpioPortModel::setPulls(std::uint32_t pullDisable, std::uint32_t pullSelect)
{
    std::uint32_t before = levels();
    pullDisable_ = pullDisable & 0xFFU;
    pullSelect_ = pullSelect & 0xFFU;
    update(before);
}

void GpioPortModel::driveExternal(int bit, bool driven, bool level)
{
    std::uint32_t before = levels();
    std::uint32_t mask = 1U << bit;
    extDriven_ = driven ? (extDriven_ | mask) : (extDriven_ & ~mask);
    extLevel_ = level ? (extLevel_ | mask) : (extLevel_ & ~mask);
    update(before);
}

void GpioPortModel::update(std::uint32_t before)
{
    std::uint32_t after = levels();
    // The changed pins, lowest first.
    for (std::uint32_t changed = before ^ after; changed != 0 && onPinChange; changed &= changed - 1) {
        // Going from 0b0101 to 0b0110 changes 0b0011: pin 0 is reported low, then pin 1 high.
        const int bit = std::countr_zero(changed);
        onPinChange(bit, ((after >> bit) & 1U) != 0);
    }
}

}  // namespace sim
