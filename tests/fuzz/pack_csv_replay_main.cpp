// SPDX-License-Identifier: Apache-2.0
// Runs the current-trace harness without libFuzzer (replay_driver.h).
//
//   bms-fuzz-pack-csv-replay [--random N] [--seed S] PATH...
#include "pack_csv_fuzz.h"
#include "replay_driver.h"

int main(int argc, char **argv)
{
    return fuzz::replayMain(argc, argv, "bms-fuzz-pack-csv-replay", fuzz::runPackCsvInput);
}
