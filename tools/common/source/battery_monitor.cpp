// SPDX-License-Identifier: Apache-2.0
#include "runner/battery_monitor.h"

#include "part/clocks.h"

namespace runner {

sim::Application batteryMonitor()
{
    sim::Application app;
    // Set by the serial-receive and compare-1 callbacks, polled and cleared
    // by the response wait.
    app.flags = {{"UART_RX_RDY", "UART_RX_RDY", nullptr}, {"RTI_TIMEOUT", "RTI_TIMEOUT", nullptr}};
    app.busyWaitRoutines = {"delayms", "delayus"};
    // The kit's sciReceive(sci, length, data): the response wait arms its
    // reception with it and withdraws it on a timeout.
    app.receptionRoutine = "sciReceive";
    app.passLinePrefix = "Pack Voltage";
    // The stretches of code the target image runs longest between kit calls,
    // as bms-emu's cycle model counts them on the image (docs/emulator.md):
    // reset to systemInit's return 1556 cycles and the kit's set-up to the
    // first hold of the transmit line 500 more; rt_printf of the banner 1935
    // cycles before its line is written; a pass line's conversion of the
    // pack voltage and formatting about 6200 (it varies a little with the
    // digits). The sum of the samples (getCellVoltage, 1400 cycles) runs only
    // on a whole answer and is left out.
    app.cpu.startUp = sim::microseconds(25);
    app.cpu.consoleLine = sim::microseconds(24);
    app.cpu.passLine = sim::microseconds(77);
    return app;
}

}  // namespace runner

namespace runner {

TargetDelays targetDelays()
{
    // firmware/source/pl455_delay.cpp counts 8400 passes per millisecond
    // and 9 per microsecond; each pass is five instructions, two of them
    // memory accesses, and the branch back: 9 cycles.
    // The call around the loop: 7 cycles in delayms, 6 in delayus (measured
    // on the image: TargetImageDelaysLastTheSharedFigure).
    return TargetDelays{part::clocks::kCoreHz, DelayCost{8400, 9, 7}, DelayCost{9, 9, 6}};
}

}  // namespace runner
