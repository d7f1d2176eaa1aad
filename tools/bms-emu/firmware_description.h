// What bms-emu and its tests tell the emulated board about the battery
// monitor's firmware. Provisional: the runners are to share one description
// in tools/; until then the emulated board's runner keeps its own here.
#pragma once

#include "sim/application.h"

namespace bms_emu {

inline sim::Application firmwareDescription()
{
    sim::Application app;
    // The waveform's two flags, in the order the board records them.
    app.flags = {
        sim::CompletionFlag{"UART_RX_RDY", "UART_RX_RDY", nullptr},
        sim::CompletionFlag{"RTI_TIMEOUT", "RTI_TIMEOUT", nullptr},
    };
    app.busyWaitRoutines = {"delayms", "delayus"};
    app.passLinePrefix = "Pack Voltage";
    return app;
}

}  // namespace bms_emu
