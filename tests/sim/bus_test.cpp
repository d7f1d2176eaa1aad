// SPDX-License-Identifier: Apache-2.0
// The board's event bus: every subscriber of an event's type in turn, for
// as long as its subscription lasts.
#include "sim/bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bms_test {
namespace {

TEST(Bus, EverySubscriberInTurnUntilItsTokenGoes)
{
    sim::EventBus bus;
    std::vector<std::string> seen;
    sim::Subscription first =
        bus.subscribe<sim::PinEdge>([&](const sim::PinEdge &e) { seen.push_back("first " + std::to_string(e.pin)); });
    {
        sim::Subscription second = bus.subscribe<sim::PinEdge>(
            [&](const sim::PinEdge &e) { seen.push_back("second " + std::to_string(e.pin)); });
        bus.publish(sim::PinEdge{sim::Nanos{0}, 3, true});
    }
    bus.publish(sim::PinEdge{sim::Nanos{0}, 4, true});
    EXPECT_TRUE(bus.wanted<sim::PinEdge>());
    first.reset();
    // With every subscriber gone, nobody wants the event any more.
    EXPECT_FALSE(bus.wanted<sim::PinEdge>());
    bus.publish(sim::PinEdge{sim::Nanos{0}, 5, true});
    bus.publish(sim::ConsoleLine{sim::Nanos{0}, "not a pin edge\n"});
    EXPECT_EQ(seen, (std::vector<std::string>{"first 3", "second 3", "first 4"}));
}

}  // namespace
}  // namespace bms_test
