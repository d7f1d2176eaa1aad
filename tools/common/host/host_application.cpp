// SPDX-License-Identifier: Apache-2.0
// The battery monitor on the virtual microcontroller: where its completion
// flags live in this process.
#include <stdexcept>
#include <string>
#include <utility>

#include "runner/battery_monitor.h"
#include "sys_main.h"

namespace runner {

sim::Application batteryMonitorOnHost()
{
    const std::pair<const char *, const volatile int *> words[] = {{"UART_RX_RDY", &UART_RX_RDY},
                                                                   {"RTI_TIMEOUT", &RTI_TIMEOUT}};
    sim::Application app = batteryMonitor();
    for (auto &flag : app.flags) {
        for (const auto &[symbol, word] : words) {
            if (flag.symbol == symbol) {
                flag.hostWord = word;
            }
        }
        if (flag.hostWord == nullptr) {
            throw std::logic_error("no word in this process for the flag " + flag.symbol);
        }
    }
    return app;
}

}  // namespace runner
