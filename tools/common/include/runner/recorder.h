// SPDX-License-Identifier: Apache-2.0
// Recorders: what a run writes besides the program's console (the frame
// log, the waveform, the run report, the pin edges, the summary). Each is
// one file in tools/common/recorders/ that declares its option and help,
// how it opens its output and what it subscribes to on the board's bus, and
// registers itself with a RegisterRecorder: nothing else names it. From the
// registry the runners build their options (parseRunOptions: one option
// each, "--NAME FILE" or a flag), apply the path checks to every file of
// them (one file per output, none on an input or where standard output
// goes) and open the recorders a run asks for (Recorders, which the
// runners' board holds).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runner/options.h"
#include "runner/pass_watch.h"
#include "sim/board.h"
#include "sim/output_error.h"

namespace runner {

// What a recorder is opened with.
struct PackReading;
class RunPlanner;

class RecorderContext {
public:
    virtual ~RecorderContext() = default;

    virtual sim::Board &board() = 0;
    virtual const RunOptions &options() const = 0;
    // Whether someone may follow the outputs as they grow (a paced run):
    // each line is then passed on to its file at once.
    bool followed() const { return !options().fast; }
    // Hands the handler each pass's record at its pass line (PassWatch).
    virtual void onPass(std::function<void(const PassRecord &)> handler) = 0;
    // Has the pass watch publish its notes for the logs on the bus (the
    // passes of the sampling requests, the faults, the timeouts: LogNote,
    // LogPlaceHeld, LogPlaceReleased).
    virtual void wantNotes() = 0;
    // The time limit the next wait would have, as the pass watch sees it
    // (at the run's end, for the summary).
    virtual sim::Nanos limitInForce() const = 0;
    // The scenario's pack: its cells (0 without one), and its state at the
    // conversion of the pass whose line this is (null for a pass without).
    virtual std::size_t packCells() const = 0;
    virtual const PackReading *packReading(std::uint64_t passLine) const = 0;
};

// One open recorder. It subscribes to what it records when it is opened,
// and writes out what it holds and closes its output on RunEnding.
class Recorder {
public:
    virtual ~Recorder() = default;
    // The first write or close of its file that failed, if any: the board
    // watches it (a failure ends the run at the end of its pass, and is one
    // line on standard error at the end). Null for a recorder without a
    // file of its own.
    virtual const sim::OutputError *outputError() const { return nullptr; }
    // False when the recorder fails a run that otherwise went well (a
    // strict check, a summary that could not be written): the exit status
    // is 1 then. Asked once the run has ended.
    virtual bool passed() const { return true; }
};

// A kind of recorder, as its file declares it.
struct RecorderKind {
    std::string name;       // its option without the dashes ("frames": --frames)
    std::string help;       // the option's help
    bool takesFile = true;  // "--NAME FILE"; otherwise a flag "--NAME"
    // Its place among the recorders' options in the help, and the order in
    // which they are opened and end: smaller first.
    int place = 0;
    // Opens it on the board (path: its file; empty for a flag). Throws
    // std::runtime_error when its file cannot be written.
    std::function<std::unique_ptr<Recorder>(RecorderContext &context, const std::string &path)> open;
};

// Adds a kind to the registry; a recorder's file defines one of these at
// namespace scope. Two kinds of one name are a fault of the build, told
// when the registry is first read.
class RegisterRecorder {
public:
    explicit RegisterRecorder(RecorderKind kind);
};

// Every registered kind, by place. Throws std::logic_error when two share
// a name.
const std::vector<RecorderKind> &recorderKinds();
// The kind of that name, or null.
const RecorderKind *findRecorderKind(std::string_view name);

// The recorders a run asks for (RunOptions::recorders), open on a board,
// with the pass watch they need (if any does): the runners' board holds
// them.
class Recorders {
public:
    // Opens them in the registry's order; every file they write is watched
    // by the board. Throws std::runtime_error when one cannot be opened,
    // std::invalid_argument for a recorder the registry does not know.
    // planner: where the pack's readings come from (null: no pack).
    Recorders(sim::Board &board, const RunOptions &options, const RunPlanner *planner = nullptr);
    ~Recorders();
    Recorders(const Recorders &) = delete;
    Recorders &operator=(const Recorders &) = delete;

    // The pass watch, when a recorder asked for passes or notes.
    PassWatch *passWatch() { return watch_.get(); }
    // Whether every recorder passed the run (Recorder::passed).
    bool passed() const;

private:
    class Context;
    std::unique_ptr<Context> context_;
    std::vector<std::unique_ptr<Recorder>> open_;
    std::unique_ptr<PassWatch> watch_;
};

}  // namespace runner
