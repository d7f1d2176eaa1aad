// SPDX-License-Identifier: Apache-2.0
// Runs the scenario reader's harness without libFuzzer (replay_driver.h).
//
//   bms-fuzz-scenario-replay [--random N] [--seed S] PATH...
#include "replay_driver.h"
#include "scenario_fuzz.h"

int main(int argc, char **argv)
{
    return fuzz::replayMain(argc, argv, "bms-fuzz-scenario-replay", fuzz::runScenarioInput);
}
