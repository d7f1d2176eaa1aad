// SPDX-License-Identifier: Apache-2.0
// What a run leaves when the process itself fails: an assertion of a
// library, such as the emulator's engine, ends it with SIGABRT; a fault of
// the process with SIGSEGV, SIGBUS, SIGILL or SIGFPE. Once
// saveOutputsOnFatalSignals has installed its handlers, such a signal
//
//  - when the program raised the signal itself (abort(), raise()), lets
//    each recorder that holds back what it has not formatted yet (the
//    waveform's changes, sim::FatalSaver) write what of it lies in the
//    past, and writes out the console's buffer, which holds whole lines
//    only: then the handler may call such code (it was not running: the
//    abort came from elsewhere) and stdio, which it may not after a fault;
//  - writes out what every open recorder file (sim::OutputFile: the frame
//    log, the waveform, the run report) holds, up to its last whole line;
//  - writes one line on standard error naming the signal and what the
//    program was doing (sim::FatalContext), e.g. "bms-emu: fatal signal
//    SIGABRT (abort) while the emulator's engine ran the core; the outputs
//    are complete up to their last whole line", and
//  - ends the process by that signal, as it would have without the
//    handler (status 128 + the signal's number in a shell, 134 for an
//    abort; a handler that was there before, such as a sanitizer's, then
//    has its turn).
//
// The handler uses write(2) alone for the files and its line.
#pragma once

#include <cstdio>

namespace runner {

// Installs the handlers; program heads the line on standard error (kept
// up to 63 characters), console is the stream the board writes the
// program's text to.
void saveOutputsOnFatalSignals(const char *program, std::FILE *console);

}  // namespace runner
