// SPDX-License-Identifier: Apache-2.0
// What the board's bus reports of the receive path, for the checkers of
// the soak and the fuzz target: the receptions the program armed, and
// every byte that reached the serial module with whether the serial
// interrupt stored it, each taken exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus.h"
#include "test_support/response_wait.h"

namespace test_support {

struct Arm {
    sim::Nanos time;
    std::uint32_t length;  // 0: a withdrawal
};

class LinkWatch {
public:
    // onArrival sees each byte once the interrupt has taken it; finding is
    // called when a byte is not taken exactly once.
    LinkWatch(sim::EventBus &bus, std::function<void(const Arrival &)> onArrival, Finding finding)
        : onArrival_(std::move(onArrival)),
          finding_(std::move(finding))
    {
        subs_.push_back(bus.subscribe<sim::ReceptionArmed>([this](const sim::ReceptionArmed &e) {
            arms.push_back({e.time, e.length});
        }));
        subs_.push_back(bus.subscribe<sim::ByteReceived>([this](const sim::ByteReceived &e) {
            expectTaken();
            pending_ = e;
        }));
        subs_.push_back(bus.subscribe<sim::ByteTaken>([this](const sim::ByteTaken &e) {
            if (!pending_ || pending_->time != e.time || pending_->byte != e.byte) {
                finding_("the serial interrupt took a byte at " + std::to_string(e.time.count()) +
                         " ns that was not received then, or took one twice");
                return;
            }
            pending_.reset();
            Arrival a{e.time, e.byte, e.stored};
            arrivals.push_back(a);
            if (onArrival_) {
                onArrival_(a);
            }
        }));
    }

    // Every byte received so far must have been taken.
    void expectTaken()
    {
        if (pending_) {
            finding_("a byte received at " + std::to_string(pending_->time.count()) +
                     " ns was not taken by the serial interrupt");
            pending_.reset();
        }
    }

    std::vector<Arm> arms;
    std::vector<Arrival> arrivals;

private:
    std::function<void(const Arrival &)> onArrival_;
    Finding finding_;
    std::optional<sim::ByteReceived> pending_;
    std::vector<sim::Subscription> subs_;
};

}  // namespace test_support
