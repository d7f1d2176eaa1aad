// SPDX-License-Identifier: Apache-2.0
// What the board's layers keep ready for a fatal signal of the process (an
// assertion of a library, such as the emulator's engine, ends it with
// SIGABRT; a fault of the process with SIGSEGV, SIGBUS, SIGILL or SIGFPE).
// The handler itself belongs to the process and is the runner's
// (tools/common, runner/fatal_signals.h); it finds here
//
//  - the recorders that hold back what they have not formatted yet (the
//    waveform's changes, FatalSaver), which it may ask to write what of it
//    lies in the past when the program raised the signal itself;
//  - the recorder files (sim::OutputFile), whose whole lines it writes out;
//  - what the program was doing (FatalContext), for its line on standard
//    error.
//
// A recorder file holds the fatal signals back while it writes a block out
// (FatalSignalsHeld), so the handler never finds a block half written.
#pragma once

#include <csignal>
#include <cstddef>
#include <span>

namespace sim {

// The signals that end the process for a fault of its own.
struct FatalSignal {
    int number;
    const char *name;  // "SIGABRT"
    const char *what;  // "abort"
};
std::span<const FatalSignal> fatalSignals();
// The same as a set.
const sigset_t &fatalSignalSet();

// Names what the program does while it lives, for the line of a fatal
// signal: "the emulator's engine ran the core" gives "... while the
// emulator's engine ran the core". The text must outlive the scope (a
// string literal). Scopes nest; the outer one's text comes back at the
// end of the inner one.
class FatalContext {
public:
    explicit FatalContext(const char *doing) noexcept;
    ~FatalContext();
    FatalContext(const FatalContext &) = delete;
    FatalContext &operator=(const FatalContext &) = delete;

    // The innermost scope's text; null outside every scope. For a signal
    // handler.
    static const char *doing() noexcept;

private:
    const char *outer_;
};

// A recorder that holds back what it has not written into its file yet.
// While it watches (watchFatalSignals until unwatchFatalSignals or its
// end), a fatal signal the program raised itself calls saveHeld, which
// writes into the file what of it lies in the past. At most kMaxSavers
// watch at once.
class FatalSaver {
public:
    virtual void saveHeld() noexcept = 0;
    static constexpr int kMaxSavers = 16;

    // Calls saveHeld of every saver that watches: for a fatal signal's
    // handler, only when the program raised the signal itself (abort(),
    // raise()), which was then not called from a recorder.
    static void saveAllHeld() noexcept;

protected:
    FatalSaver() = default;
    ~FatalSaver();
    FatalSaver(const FatalSaver &) = delete;
    FatalSaver &operator=(const FatalSaver &) = delete;
    void watchFatalSignals() noexcept;
    void unwatchFatalSignals() noexcept;

private:
    int slot_ = -1;
};

// Writes all of data to fd with write(2) alone, as a signal handler may;
// false when a write fails.
bool writeFully(int fd, const char *data, std::size_t length) noexcept;

// Holds the fatal signals back while it lives (a signal that comes meanwhile
// is handled at its end); a fault meanwhile ends the process at once.
class FatalSignalsHeld {
public:
    FatalSignalsHeld() noexcept;
    ~FatalSignalsHeld();
    FatalSignalsHeld(const FatalSignalsHeld &) = delete;
    FatalSignalsHeld &operator=(const FatalSignalsHeld &) = delete;

private:
    sigset_t previous_;
};

}  // namespace sim
