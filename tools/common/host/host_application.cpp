// The battery monitor on the virtual microcontroller: where its completion
// flags live in this process.
#include "runner/battery_monitor.h"
#include "sys_main.h"

namespace runner {

sim::Application batteryMonitorOnHost()
{
    sim::Application app = batteryMonitor();
    for (auto &flag : app.flags) {
        flag.hostWord = flag.symbol == "UART_RX_RDY" ? &UART_RX_RDY : &RTI_TIMEOUT;
    }
    return app;
}

}  // namespace runner
