// What a run leaves when the process itself fails: an assertion of a
// library, such as the emulator's engine, ends it with SIGABRT; a fault of
// the process with SIGSEGV, SIGBUS, SIGILL or SIGFPE. Once saveOutputsOn-
// FatalSignals has installed its handlers, such a signal
//
//  - when the program raised the signal itself (abort(), raise()), lets
//    each recorder that holds back what it has not formatted yet (the
//    waveform's changes, FatalSaver) write what of it lies in the past,
//    and writes out the console's buffer, which holds whole lines only:
//    then the handler may call such code (it was not running: the abort
//    came from elsewhere) and stdio, which it may not after a fault;
//  - writes out what every open recorder file (sim::OutputFile: the frame
//    log, the waveform, the run report) holds, up to its last whole line;
//  - writes one line on standard error naming the signal and what the
//    program was doing (FatalContext), e.g. "bms-emu: fatal signal SIGABRT
//    (abort) while the emulator's engine ran the core; the outputs are
//    complete up to their last whole line", and
//  - ends the process by that signal, as it would have without the
//    handler (status 128 + the signal's number in a shell, 134 for an
//    abort; a handler that was there before, such as a sanitizer's, then
//    has its turn).
//
// The handler uses write(2) alone for the files and its line. A recorder
// file holds the fatal signals back while it writes a block out
// (FatalSignalsHeld), so the handler never finds a block half written.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>

namespace sim {

// Installs the handlers; program heads the line on standard error (kept
// up to 63 characters), console is the stream the board writes the
// program's text to.
void saveOutputsOnFatalSignals(const char *program, std::FILE *console);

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
