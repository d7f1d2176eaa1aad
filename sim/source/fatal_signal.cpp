// SPDX-License-Identifier: Apache-2.0
#include "sim/fatal_signal.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace sim {

namespace {

// Holds what a handler of fatal signals needs to find: the signals themselves, a text for what the
// program is doing, and slots for the objects with data to save. A FatalSaver takes a slot in
// watchFatalSignals() and gives it back in unwatchFatalSignals(); saveAllHeld() calls saveHeld()
// on those in the slots. The shared state is lock-free atomics, as a handler could otherwise wait
// for a lock its own thread holds. FatalSignalsHeld blocks the same signals for the calling thread
// during its scope and then restores the previous mask.
constexpr FatalSignal kFatalSignals[] = {
    {SIGABRT, "SIGABRT", "abort"},          {SIGSEGV, "SIGSEGV", "invalid memory access"},
    {SIGBUS, "SIGBUS", "bus error"},        {SIGILL, "SIGILL", "illegal instruction"},
    {SIGFPE, "SIGFPE", "arithmetic error"},
};

std::atomic<const char *> g_doing{nullptr};
std::atomic<FatalSaver *> g_savers[FatalSaver::kMaxSavers] = {};
static_assert(std::atomic<FatalSaver *>::is_always_lock_free, "read by a signal handler");
static_assert(std::atomic<const char *>::is_always_lock_free, "read by a signal handler");

}  // namespace

std::span<const FatalSignal> fatalSignals() { return kFatalSignals; }

const sigset_t &fatalSignalSet()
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

// Contexts nest: leaving an inner one brings back the text of the one around it, so they must end
// in reverse order.
FatalContext::~FatalContext() { g_doing.store(outer_); }

const char *FatalContext::doing() noexcept { return g_doing.load(); }

FatalSaver::~FatalSaver() { unwatchFatalSignals(); }

void FatalSaver::saveAllHeld() noexcept
{
    for (auto &saver : g_savers) {
        if (FatalSaver *s = saver.load(); s != nullptr) {
            s->saveHeld();
        }
    }
}

void FatalSaver::watchFatalSignals() noexcept
{
    // A saver that has a slot keeps it. With all slots taken, slot_ stays negative and
    // saveAllHeld() passes this saver by.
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

FatalSignalsHeld::FatalSignalsHeld() noexcept { ::pthread_sigmask(SIG_BLOCK, &fatalSignalSet(), &previous_); }

FatalSignalsHeld::~FatalSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace sim
