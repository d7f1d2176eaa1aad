#include "sim/fatal_signal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "sim/output_file.h"

namespace sim {

namespace {

struct FatalSignal {
    int number;
    const char *name;
    const char *what;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGABRT, "SIGABRT", "abort"},          {SIGSEGV, "SIGSEGV", "invalid memory access"},
    {SIGBUS, "SIGBUS", "bus error"},        {SIGILL, "SIGILL", "illegal instruction"},
    {SIGFPE, "SIGFPE", "arithmetic error"},
};
constexpr std::size_t kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// Set before the handlers are installed, read by them.
char g_program[64] = "";
std::FILE *g_console = nullptr;
struct sigaction g_previous[kFatalCount];

std::atomic<const char *> g_doing{nullptr};
std::atomic<FatalSaver *> g_savers[FatalSaver::kMaxSavers] = {};
static_assert(std::atomic<FatalSaver *>::is_always_lock_free, "read by a signal handler");
static_assert(std::atomic<const char *>::is_always_lock_free, "read by a signal handler");
volatile std::sig_atomic_t g_handling = 0;

const sigset_t &fatalSet()
{
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (const FatalSignal &f : kFatalSignals) {
            sigaddset(&s, f.number);
        }
        return s;
    }();
    return set;
}

// Appends text to the line being built in [out, end), as far as it goes.
void append(char *&out, const char *end, const char *text)
{
    while (*text != '\0' && out < end) {
        *out++ = *text++;
    }
}

void onFatalSignal(int signal, siginfo_t *info, void *)
{
    std::size_t which = 0;
    while (which + 1 < kFatalCount && kFatalSignals[which].number != signal) {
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
            for (auto &saver : g_savers) {
                if (FatalSaver *s = saver.load(); s != nullptr) {
                    s->saveHeld();
                }
            }
            if (g_console != nullptr) {
                std::fflush(g_console);
            }
        }
        OutputFile::saveAllHeldLines();
        char line[512];
        char *out = line;
        const char *end = line + sizeof line - 1;
        append(out, end, g_program);
        append(out, end, ": fatal signal ");
        append(out, end, kFatalSignals[which].name);
        append(out, end, " (");
        append(out, end, kFatalSignals[which].what);
        append(out, end, ")");
        if (const char *doing = g_doing.load(); doing != nullptr) {
            append(out, end, " while ");
            append(out, end, doing);
        }
        append(out, end, "; the outputs are complete up to their last whole line");
        *out++ = '\n';
        writeFully(STDERR_FILENO, line, static_cast<std::size_t>(out - line));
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
    action.sa_mask = fatalSet();
    for (std::size_t i = 0; i < kFatalCount; i++) {
        ::sigaction(kFatalSignals[i].number, &action, &g_previous[i]);
    }
}

bool writeFully(int fd, const char *data, std::size_t length) noexcept
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

FatalContext::FatalContext(const char *doing) noexcept : outer_(g_doing.exchange(doing)) {}

FatalContext::~FatalContext() { g_doing.store(outer_); }

FatalSaver::~FatalSaver() { unwatchFatalSignals(); }

void FatalSaver::watchFatalSignals() noexcept
{
    for (int i = 0; slot_ < 0 && i < kMaxSavers; i++) {
        FatalSaver *none = nullptr;
        if (g_savers[i].compare_exchange_strong(none, this)) {
            slot_ = i;
        }
    }
}

void FatalSaver::unwatchFatalSignals() noexcept
{
    if (slot_ >= 0) {
        g_savers[slot_].store(nullptr);
        slot_ = -1;
    }
}

FatalSignalsHeld::FatalSignalsHeld() noexcept { ::pthread_sigmask(SIG_BLOCK, &fatalSet(), &previous_); }

FatalSignalsHeld::~FatalSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace sim
