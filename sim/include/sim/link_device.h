// SPDX-License-Identifier: Apache-2.0
// The seam between the board and the device at the far end of its serial
// link: what the board needs of any device model it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "sim/time.h"

namespace sim {

// What the device end of the link hears.
class LinkPeer {
public:
    virtual ~LinkPeer() = default;
    // A byte whose stop bit ended at now; bitTime is the sender's bit length.
    virtual void byteFromMcu(std::uint8_t byte, Nanos bitTime) = 0;
    // The transmit line was held low from start for length (not a byte).
    virtual void txHeldLow(Nanos start, Nanos length) = 0;
};

// A device on the board: the link's peer, wired to the wake and fault
// lines, with its own way of telling where a command frame ends.
class LinkDevice : public LinkPeer {
public:
    // The level of the wake line changed.
    virtual void wakeLine(bool level) = 0;
    // The length of the command frame that a byte starts, for the frame
    // log; nullopt when the byte starts none.
    virtual std::optional<std::size_t> frameLength(std::uint8_t first) const = 0;

    // The device's fault output, which the board wires to its fault line:
    // called with the output's level whenever it changes.
    std::function<void(bool level)> onFaultOutput;
};

}  // namespace sim
