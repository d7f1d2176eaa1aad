// SPDX-License-Identifier: Apache-2.0
#include "runner/stop_signals.h"

#include <atomic>
#include <csignal>

namespace runner {

namespace {

// The signal that asked the run to stop; 0 while none has.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from signal handlers");

void onStopSignal(int signal) { requestStop(signal); }

}  // namespace

void requestStop(int signal) { g_stopSignal.store(signal, std::memory_order_relaxed); }

int stopSignal() { return g_stopSignal.load(std::memory_order_relaxed); }

void stopOnSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        std::signal(signal, onStopSignal);
    }
}

}  // namespace runner
