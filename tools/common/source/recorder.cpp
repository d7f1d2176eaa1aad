// SPDX-License-Identifier: Apache-2.0
#include "runner/recorder.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "runner/standard_board.h"

namespace runner {

namespace {

// Filled at static initialisation, before main, by the recorders' files.
std::vector<RecorderKind> &registry()
{
    // A static inside the function is built at its first use, so registering works whichever file
    // is initialised first.
    static std::vector<RecorderKind> kinds;
    return kinds;
}

}  // namespace

RegisterRecorder::RegisterRecorder(RecorderKind kind) { registry().push_back(std::move(kind)); }

const std::vector<RecorderKind> &recorderKinds()
{
    // Built once, at the first call: a kind registered after that would not appear. Kinds with
    // equal places keep their order of registration, which may vary with the order in which files
    // are initialised.
    static const std::vector<RecorderKind> sorted = [] {
        std::vector<RecorderKind> kinds = registry();
        std::stable_sort(kinds.begin(), kinds.end(),
                         [](const RecorderKind &a, const RecorderKind &b) { return a.place < b.place; });
        std::set<std::string> names;
        for (const RecorderKind &k : kinds) {
            // Names are the keys by which options ask for recorders, so a duplicate would make one
            // request open two.
            if (!names.insert(k.name).second) {
                throw std::logic_error("two recorders are named " + k.name);
            }
        }
        return kinds;
    }();
    return sorted;
}

// The pointer stays valid for the rest of the run, since it points into the static list. An
// unknown name gives null.
const RecorderKind *findRecorderKind(std::string_view name)
{
    for (const RecorderKind &k : recorderKinds()) {
        if (k.name == name) {
            return &k;
        }
    }
    return nullptr;
}

// What a recorder is handed as it opens. It gathers the handlers and the wish for notes, from
// which the Recorders constructor then decides whether a PassWatch is needed and what it should
// follow. Board and options are held by reference and must outlive it.
class Recorders::Context : public RecorderContext {
public:
    Context(sim::Board &board, const RunOptions &options, const RunPlanner *planner)
        : board_(board),
          options_(options),
          planner_(planner)
    {
    }

    sim::Board &board() override { return board_; }
    const RunOptions &options() const override { return options_; }
    // To be called while the recorder is being opened: the list is tested once, straight after, to
    // choose whether passes are watched at all.
    void onPass(std::function<void(const PassRecord &)> handler) override { handlers_.push_back(std::move(handler)); }
    void wantNotes() override { notes_ = true; }
    // Zero as long as there is no watch, which includes the time when recorders are being opened.
    sim::Nanos limitInForce() const override { return watch_ != nullptr ? watch_->limitInForce() : sim::Nanos{}; }
    std::size_t packCells() const override { return planner_ != nullptr ? planner_->packCells() : 0; }
    const PackReading *packReading(std::uint64_t passLine) const override
    {
        return planner_ != nullptr ? planner_->packReading(passLine) : nullptr;
    }

    // Each pass's record, to every handler in turn.
    void pass(const PassRecord &record) const
    {
        for (const auto &handler : handlers_) {
            handler(record);
        }
    }
    bool wantsPasses() const { return !handlers_.empty(); }
    bool wantsNotes() const { return notes_; }
    void watching(const PassWatch *watch) { watch_ = watch; }

private:
    sim::Board &board_;
    const RunOptions &options_;
    const RunPlanner *planner_;
    std::vector<std::function<void(const PassRecord &)>> handlers_;
    bool notes_ = false;
    const PassWatch *watch_ = nullptr;
};

Recorders::Recorders(sim::Board &board, const RunOptions &options, const RunPlanner *planner)
    : context_(std::make_unique<Context>(board, options, planner))
{
    // Every name is checked before the first recorder is opened, so an unknown one leaves nothing
    // half started.
    for (const auto &[name, path] : options.recorders) {
        if (findRecorderKind(name) == nullptr) {
            throw std::invalid_argument("no recorder is named " + name);
        }
    }
    // Going through the sorted kinds, not the options, makes the opening order, and so the order
    // of pass handlers, follow each kind's place.
    for (const RecorderKind &kind : recorderKinds()) {
        auto asked = options.recorders.find(kind.name);
        if (asked == options.recorders.end()) {
            continue;
        }
        open_.push_back(kind.open(*context_, asked->second));
        if (const sim::OutputError *error = open_.back()->outputError()) {
            board.watchOutput(*error);
        }
    }
    // The watch follows the passes once the recorders have subscribed, so
    // that they see each event before it does.
    if (context_->wantsPasses() || context_->wantsNotes()) {
        // Left empty when only notes are wanted; PassWatch then skips its subscriptions to
        // transmissions, received bytes and console lines.
        std::function<void(const PassRecord &)> onPass;
        if (context_->wantsPasses()) {
            // The plain pointer holds because the context lives on the heap and keeps its address.
            onPass = [context = context_.get()](const PassRecord &r) { context->pass(r); };
        }
        watch_ = std::make_unique<PassWatch>(board, std::move(onPass), context_->wantsNotes());
        context_->watching(watch_.get());
    }
}

// Defined here because destroying context_ needs the complete Context type, which only this file
// has.
Recorders::~Recorders() = default;

bool Recorders::passed() const
{
    // With no recorder open this is true.
    return std::all_of(open_.begin(), open_.end(), [](const auto &r) { return r->passed(); });
}

}  // namespace runner
