// SPDX-License-Identifier: Apache-2.0
// Runs the response-path harness without libFuzzer (replay_driver.h).
//
//   bms-fuzz-replay [--random N] [--seed S] PATH...
#include "replay_driver.h"
#include "wait_fuzz.h"

int main(int argc, char **argv) { return fuzz::replayMain(argc, argv, "bms-fuzz-replay", fuzz::runWaitInput); }
