#include "runner/standard_board.h"

#include <memory>

namespace runner {

sim::BoardSetup standardSetup(const RunOptions &options, sim::Application application)
{
    sim::BoardSetup setup;
    setup.application = std::move(application);
    setup.linkBitTime = device::kBitTime;
    device::DeviceConfig config{0, options.conversionDelay, sim::microseconds(20)};
    auto planner = std::make_shared<device::ScenarioPlanner>(options.scenario, options.samples);
    setup.device = [config, planner](sim::Scheduler &sched, sim::SerialLink &link) {
        return std::make_unique<device::Pl455Model>(sched, link, config,
                                                    [planner](std::uint64_t pass) { return (*planner)(pass); });
    };
    return setup;
}

StandardBoard::StandardBoard(const RunOptions &options, std::FILE *console, sim::Application application)
    : sim::Board(options, standardSetup(options, std::move(application)), console)
{
}

}  // namespace runner
