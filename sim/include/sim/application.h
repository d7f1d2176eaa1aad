// SPDX-License-Identifier: Apache-2.0
// What a runner tells the board, the host kit and the emulated board about
// the program it runs. The hardware models know only hardware; everything
// they need to know of the firmware (which words are its completion flags,
// which routines are busy waits, which console line ends a pass) comes from
// one of these, filled in by the runner.
#pragma once

#include <string>
#include <vector>

#include "sim/time.h"

namespace sim {

// A word in the program's memory that an interrupt sets and the main
// context polls and clears. Recorders show its changes.
struct CompletionFlag {
    std::string label;                       // its name on the waveform and the bus
    std::string symbol;                      // its symbol in the image (emulated board)
    const volatile int *hostWord = nullptr;  // the word itself (virtual microcontroller)
};

// The virtual microcontroller's CPU takes no time. Where the program's
// code between two kit calls runs long on the target's core, the runner
// names a nominal time for it, which the host lets pass (serving
// interrupts) at the kit call that follows, so that both runners keep one
// time. The emulated board ignores these: its core spends its own cycles.
struct NominalCpuTime {
    // From reset to the end of the clock set-up (systemInit): start-up
    // code, stacks, the data image and the PLL.
    Nanos startUp{};
    // Formatting a console line, let pass once the line is written; a line
    // that ends a pass has its own figure.
    Nanos consoleLine{};
    Nanos passLine{};
};

struct Application {
    // In the order the waveform shows them; FlagChanged::flag indexes this.
    std::vector<CompletionFlag> flags;
    // Routines whose countdown loops the emulated board accounts in bulk
    // rather than executing pass by pass (the virtual microcontroller's
    // runner supplies them as timed waits instead).
    std::vector<std::string> busyWaitRoutines;
    // The driver routine that arms a reception, with the number of bytes
    // as its second argument (0 withdraws the reception in progress): the
    // emulated board publishes ReceptionArmed at its entry. (The virtual
    // microcontroller's kit is that routine, and publishes it itself.)
    std::string receptionRoutine;
    // A console line that starts with this text ends one pass of the
    // program's main loop.
    std::string passLinePrefix;
    NominalCpuTime cpu;
};

}  // namespace sim
