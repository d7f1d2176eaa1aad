// SPDX-License-Identifier: Apache-2.0
// One GPIO port: direction, output latch, pulls and the level on each pin.
#pragma once

#include <cstdint>
#include <functional>

namespace sim {

class GpioPortModel {
public:
    // Port reset: all inputs, latch 0, pull-downs, nothing driven from outside.
    void reset();

    std::uint32_t dir() const { return dir_; }
    std::uint32_t out() const { return out_; }
    void setDir(std::uint32_t dir);
    void setOut(std::uint32_t out);
    void setPulls(std::uint32_t pullDisable, std::uint32_t pullSelect);
    std::uint32_t pullDisable() const { return pullDisable_; }
    std::uint32_t pullSelect() const { return pullSelect_; }
    std::uint32_t openDrain() const { return openDrain_; }
    void setOpenDrain(std::uint32_t od) { openDrain_ = od; }

    // Level present on each pin: the latch on an output, otherwise what the
    // outside drives, otherwise the pull (a floating pin reads 0); on a pin
    // whose outside driver is the stronger (below), what the outside
    // drives, whenever it drives.
    std::uint32_t levels() const;
    bool level(int bit) const { return ((levels() >> bit) & 1U) != 0; }

    // The far end drives an input pin (or stops driving it).
    void driveExternal(int bit, bool driven, bool level);
    // The board's wiring: on these pins the far end's driver overpowers the
    // pin's own output driver. Not a register: the port's reset keeps it.
    void setExternalStronger(std::uint32_t pins);

    // Called for every pin whose level changed.
    std::function<void(int bit, bool level)> onPinChange;

private:
    void update(std::uint32_t before);

    std::uint32_t dir_ = 0;
    std::uint32_t out_ = 0;
    std::uint32_t pullDisable_ = 0;
    std::uint32_t pullSelect_ = 0;
    std::uint32_t openDrain_ = 0;
    std::uint32_t extDriven_ = 0;
    std::uint32_t extLevel_ = 0;
    std::uint32_t extStronger_ = 0;
};

}  // namespace sim
