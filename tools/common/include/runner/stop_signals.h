// SPDX-License-Identifier: Apache-2.0
// The signals that end a run: SIGINT, SIGTERM, SIGHUP and SIGPIPE. Their
// handlers only note the signal; the run's pacing (runner/pacing.h) sees it
// within a millisecond of virtual time (or a slice of a paced wait) and
// stops the board's run with the status 128 + the signal's number, so
// that every recorder is complete. A broken pipe on standard output ends
// the run so, without a message.
#pragma once

namespace runner {

// Installs the handlers.
void stopOnSignals();
// The signal that asked the run to stop (0: none yet).
int stopSignal();
// What a handler does (async-signal-safe).
void requestStop(int signal);

}  // namespace runner
