#include "runner/battery_monitor.h"

namespace runner {

sim::Application batteryMonitor()
{
    sim::Application app;
    // Set by the serial-receive and compare-1 callbacks, polled and cleared
    // by the response wait.
    app.flags = {{"UART_RX_RDY", "UART_RX_RDY", nullptr}, {"RTI_TIMEOUT", "RTI_TIMEOUT", nullptr}};
    app.busyWaitRoutines = {"delayms", "delayus"};
    app.passLinePrefix = "Pack Voltage";
    return app;
}

}  // namespace runner
