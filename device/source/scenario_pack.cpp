// SPDX-License-Identifier: Apache-2.0
#include "scenario_pack.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "device/message_text.h"
#include "device/numbers.h"

namespace device::detail {

// Turns the "pack" object of a scenario into a checked ScenarioPack in two stages. First the
// collector builds a JsonNode tree from begin, key, scalar and end events, with open_ as the path
// from the root to the innermost open container. Then readPack goes over that tree: Fields refuses
// unknown names, decimal and whole check kind and range, and the read functions fill in cells,
// current, noise and other inputs. A failed check throws through fail, with the path of the value
// in front. The tree has to outlive the reading, as Fields refers to its node instead of copying
// it.
JsonTreeCollector::JsonTreeCollector() { root_.kind = JsonNode::Kind::Object; }

JsonNode *JsonTreeCollector::place(JsonNode node)
{
    // Counted before the test, so with a limit of 40000 the 40000th value is kept and the 40001st
    // is the first one dropped.
    values_++;
    if (overflowed()) {
        return nullptr;
    }
    if (open_.empty()) {
        root_ = std::move(node);
        return &root_;
    }
    JsonNode &parent = *open_.back();
    if (parent.kind == JsonNode::Kind::Object) {
        // The key is copied as soon as the value starts, because the keys of a nested object
        // overwrite key_ before that object ends.
        node.key = key_;
    }
    parent.items.push_back(std::move(node));
    // This pointer may go into open_ and has to stay valid while the child is open. It does,
    // because only the innermost open container grows: the parent's items cannot reallocate until
    // the child has been closed.
    return &parent.items.back();
}

void JsonTreeCollector::scalar(const JsonScalar &v)
{
    // Inside a dropped container nothing is counted any more; values_ is already past the limit
    // and never goes down, so overflowed() stays true.
    if (skipped_ != 0) {
        return;
    }
    JsonNode n;
    switch (v.type) {
    case JsonScalar::Type::Null:
        n.kind = JsonNode::Kind::Null;
        break;
    case JsonScalar::Type::Boolean:
        n.kind = JsonNode::Kind::Boolean;
        n.boolean = v.boolean;
        break;
    case JsonScalar::Type::Number:
        n.kind = JsonNode::Kind::Number;
        n.text = v.text;
        break;
    case JsonScalar::Type::String:
        n.kind = JsonNode::Kind::String;
        n.text = v.text;
        break;
    }
    place(std::move(n));
}

void JsonTreeCollector::begin(JsonNode::Kind kind)
{
    // Only the depth matters here. If a list is dropped and holds another list, skipped_ goes 1,
    // 2, and the two matching end() calls bring it back to 0, so the next end() closes a container
    // that is really in open_.
    if (skipped_ != 0) {
        skipped_++;
        return;
    }
    JsonNode n;
    n.kind = kind;
    if (JsonNode *at = place(std::move(n))) {
        open_.push_back(at);
    } else {
        skipped_ = 1;
    }
}

bool JsonTreeCollector::end()
{
    if (skipped_ != 0) {
        skipped_--;
        // The root itself cannot be skipped: it is the first value.
        return false;
    }
    // Needs a matching begin() that was kept; pop_back on an empty open_ is undefined.
    open_.pop_back();
    return open_.empty();
}

namespace {

[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw std::runtime_error(where + ": " + what);
}

std::string echoed(std::string_view text) { return "'" + printable(text, kEchoBytes) + "'"; }

// The fields of an object, looked up by name; any other name is refused.
class Fields {
public:
    // The names are needed only during construction, but node is kept by reference and must
    // outlive the object. Checking the names here lets the callers look up just the fields they
    // know, since a misspelt one has already been refused.
    Fields(const JsonNode &node, const std::string &where, std::initializer_list<std::string_view> names)
        : node_(node),
          where_(where)
    {
        if (node.kind != JsonNode::Kind::Object) {
            fail(where, "expected an object");
        }
        for (const JsonNode &value : node.items) {
            if (std::find(names.begin(), names.end(), value.key) == names.end()) {
                fail(where, "unknown key " + echoed(value.key));
            }
        }
    }
    // Returns null for an absent field, which callers take as "keep the default". The pointer
    // leads into the node itself.
    const JsonNode *get(std::string_view name) const
    {
        for (const JsonNode &value : node_.items) {
            if (value.key == name) {
                return &value;
            }
        }
        return nullptr;
    }
    // Extends the path for messages: "capacity_ah" looked up in "pack.cell" gives
    // "pack.cell.capacity_ah".
    std::string at(std::string_view name) const { return where_ + "." + std::string(name); }
    std::size_t size() const { return node_.items.size(); }

private:
    const JsonNode &node_;
    std::string where_;
};

// A decimal number from lo to hi (given as decimal text) in unit.
double decimal(const JsonNode &v, const std::string &where, std::string_view lo, std::string_view hi,
               std::string_view unit)
{
    NumberRead<double> n;
    if (v.kind == JsonNode::Kind::Number) {
        n = readDecimal(v.text, lo, hi, true);
    }
    // The kind is tested again because n was never read into for a value of another kind. As fail
    // does not return, n.value is reached only after a successful read.
    if (v.kind != JsonNode::Kind::Number || !n.ok()) {
        fail(where, "expected a number from " + std::string(lo) + " to " + std::string(hi) + std::string(unit));
    }
    return n.value;
}

std::uint64_t whole(const JsonNode &v, const std::string &where, std::uint64_t lo, std::uint64_t hi)
{
    NumberRead<std::uint64_t> n;
    if (v.kind == JsonNode::Kind::Number) {
        n = readWhole(v.text, lo, hi);
    }
    if (v.kind != JsonNode::Kind::Number || !n.ok()) {
        fail(where, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return n.value;
}

// The parameters of a cell that an object gives, over those it had.
void cellFields(const Fields &f, CellParams &c)
{
    // An absent field leaves c as it is. The same function therefore lays "cell" over the default
    // cell and an override over a cell that already has its spread.
    if (const JsonNode *v = f.get("capacity_ah")) {
        c.capacityAh = decimal(*v, f.at("capacity_ah"), "0.001", "100000", " Ah");
    }
    if (const JsonNode *v = f.get("r0_ohm")) {
        c.r0Ohm = decimal(*v, f.at("r0_ohm"), "0", "10", " ohm");
    }
    if (const JsonNode *v = f.get("r1_ohm")) {
        c.r1Ohm = decimal(*v, f.at("r1_ohm"), "0", "10", " ohm");
    }
    if (const JsonNode *v = f.get("tau_s")) {
        c.tauSeconds = decimal(*v, f.at("tau_s"), "0.001", "1000000", " s");
    }
    if (const JsonNode *v = f.get("soc")) {
        c.initialSoc = decimal(*v, f.at("soc"), "0", "1", "");
    }
}

// Fields left out keep the values a new CellSpread starts with.
CellSpread readSpread(const JsonNode &node, const std::string &where)
{
    Fields f(node, where, {"capacity", "resistance", "soc", "seed"});
    CellSpread s;
    if (const JsonNode *v = f.get("capacity")) {
        s.capacity = decimal(*v, f.at("capacity"), "0", "0.5", "");
    }
    if (const JsonNode *v = f.get("resistance")) {
        s.resistance = decimal(*v, f.at("resistance"), "0", "0.5", "");
    }
    if (const JsonNode *v = f.get("soc")) {
        s.soc = decimal(*v, f.at("soc"), "0", "1", "");
    }
    if (const JsonNode *v = f.get("seed")) {
        s.seed = whole(*v, f.at("seed"), 0, UINT64_MAX);
    }
    return s;
}

// The cells: a count, the nominal cell, its spread, then single cells set
// apart.
std::vector<CellParams> readCells(const Fields &pack)
{
    // The number of cells when the pack gives none.
    std::size_t count = 8;
    if (const JsonNode *v = pack.get("cells")) {
        count = whole(*v, pack.at("cells"), 1, kMaxPackCells);
    }
    CellParams nominal = kDefaultCell;
    if (const JsonNode *v = pack.get("cell")) {
        Fields f(*v, pack.at("cell"), {"capacity_ah", "r0_ohm", "r1_ohm", "tau_s", "soc"});
        cellFields(f, nominal);
    }
    CellSpread spread;
    if (const JsonNode *v = pack.get("spread")) {
        spread = readSpread(*v, pack.at("spread"));
    }
    // The order matters: the nominal cell must be complete before it is spread, and overrides come
    // afterwards so that the values they give are used exactly, without spread.
    std::vector<CellParams> cells = spreadCells(nominal, count, spread);
    if (const JsonNode *v = pack.get("overrides")) {
        const std::string where = pack.at("overrides");
        // Each cell may be given once, so a list longer than count could not be valid.
        if (v->kind != JsonNode::Kind::List || v->items.empty() || v->items.size() > count) {
            fail(where, "expected a list of 1 to " + std::to_string(count) + " cells");
        }
        std::array<bool, kMaxPackCells> given{};
        for (std::size_t i = 0; i < v->items.size(); i++) {
            const std::string at = where + "[" + std::to_string(i) + "]";
            Fields f(v->items[i], at, {"cell", "capacity_ah", "r0_ohm", "r1_ohm", "tau_s", "soc"});
            const JsonNode *which = f.get("cell");
            if (which == nullptr) {
                fail(at, "missing 'cell'");
            }
            // Cells are numbered from 1 in the file and from 0 here: cell 3 is index 2. The lower
            // bound of 1 keeps the subtraction from wrapping, and the upper bound keeps k inside
            // given, as count is at most kMaxPackCells.
            std::size_t k = whole(*which, f.at("cell"), 1, count) - 1;
            if (given[k]) {
                fail(f.at("cell"), "cell " + std::to_string(k + 1) + " given twice");
            }
            given[k] = true;
            cellFields(f, cells[k]);
        }
    }
    return cells;
}

// A list of [time_s, current_a] pairs, as breakpoints.
std::vector<Breakpoint> readPairs(const JsonNode &list, const std::string &where)
{
    // A full list of 10000 pairs takes 30001 values (the list, its pairs and two numbers in each),
    // which fits in the 40000 the collector keeps.
    if (list.kind != JsonNode::Kind::List || list.items.empty() || list.items.size() > kMaxListedBreakpoints) {
        fail(where, "expected a list of 1 to " + std::to_string(kMaxListedBreakpoints) +
                        " [time_s, current_a] pairs (a longer trace belongs in a CSV file)");
    }
    std::vector<Breakpoint> points;
    for (std::size_t i = 0; i < list.items.size(); i++) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const JsonNode &pair = list.items[i];
        if (pair.kind != JsonNode::Kind::List || pair.items.size() != 2) {
            fail(at, "expected a pair [time_s, current_a]");
        }
        double seconds = decimal(pair.items[0], at + "[0]", "0", "1000000000", " s");
        double amps = decimal(pair.items[1], at + "[1]", "-10000", "10000", " A");
        // The instant is dereferenced without a test, so the range accepted for seconds must stay
        // within what instantFromSeconds can convert.
        points.push_back(Breakpoint{*instantFromSeconds(seconds), amps});
    }
    return points;
}

Profile readCurrent(const JsonNode &node, const std::string &where, std::optional<std::string> &file)
{
    Fields f(node, where, {"constant", "steps", "ramps", "file"});
    // Unknown names are already refused, so a size of 1 means exactly one of the four is present.
    // The unchecked f.get("ramps") at the end depends on this.
    if (f.size() != 1) {
        fail(where, "give one of 'constant', 'steps', 'ramps' or 'file'");
    }
    if (const JsonNode *v = f.get("constant")) {
        return constantProfile(decimal(*v, f.at("constant"), "-10000", "10000", " A"));
    }
    if (const JsonNode *v = f.get("file")) {
        // A name of reasonable length; the folder of the scenario file is
        // where a relative one is looked for.
        if (v->kind != JsonNode::Kind::String || v->text.empty() || v->text.size() > 4096 ||
            v->text.find('\0') != std::string::npos) {
            fail(f.at("file"), "expected the name of a CSV file (1 to 4096 bytes, no NUL)");
        }
        file = v->text;
        // The CSV file is not opened here. Its name goes out through file, and the description
        // carries a constant 0 A.
        return constantProfile(0.0);
    }
    Profile p;
    if (const JsonNode *v = f.get("steps")) {
        // Each pair sets the current from its time on, 0 A before the
        // first: a step at every time.
        const std::string at = f.at("steps");
        std::vector<Breakpoint> steps = readPairs(*v, at);
        double before = 0.0;
        for (std::size_t i = 0; i < steps.size(); i++) {
            // Times must rise strictly, since each step already puts two points at its time; an
            // equal time would put four there.
            if (i > 0 && steps[i].at <= steps[i - 1].at) {
                fail(at + "[" + std::to_string(i) + "][0]", "the times of steps must rise");
            }
            // The old current and the new one at the same instant make the jump. Steps [0, 5] and
            // [10, -2] become (0, 0), (0, 5), (10, 5), (10, -2).
            p.points.push_back(Breakpoint{steps[i].at, before});
            p.points.push_back(steps[i]);
            before = steps[i].value;
        }
        return p;
    }
    // Ramps: linear between the pairs, a time given twice a step.
    const std::string at = f.at("ramps");
    p.points = readPairs(*f.get("ramps"), at);
    for (std::size_t i = 1; i < p.points.size(); i++) {
        const std::string item = at + "[" + std::to_string(i) + "][0]";
        if (p.points[i].at < p.points[i - 1].at) {
            fail(item, "a time before the one before");
        }
        // Times are known not to fall by now, so equality with the pair two back means all three
        // share one time. [10, 5], [10, 8] jumps from 5 A to 8 A; a further pair at 10 is refused.
        if (i >= 2 && p.points[i].at == p.points[i - 2].at) {
            fail(item, "a third pair at one time (two make a step)");
        }
    }
    return p;
}

NoiseSpec readNoise(const JsonNode &node, const std::string &where)
{
    Fields f(node, where, {"seed", "cells", "others"});
    NoiseSpec n;
    if (const JsonNode *v = f.get("seed")) {
        n.seed = whole(*v, f.at("seed"), 0, UINT64_MAX);
    }
    if (const JsonNode *v = f.get("cells")) {
        // The range check comes before the cast, so the narrowing sees no more than
        // kMaxNoiseAmplitude.
        n.cellCounts = static_cast<unsigned>(whole(*v, f.at("cells"), 0, kMaxNoiseAmplitude));
    }
    if (const JsonNode *v = f.get("others")) {
        n.otherCounts = static_cast<unsigned>(whole(*v, f.at("others"), 0, kMaxNoiseAmplitude));
    }
    return n;
}

// The other inputs, constant counts (as the passes' counts: a number, or a
// string of decimal or 0x hex digits).
std::vector<Profile> readOthers(const JsonNode &node, const std::string &where)
{
    // Unlike the lists above, an empty one is accepted and gives no profiles.
    if (node.kind != JsonNode::Kind::List || node.items.size() > kInputChannels) {
        fail(where, "expected a list of 0 to " + std::to_string(kInputChannels) + " counts");
    }
    std::vector<Profile> others;
    for (std::size_t i = 0; i < node.items.size(); i++) {
        const JsonNode &v = node.items[i];
        NumberRead<std::uint64_t> c;
        // Set as a fault beforehand, so that a null, boolean, list or object, which is never read,
        // fails the test below.
        c.fault = NumberFault::NotANumber;
        if (v.kind == JsonNode::Kind::Number || v.kind == JsonNode::Kind::String) {
            // The last argument is true only for strings, the form in which hex digits can be
            // given: "0xff" is 255.
            c = readWhole(v.text, 0, 65535, v.kind == JsonNode::Kind::String);
        }
        if (!c.ok()) {
            fail(where + "[" + std::to_string(i) + "]", "expected a count from 0 to 65535 (decimal or \"0x\" hex)");
        }
        others.push_back(constantProfile(static_cast<double>(c.value)));
    }
    return others;
}

}  // namespace

ScenarioPack readPack(const JsonNode &node)
{
    Fields f(node, "pack", {"pass_s", "cells", "cell", "spread", "overrides", "current", "noise", "others"});
    ScenarioPack pack;
    if (const JsonNode *v = f.get("pass_s")) {
        pack.passInterval = *instantFromSeconds(decimal(*v, f.at("pass_s"), "0.001", "3600", " s"));
    }
    // Called even when no cell field is given, because the defaults have to be built too. It takes
    // f itself, as the cell fields sit directly in the pack object.
    pack.description.cells = readCells(f);
    if (const JsonNode *v = f.get("current")) {
        pack.description.current = readCurrent(*v, f.at("current"), pack.currentFile);
    }
    if (const JsonNode *v = f.get("noise")) {
        pack.description.noise = readNoise(*v, f.at("noise"));
    }
    if (const JsonNode *v = f.get("others")) {
        pack.description.others = readOthers(*v, f.at("others"));
    }
    // What the fields allow, the model takes; its own checks are the last
    // word all the same.
    try {
        // Built only for the checks its constructor makes, then discarded. The field readers stay
        // outside the try, so their messages, which already carry a path, do not get "pack: " in
        // front a second time.
        Pack check(pack.description);
    } catch (const std::runtime_error &e) {
        fail("pack", e.what());
    }
    return pack;
}

}  // namespace device::detail
