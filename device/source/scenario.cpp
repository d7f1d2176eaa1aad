// SPDX-License-Identifier: Apache-2.0
#include "device/scenario.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "device/message_text.h"
#include "device/numbers.h"
#include "device/pl455_protocol.h"
#include "device/strict_json.h"
#include "scenario_pack.h"
#include "sim/input_file.h"

namespace device {

std::optional<std::uint16_t> countForVolts(double volts)
{
    if (!std::isfinite(volts) || volts < 0) {
        return std::nullopt;
    }
    double count = std::round(volts / kCellVoltsPerCount);
    if (count > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(count);
}

void Scenario::addPass(const std::optional<Samples> &samples, const AnswerFault &fault)
{
    Pass p;
    if (samples) {
        p.samples = static_cast<std::uint32_t>(samples_.size());
        samples_.push_back(*samples);
    }
    if (fault.kind != FaultKind::None) {
        p.fault = static_cast<std::uint32_t>(faults_.size());
        faults_.push_back(fault);
        preRequest_ = preRequest_ || actsBeforeRequest(fault.kind);
    }
    passes_.push_back(p);
}

const Samples *Scenario::samples(std::size_t i) const
{
    std::uint32_t at = passes_.at(i).samples;
    return at == kNone ? nullptr : &samples_[at];
}

const AnswerFault &Scenario::fault(std::size_t i) const
{
    static const AnswerFault none;
    std::uint32_t at = passes_.at(i).fault;
    return at == kNone ? none : faults_[at];
}

namespace {

[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw std::runtime_error(where + ": " + what);
}

// What the checks see of a value: a scalar as written, or the kind of an
// object or a list, and of a list its first items (each again a scalar or
// a kind). Nothing deeper is kept.
struct Given {
    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Object, List };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;          // a number as written, a string's value
    std::vector<Given> items;  // a list's first kKeptItems items
    std::size_t size = 0;      // a list's length
};

Given container(Given::Kind kind)
{
    Given g;
    g.kind = kind;
    return g;
}

// One more than the longest list a scenario takes (64 noise bytes): enough
// to tell that a list is too long.
constexpr std::size_t kKeptItems = 65;

// The scalar as the checks see it; without text, of a value whose kind
// alone matters.
Given given(const JsonScalar &v, bool withText)
{
    Given g;
    switch (v.type) {
    case JsonScalar::Type::Null:
        g.kind = Given::Kind::Null;
        break;
    case JsonScalar::Type::Boolean:
        g.kind = Given::Kind::Boolean;
        g.boolean = v.boolean;
        break;
    case JsonScalar::Type::Number:
        g.kind = Given::Kind::Number;
        break;
    case JsonScalar::Type::String:
        g.kind = Given::Kind::String;
        break;
    }
    if (withText) {
        g.text = v.text;
    }
    return g;
}

// The known keys of an object of the file, and what the object gave.
template <std::size_t N> struct GivenObject {
    const std::array<std::string_view, N> &names;
    std::array<std::optional<Given>, N> fields{};
    std::optional<std::string> unknown;  // the first key that is none of names

    explicit GivenObject(const std::array<std::string_view, N> &n) : names(n) {}

    // The field's index, or N for an unknown key (the first one is kept).
    std::size_t keyed(const std::string &key)
    {
        auto at = static_cast<std::size_t>(std::find(names.begin(), names.end(), key) - names.begin());
        if (at == N && !unknown) {
            unknown = key;
        }
        return at;
    }
    bool has(std::size_t field) const { return fields[field].has_value(); }
    const Given &operator[](std::size_t field) const { return *fields[field]; }
    void clear()
    {
        fields = {};
        unknown.reset();
    }
};

// The keys of the top-level object.
enum TopField : std::size_t { kPasses, kRepeat, kConversionUs, kPack, kTopFieldCount };
constexpr std::array<std::string_view, kTopFieldCount> kTopNames = {"passes", "repeat", "conversion_us", "pack"};

// The keys of a pass entry: its samples, its fault and the fault's fields.
enum EntryField : std::size_t {
    kCells,
    kCounts,
    kFault,
    kPosition,
    kMask,
    kLength,
    kDelayMs,
    kBytes,
    kValue,
    kFixCheck,
    kFrame,
    kRow,
    kWake,
    kEntryFieldCount
};
constexpr std::array<std::string_view, kEntryFieldCount> kEntryNames = {
    "cells", "counts", "fault",     "position", "mask", "length", "delay_ms",
    "bytes", "value",  "fix_check", "frame",    "row",  "wake"};
// The fields of an entry that belong to its fault, in the order their
// errors are looked for.
constexpr EntryField kFaultFields[] = {kPosition, kMask,     kLength, kDelayMs, kBytes,
                                       kValue,    kFixCheck, kFrame,  kRow,     kWake};
// The most frames and wake pulses a pass is counted to.
constexpr std::uint64_t kMostInPass = 65535;

using TopObject = GivenObject<kTopFieldCount>;
using EntryObject = GivenObject<kEntryFieldCount>;

std::string echoed(std::string_view text) { return "'" + printable(text, kEchoBytes) + "'"; }

std::uint64_t wholeNumber(const Given &v, const std::string &where, std::uint64_t lo, std::uint64_t hi)
{
    NumberRead<std::uint64_t> n;
    if (v.kind == Given::Kind::Number) {
        n = readWhole(v.text, lo, hi);
    }
    if (v.kind != Given::Kind::Number || !n.ok()) {
        fail(where, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return n.value;
}

const Given &required(const EntryObject &entry, EntryField field, const std::string &where)
{
    if (!entry.has(field)) {
        fail(where, "missing " + echoed(kEntryNames[field]));
    }
    return entry[field];
}

// A list of 1 to most items.
bool isList(const Given &v, std::size_t most) { return v.kind == Given::Kind::List && v.size >= 1 && v.size <= most; }

Samples parseSamples(const EntryObject &entry, const std::string &where)
{
    Samples s{};
    if (entry.has(kCells)) {
        const Given &cells = entry[kCells];
        if (!isList(cells, kCellChannels)) {
            fail(where + ".cells", "expected a list of 1 to " + std::to_string(kCellChannels) + " voltages");
        }
        for (std::size_t i = 0; i < cells.size; i++) {
            const Given &cell = cells.items[i];
            NumberRead<double> volts;
            if (cell.kind == Given::Kind::Number) {
                volts = readDecimal(cell.text, "0", "5", true);
            }
            std::optional<std::uint16_t> c;
            if (cell.kind == Given::Kind::Number && volts.ok()) {
                c = countForVolts(volts.value);
            }
            if (!c) {
                fail(where + ".cells[" + std::to_string(i) + "]", "expected a voltage from 0 to 5");
            }
            s[cellSlot(i)] = *c;
        }
        return s;
    }
    const Given &counts = entry[kCounts];
    if (!isList(counts, kSampleSlots)) {
        fail(where + ".counts", "expected a list of 1 to " + std::to_string(kSampleSlots) + " counts");
    }
    for (std::size_t i = 0; i < counts.size; i++) {
        const Given &count = counts.items[i];
        // A number, or a string as --counts takes it (decimal or 0x hex).
        NumberRead<std::uint64_t> c;
        c.fault = NumberFault::NotANumber;
        if (count.kind == Given::Kind::Number || count.kind == Given::Kind::String) {
            c = readWhole(count.text, 0, 65535, count.kind == Given::Kind::String);
        }
        if (!c.ok()) {
            fail(where + ".counts[" + std::to_string(i) + "]",
                 "expected a count from 0 to 65535 (decimal or \"0x\" hex)");
        }
        s[i] = static_cast<std::uint16_t>(c.value);
    }
    return s;
}

// The fields a kind of fault reads.
std::vector<EntryField> fieldsOf(FaultKind kind)
{
    switch (kind) {
    case FaultKind::None:
    case FaultKind::NoAnswer:
        return {};
    case FaultKind::Corrupt:
        return {kPosition, kMask};
    case FaultKind::Drop:
        return {kPosition};
    case FaultKind::Truncate:
        return {kLength};
    case FaultKind::Late:
        return {kDelayMs};
    case FaultKind::Noise:
        return {kBytes};
    case FaultKind::LengthCode:
        return {kValue, kFixCheck};
    case FaultKind::CommandCorrupt:
        return {kFrame, kRow, kPosition, kMask};
    case FaultKind::BrownOut:
    case FaultKind::StuckShutdown:
        return {};
    case FaultKind::LostWake:
        return {kWake};
    }
    return {};
}

// A field that the entry's fault does not read is a mistake in the file
// (a field of another kind, or a fault name left out), not something to
// ignore.
void allowFaultFields(const EntryObject &entry, const std::string &where, const AnswerFault &fault)
{
    const auto used = fieldsOf(fault.kind);
    for (EntryField field : kFaultFields) {
        if (!entry.has(field) || std::find(used.begin(), used.end(), field) != used.end()) {
            continue;
        }
        if (!entry.has(kFault)) {
            fail(where, echoed(kEntryNames[field]) + " given without a 'fault'");
        }
        fail(where,
             echoed(kEntryNames[field]) + " is not a field of the fault '" + std::string(faultName(fault.kind)) + "'");
    }
}

AnswerFault parseFault(const EntryObject &entry, const std::string &where, std::size_t index)
{
    AnswerFault f;
    const Given &kind = entry[kFault];
    if (kind.kind != Given::Kind::String) {
        fail(where + ".fault", "expected a fault name");
    }
    constexpr std::size_t kLast = kSampleAnswerLength - 1;  // the answer's last position
    auto found = faultKindNamed(kind.text);
    if (!found) {
        std::string known;
        for (std::string_view n : kFaultNames) {
            known += (known.empty() ? "" : ", ") + std::string(n);
        }
        fail(where + ".fault", "unknown fault " + echoed(kind.text) + " (" + known + ")");
    }
    f.kind = *found;
    // The fields of the kinds that have any.
    switch (f.kind) {
    case AnswerFault::Kind::Corrupt:
        f.position = wholeNumber(required(entry, kPosition, where), where + ".position", 0, kLast);
        if (entry.has(kMask)) {
            f.mask = static_cast<std::uint8_t>(wholeNumber(entry[kMask], where + ".mask", 1, 255));
        }
        break;
    case AnswerFault::Kind::Drop:
        f.position = wholeNumber(required(entry, kPosition, where), where + ".position", 0, kLast);
        break;
    case AnswerFault::Kind::Truncate:
        f.length = wholeNumber(required(entry, kLength, where), where + ".length", 0, kLast);
        break;
    case AnswerFault::Kind::Late:
        f.delay = sim::milliseconds(wholeNumber(required(entry, kDelayMs, where), where + ".delay_ms", 1, 3600000));
        break;
    case AnswerFault::Kind::Noise: {
        const Given &bytes = required(entry, kBytes, where);
        if (!isList(bytes, 64)) {
            fail(where + ".bytes", "expected a list of 1 to 64 bytes");
        }
        for (std::size_t i = 0; i < bytes.size; i++) {
            f.bytes.push_back(static_cast<std::uint8_t>(
                wholeNumber(bytes.items[i], where + ".bytes[" + std::to_string(i) + "]", 0, 255)));
        }
        break;
    }
    case AnswerFault::Kind::LengthCode:
        f.value = static_cast<std::uint8_t>(wholeNumber(required(entry, kValue, where), where + ".value", 0, 255));
        if (entry.has(kFixCheck)) {
            if (entry[kFixCheck].kind != Given::Kind::Boolean) {
                fail(where + ".fix_check", "expected true or false");
            }
            f.fixCheck = entry[kFixCheck].boolean;
        }
        break;
    case AnswerFault::Kind::CommandCorrupt:
        // By the frame's number in the pass, or in the first pass (where
        // the configuration is sent) by the row of the configuration.
        if (entry.has(kFrame) == entry.has(kRow)) {
            fail(where, "give either 'frame' or 'row' of the command frame to damage");
        }
        if (entry.has(kRow)) {
            if (index != 0) {
                fail(where + ".row",
                     "a row of the configuration is sent in the first pass: give it in passes[0], or give 'frame'");
            }
            f.frame = wholeNumber(entry[kRow], where + ".row", 1, kMostInPass);
        } else {
            f.frame = wholeNumber(entry[kFrame], where + ".frame", 1, kMostInPass);
        }
        f.position = wholeNumber(required(entry, kPosition, where), where + ".position", 0, kMaxCommandFrame - 1);
        if (entry.has(kMask)) {
            f.mask = static_cast<std::uint8_t>(wholeNumber(entry[kMask], where + ".mask", 1, 255));
        }
        break;
    case AnswerFault::Kind::LostWake:
        f.wake = entry.has(kWake) ? wholeNumber(entry[kWake], where + ".wake", 1, kMostInPass) : 1;
        break;
    default:
        break;
    }
    return f;
}

// Checks one entry of the passes (the index-th) and adds it to the
// scenario.
void addEntry(const EntryObject &entry, std::size_t index, Scenario &sc)
{
    const std::string where = "passes[" + std::to_string(index) + "]";
    if (entry.unknown) {
        fail(where, "unknown key " + echoed(*entry.unknown));
    }
    if (entry.has(kCells) && entry.has(kCounts)) {
        fail(where, "give either 'cells' or 'counts', not both");
    }
    std::optional<Samples> samples;
    if (entry.has(kCells) || entry.has(kCounts)) {
        samples = parseSamples(entry, where);
    }
    AnswerFault fault;
    if (entry.has(kFault)) {
        fault = parseFault(entry, where, index);
    }
    allowFaultFields(entry, where, fault);
    sc.addPass(samples, fault);
}

// Builds the scenario as the reader goes, keeping of each object only what
// its checks look at: the entries of the passes are checked and stored one
// by one. The checks run in the order of the file's structure, top-level
// fields before the entries, and the first that fails is the error; each
// entry is checked as it ends, and the first entry that fails is kept until
// the top-level fields have been checked at the end.
class ScenarioBuilder final : public JsonHandler {
public:
    void scalar(const JsonScalar &v) override
    {
        if (inPack()) {
            pack_->scalar(v);
            return;
        }
        place(given(v, keepsText()));
    }
    void beginObject() override { begin(Given::Kind::Object); }
    void beginArray() override { begin(Given::Kind::List); }
    void key(const std::string &k) override
    {
        if (inPack()) {
            pack_->key(k);
        } else if (frames_.back() == Frame::Top) {
            topKey_ = top_.keyed(k);
        } else if (frames_.back() == Frame::Entry) {
            entryKey_ = entry_.keyed(k);
        }
    }
    void endObject() override { close(); }
    void endArray() override { close(); }

    // The checks of the top-level object, then the first entry's error.
    Scenario finish()
    {
        if (!rootIsObject_) {
            fail("scenario", "expected an object");
        }
        if (top_.unknown) {
            fail("scenario", "unknown key " + echoed(*top_.unknown));
        }
        if (top_.has(kRepeat)) {
            if (top_[kRepeat].kind != Given::Kind::Boolean) {
                fail("repeat", "expected true or false");
            }
            scenario_.repeat = top_[kRepeat].boolean;
        }
        if (top_.has(kConversionUs)) {
            scenario_.conversionDelay =
                sim::microseconds(wholeNumber(top_[kConversionUs], "conversion_us", 0, 1000000));
        }
        if (top_.has(kPack)) {
            if (top_[kPack].kind != Given::Kind::Object) {
                fail("pack", "expected an object");
            }
            if (packError_) {
                throw std::runtime_error(*packError_);
            }
        }
        // With a pack the passes may be left out: they give faults alone.
        if (!top_.has(kPasses) && !scenario_.pack) {
            fail("scenario", "missing 'passes'");
        }
        if (top_.has(kPasses) && (top_[kPasses].kind != Given::Kind::List || entries_ == 0)) {
            fail("passes", "expected a non-empty list");
        }
        if (entryError_) {
            throw std::runtime_error(*entryError_);
        }
        for (std::size_t i = 0; scenario_.pack && i < scenario_.passCount(); i++) {
            if (scenario_.samples(i) != nullptr) {
                fail(entryWhere(i), "the pack gives the samples: no 'cells' or 'counts' with a 'pack'");
            }
        }
        return std::move(scenario_);
    }

private:
    // What an open object or array is to the scenario.
    enum class Frame : std::uint8_t {
        Other,   // nothing inside is looked at
        Top,     // the top-level object
        Passes,  // the list of entries
        Entry,   // an entry of the passes
        List,    // a list an entry gives (cells, counts, bytes)
        Pack,    // the pack object, or a value inside it: kept whole
    };

    bool inPack() const { return !frames_.empty() && frames_.back() == Frame::Pack; }

    void begin(Given::Kind kind)
    {
        if (inPack()) {
            pack_->begin(kind == Given::Kind::Object ? detail::JsonNode::Kind::Object : detail::JsonNode::Kind::List);
            frames_.push_back(Frame::Pack);
            return;
        }
        place(container(kind));
    }

    // The pack object ended: checked at once, its error kept for finish().
    void packEnded()
    {
        try {
            if (pack_->overflowed()) {
                fail("pack", "more than " + std::to_string(detail::kMaxPackValues) +
                                 " values (a long current trace belongs in a CSV file)");
            }
            scenario_.pack = detail::readPack(pack_->take());
        } catch (const std::runtime_error &e) {
            packError_ = e.what();
        }
        pack_.reset();
    }

    // Whether a scalar starting now is a field's value or a list's item
    // that the checks read (elsewhere only its kind matters, or nothing).
    bool keepsText() const
    {
        switch (frames_.empty() ? Frame::Other : frames_.back()) {
        case Frame::Top:
            return topKey_ < kTopFieldCount;
        case Frame::Entry:
            return entryKey_ < kEntryFieldCount;
        case Frame::List:
            return list_->items.size() < kKeptItems;
        default:
            return false;
        }
    }

    // A value starts where the innermost open container says.
    void place(Given &&v)
    {
        Given::Kind kind = v.kind;
        Frame opens = Frame::Other;
        switch (frames_.empty() ? Frame::Other : frames_.back()) {
        case Frame::Other:
            if (frames_.empty()) {
                rootIsObject_ = kind == Given::Kind::Object;
                opens = rootIsObject_ ? Frame::Top : Frame::Other;
            }
            break;
        case Frame::Top:
            if (topKey_ == kPasses && kind == Given::Kind::List) {
                opens = Frame::Passes;
            }
            if (topKey_ == kPack && kind == Given::Kind::Object) {
                opens = Frame::Pack;
                pack_.emplace();
                pack_->begin(detail::JsonNode::Kind::Object);
            }
            if (topKey_ < kTopFieldCount) {
                top_.fields[topKey_] = std::move(v);
            }
            break;
        case Frame::Passes:
            if (kind == Given::Kind::Object) {
                opens = Frame::Entry;
                entry_.clear();
            } else if (!entryError_) {
                entryError_ = entryWhere(entries_) + ": expected an object";
            }
            entries_++;
            break;
        case Frame::Entry:
            if (entryKey_ < kEntryFieldCount) {
                entry_.fields[entryKey_] = std::move(v);
                if (kind == Given::Kind::List) {
                    opens = Frame::List;
                    list_ = &*entry_.fields[entryKey_];
                }
            }
            break;
        case Frame::List:
            if (list_->items.size() < kKeptItems) {
                list_->items.push_back(std::move(v));
            }
            list_->size++;
            break;
        case Frame::Pack:
            break;  // the pack's values go to its collector, not here
        }
        if (kind == Given::Kind::Object || kind == Given::Kind::List) {
            frames_.push_back(opens);
        }
    }

    void close()
    {
        Frame closed = frames_.back();
        frames_.pop_back();
        if (closed == Frame::Pack) {
            if (pack_->end()) {
                packEnded();
            }
            return;
        }
        if (closed == Frame::Entry && !entryError_) {
            try {
                addEntry(entry_, entries_ - 1, scenario_);
            } catch (const std::runtime_error &e) {
                entryError_ = e.what();
            }
        }
    }

    static std::string entryWhere(std::size_t index) { return "passes[" + std::to_string(index) + "]"; }

    Scenario scenario_;
    std::vector<Frame> frames_;
    bool rootIsObject_ = false;
    TopObject top_{kTopNames};
    std::size_t topKey_ = kTopFieldCount;
    EntryObject entry_{kEntryNames};
    std::size_t entryKey_ = kEntryFieldCount;
    Given *list_ = nullptr;
    std::size_t entries_ = 0;  // entries of the passes so far
    std::optional<std::string> entryError_;
    std::optional<detail::JsonTreeCollector> pack_;
    std::optional<std::string> packError_;
};

}  // namespace

Scenario parseScenario(const std::string &text)
{
    ScenarioBuilder builder;
    readStrictJson(text, builder, "scenario");
    return builder.finish();
}

Scenario loadScenario(const std::string &path)
{
    const std::string name = "scenario file '" + printable(path) + "'";
    // One byte more than a scenario may hold is enough to refuse it (a
    // device that never ends, /dev/zero, included).
    std::string text = sim::readInputFile(path, JsonLimits{}.maxBytes + 1, name);
    try {
        Scenario sc = parseScenario(text);
        if (sc.pack && sc.pack->currentFile) {
            // A relative name is of a file beside the scenario's.
            std::filesystem::path file(*sc.pack->currentFile);
            if (file.is_relative()) {
                file = std::filesystem::path(path).parent_path() / file;
            }
            sc.pack->currentPath = file.string();
            try {
                sc.pack->description.current = loadCurrentCsv(*sc.pack->currentPath);
            } catch (const std::runtime_error &e) {
                fail("pack.current.file", e.what());
            }
        }
        return sc;
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(name + ": " + e.what());
    }
}

ScenarioPlanner::ScenarioPlanner(Scenario scenario, Samples initial)
    : scenario_(std::move(scenario)),
      current_(channelsOfSlots(initial))
{
}

std::optional<std::size_t> ScenarioPlanner::entryOf(std::uint64_t pass) const
{
    const std::size_t count = scenario_.passCount();
    if (count == 0 || (pass >= count && !scenario_.repeat)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(pass % count);
}

const AnswerFault &ScenarioPlanner::faultAt(std::uint64_t pass) const
{
    static const AnswerFault none;
    auto entry = entryOf(pass);
    return entry ? scenario_.fault(*entry) : none;
}

const Channels &ScenarioPlanner::channelsAt(std::uint64_t pass)
{
    // The entries of the passes left out since the last one asked for set
    // samples too. Past the last entry of a scenario that does not repeat
    // nothing changes them any more.
    const std::uint64_t end = std::min<std::uint64_t>(pass + 1, scenario_.repeat ? pass + 1 : scenario_.passCount());
    const Samples *latest = nullptr;
    for (; applied_ < end; applied_++) {
        if (const Samples *s = scenario_.samples(*entryOf(applied_))) {
            latest = s;
        }
    }
    if (latest != nullptr) {
        current_ = channelsOfSlots(*latest);
    }
    return current_;
}

}  // namespace device
