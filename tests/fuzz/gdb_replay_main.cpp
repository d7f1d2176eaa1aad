// SPDX-License-Identifier: Apache-2.0
// Runs the debug server's harness without libFuzzer (replay_driver.h).
//
//   bms-fuzz-gdb-replay [--random N] [--seed S] PATH...
#include "gdb_fuzz.h"
#include "replay_driver.h"

int main(int argc, char **argv) { return fuzz::replayMain(argc, argv, "bms-fuzz-gdb-replay", fuzz::runGdbInput); }
