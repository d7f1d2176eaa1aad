// SPDX-License-Identifier: Apache-2.0
// The checks a runner makes of the files it is given, before it opens any:
// standard streams that are closed are taken first, and no output may go
// to standard output ('-' or the file it goes to), over an input, or into
// the file of another output.
#pragma once

#include <string>
#include <vector>

namespace runner {

// Descriptors 0 to 2 that are closed are taken by /dev/null, read only: a
// file the run opens then cannot become standard output (or error), and
// writing the firmware's output to a closed standard output fails, as it
// should, instead of landing in a log.
void reserveStandardStreams();

// A file the command line names, with the option (or argument) that named
// it, e.g. {"--frames", "run.log"} or {"IMAGE", "bms.elf"}.
struct NamedPath {
    std::string option;
    std::string path;
};

// Refuses '-' among the outputs and the inputs, two outputs on one file and
// an output on an input or on the file standard output goes to: throws
// std::runtime_error naming the options ("--vcd: 'x.log' is also the
// --frames file"). Two paths are one file when writing to them would reach
// the same file, however they are spelt (links, "..", relative or
// absolute); character devices (/dev/null, a terminal) may be shared.
void checkPaths(const std::vector<NamedPath> &outputs, const std::vector<NamedPath> &inputs);

}  // namespace runner
