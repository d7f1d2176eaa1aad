// SPDX-License-Identifier: Apache-2.0
#include "runner/fatal_signals.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

#include "sim/fatal_signal.h"
#include "sim/output_file.h"

namespace runner {

namespace {

constexpr std::size_t kMaxFatal = 8;

// Set before the handlers are installed, read by them.
char g_program[64] = "";
std::FILE *g_console = nullptr;
struct sigaction g_previous[kMaxFatal];
volatile std::sig_atomic_t g_handling = 0;

// Appends text to the line being built in [out, end), as far as it goes.
void append(char *&out, const char *end, const char *text)
{
    while (*text != '\0' && out < end) {
        *out++ = *text++;
    }
}

void onFatalSignal(int signal, siginfo_t *info, void *)
{
    const auto fatal = sim::fatalSignals();
    std::size_t which = 0;
    while (which + 1 < fatal.size() && fatal[which].number != signal) {
        which++;
    }
    // Sent (si_code <= 0) rather than raised by a fault of an instruction;
    // sent by this very process: abort() or raise().
    const bool sent = info == nullptr || info->si_code <= 0;
    const bool raisedHere = sent && (info == nullptr || info->si_pid == ::getpid());
    if (g_handling == 0) {
        g_handling = 1;
        if (raisedHere) {
            // Allowed after abort() and raise(), which were not called from
            // the recorders or stdio.
            sim::FatalSaver::saveAllHeld();
            if (g_console != nullptr) {
                std::fflush(g_console);
            }
        }
        sim::OutputFile::saveAllHeldLines();
        char line[512];
        char *out = line;
        const char *end = line + sizeof line - 1;
        append(out, end, g_program);
        append(out, end, ": fatal signal ");
        append(out, end, fatal[which].name);
        append(out, end, " (");
        append(out, end, fatal[which].what);
        append(out, end, ")");
        if (const char *doing = sim::FatalContext::doing(); doing != nullptr) {
            append(out, end, " while ");
            append(out, end, doing);
        }
        append(out, end, "; the outputs are complete up to their last whole line");
        *out++ = '\n';
        sim::writeFully(STDERR_FILENO, line, static_cast<std::size_t>(out - line));
    }
    // The signal ends the process as it would have: a fault of an
    // instruction comes again when the handler returns, a signal sent is
    // sent again (held back until then).
    ::sigaction(signal, &g_previous[which], nullptr);
    if (sent) {
        ::raise(signal);
    }
}

}  // namespace

void saveOutputsOnFatalSignals(const char *program, std::FILE *console)
{
    std::strncpy(g_program, program, sizeof g_program - 1);
    g_console = console;
    static bool installed = false;
    if (installed) {
        return;  // the handlers there before stay the ones to pass on to
    }
    installed = true;
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = sim::fatalSignalSet();
    const auto fatal = sim::fatalSignals();
    for (std::size_t i = 0; i < fatal.size() && i < kMaxFatal; i++) {
        ::sigaction(fatal[i].number, &action, &g_previous[i]);
    }
}

}  // namespace runner
