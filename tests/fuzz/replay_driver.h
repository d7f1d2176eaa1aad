// SPDX-License-Identifier: Apache-2.0
// Runs a fuzz harness without libFuzzer: replays the files and folders
// given, and with --random N also N mutations of them (seeded with
// --seed S; a few bytes overwritten, inserted or deleted), so that the
// ordinary build checks the same properties as the fuzzer.
//
//   PROGRAM [--random N] [--seed S] PATH...
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// One input of a harness; every byte string is valid.
using Harness = void (*)(const std::uint8_t *data, std::size_t size);

// The program's main: program heads its messages. Returns the exit status.
int replayMain(int argc, char **argv, const char *program, Harness run);

}  // namespace fuzz
