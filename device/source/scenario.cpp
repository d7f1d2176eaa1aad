#include "device/scenario.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace device {

using json = nlohmann::json;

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

std::optional<std::uint16_t> parseCount(const std::string &text)
{
    int base = 10;
    std::size_t skip = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        skip = 2;
    }
    unsigned long value = 0;
    const char *first = text.data() + skip;
    const char *last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, base);
    if (first == last || ec != std::errc{} || ptr != last || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

namespace {

[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw std::runtime_error(where + ": " + what);
}

void allowOnly(const json &obj, const std::string &where, std::initializer_list<std::string_view> keys,
               std::span<const std::string_view> moreKeys = {})
{
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = false;
        for (std::string_view k : keys) {
            known = known || it.key() == k;
        }
        for (std::string_view k : moreKeys) {
            known = known || it.key() == k;
        }
        if (!known) {
            fail(where, "unknown key '" + it.key() + "'");
        }
    }
}

std::uint64_t wholeNumber(const json &v, const std::string &where, std::uint64_t lo, std::uint64_t hi)
{
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() < lo || v.get<std::uint64_t>() > hi) {
        fail(where, "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return v.get<std::uint64_t>();
}

const json &required(const json &obj, const char *key, const std::string &where)
{
    if (!obj.contains(key)) {
        fail(where, std::string("missing '") + key + "'");
    }
    return obj.at(key);
}

Samples parseSamples(const json &entry, const std::string &where)
{
    Samples s{};
    if (entry.contains("cells")) {
        const json &cells = entry.at("cells");
        if (!cells.is_array() || cells.empty() || cells.size() > 8) {
            fail(where + ".cells", "expected a list of 1 to 8 voltages");
        }
        for (std::size_t i = 0; i < cells.size(); i++) {
            std::optional<std::uint16_t> c;
            if (cells[i].is_number()) {
                c = countForVolts(cells[i].get<double>());
            }
            if (!c) {
                fail(where + ".cells[" + std::to_string(i) + "]", "expected a voltage from 0 to 5");
            }
            s[i] = *c;
        }
        return s;
    }
    const json &counts = entry.at("counts");
    if (!counts.is_array() || counts.empty() || counts.size() > kSampleCount) {
        fail(where + ".counts", "expected a list of 1 to 18 counts");
    }
    for (std::size_t i = 0; i < counts.size(); i++) {
        std::optional<std::uint16_t> c;
        if (counts[i].is_number_unsigned() && counts[i].get<std::uint64_t>() <= 65535) {
            c = static_cast<std::uint16_t>(counts[i].get<std::uint64_t>());
        } else if (counts[i].is_string()) {
            c = parseCount(counts[i].get<std::string>());
        }
        if (!c) {
            fail(where + ".counts[" + std::to_string(i) + "]",
                 "expected a count from 0 to 65535 (decimal or \"0x\" hex)");
        }
        s[i] = *c;
    }
    return s;
}

// The fields of an entry that belong to its fault.
constexpr std::string_view kFaultFields[] = {"position", "mask", "length", "delay_ms", "bytes", "value", "fix_check"};

// The fields a kind of fault reads.
std::vector<std::string_view> fieldsOf(FaultKind kind)
{
    switch (kind) {
    case FaultKind::None:
    case FaultKind::NoAnswer:
        return {};
    case FaultKind::Corrupt:
        return {"position", "mask"};
    case FaultKind::Drop:
        return {"position"};
    case FaultKind::Truncate:
        return {"length"};
    case FaultKind::Late:
        return {"delay_ms"};
    case FaultKind::Noise:
        return {"bytes"};
    case FaultKind::LengthCode:
        return {"value", "fix_check"};
    }
    return {};
}

// A field that the entry's fault does not read is a mistake in the file
// (a field of another kind, or a fault name left out), not something to
// ignore.
void allowFaultFields(const json &entry, const std::string &where, const AnswerFault &fault)
{
    const auto used = fieldsOf(fault.kind);
    for (std::string_view field : kFaultFields) {
        if (!entry.contains(field)) {
            continue;
        }
        if (std::find(used.begin(), used.end(), field) != used.end()) {
            continue;
        }
        if (!entry.contains("fault")) {
            fail(where, "'" + std::string(field) + "' given without a 'fault'");
        }
        fail(where,
             "'" + std::string(field) + "' is not a field of the fault '" + std::string(faultName(fault.kind)) + "'");
    }
}

AnswerFault parseFault(const json &entry, const std::string &where)
{
    AnswerFault f;
    const json &kind = entry.at("fault");
    if (!kind.is_string()) {
        fail(where + ".fault", "expected a fault name");
    }
    std::string name = kind.get<std::string>();
    constexpr std::size_t kLast = kSampleAnswerLength - 1;  // the answer's last position
    auto found = faultKindNamed(name);
    if (!found) {
        std::string known;
        for (std::string_view n : kFaultNames) {
            known += (known.empty() ? "" : ", ") + std::string(n);
        }
        fail(where + ".fault", "unknown fault '" + name + "' (" + known + ")");
    }
    f.kind = *found;
    // The fields of the kinds that have any.
    switch (f.kind) {
    case AnswerFault::Kind::Corrupt:
        f.position = wholeNumber(required(entry, "position", where), where + ".position", 0, kLast);
        if (entry.contains("mask")) {
            f.mask = static_cast<std::uint8_t>(wholeNumber(entry.at("mask"), where + ".mask", 1, 255));
        }
        break;
    case AnswerFault::Kind::Drop:
        f.position = wholeNumber(required(entry, "position", where), where + ".position", 0, kLast);
        break;
    case AnswerFault::Kind::Truncate:
        f.length = wholeNumber(required(entry, "length", where), where + ".length", 0, kLast);
        break;
    case AnswerFault::Kind::Late:
        f.delay = sim::milliseconds(wholeNumber(required(entry, "delay_ms", where), where + ".delay_ms", 1, 3600000));
        break;
    case AnswerFault::Kind::Noise: {
        const json &bytes = required(entry, "bytes", where);
        if (!bytes.is_array() || bytes.empty() || bytes.size() > 64) {
            fail(where + ".bytes", "expected a list of 1 to 64 bytes");
        }
        for (std::size_t i = 0; i < bytes.size(); i++) {
            f.bytes.push_back(
                static_cast<std::uint8_t>(wholeNumber(bytes[i], where + ".bytes[" + std::to_string(i) + "]", 0, 255)));
        }
        break;
    }
    case AnswerFault::Kind::LengthCode:
        f.value = static_cast<std::uint8_t>(wholeNumber(required(entry, "value", where), where + ".value", 0, 255));
        if (entry.contains("fix_check")) {
            if (!entry.at("fix_check").is_boolean()) {
                fail(where + ".fix_check", "expected true or false");
            }
            f.fixCheck = entry.at("fix_check").get<bool>();
        }
        break;
    default:
        break;
    }
    return f;
}

// "line L, column C" of a byte offset in text (both counted from 1).
std::string lineAndColumn(const std::string &text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; i++) {
        if (text[i] == '\n') {
            line++;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// Builds the document as the library does and refuses what the library lets
// through: a key given twice in one object (the library keeps the last).
// Errors keep their position so that they can be reported in the file's
// terms.
class StrictBuilder {
public:
    explicit StrictBuilder(json &doc) : dom_(doc) {}

    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const std::string &s) { return value() && dom_.number_float(v, s); }
    bool string(std::string &v) { return value() && dom_.string(v); }
    bool binary(json::binary_t &v) { return value() && dom_.binary(v); }
    bool start_object(std::size_t n)
    {
        if (!value()) {
            return false;
        }
        levels_.push_back(Level{false, 0, {}, {}});
        return dom_.start_object(n);
    }
    bool key(std::string &k)
    {
        Level &obj = levels_.back();
        if (!obj.keys.insert(k).second) {
            error_ = where() + ": key '" + k + "' given twice";
            return false;
        }
        obj.key = k;
        return dom_.key(k);
    }
    bool end_object()
    {
        levels_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n)
    {
        if (!value()) {
            return false;
        }
        levels_.push_back(Level{true, 0, {}, {}});
        return dom_.start_array(n);
    }
    bool end_array()
    {
        levels_.pop_back();
        return dom_.end_array();
    }
    bool parse_error(std::size_t position, const std::string &token, const nlohmann::detail::exception &e)
    {
        errorAt_ = position;
        errorToken_ = token;
        errorId_ = e.id;
        errorText_ = e.what();
        return false;
    }

    // Set when the document broke one of the rules above.
    const std::string &error() const { return error_; }
    // Set when the library refused the text.
    std::optional<std::size_t> errorAt() const { return errorAt_; }
    const std::string &errorToken() const { return errorToken_; }
    int errorId() const { return errorId_; }
    const std::string &errorText() const { return errorText_; }

private:
    struct Level {
        bool array;
        std::size_t count;  // elements so far (lists)
        std::string key;    // the current key (objects)
        std::set<std::string> keys;
    };

    // A value starts: in a list it is the next element.
    bool value()
    {
        if (!levels_.empty() && levels_.back().array) {
            levels_.back().count++;
        }
        return true;
    }
    // The path of the innermost object, as the scenario's errors name it.
    std::string where() const
    {
        std::string path;
        for (std::size_t i = 0; i + 1 < levels_.size(); i++) {
            const Level &l = levels_[i];
            if (l.array) {
                path += "[" + std::to_string(l.count - 1) + "]";
            } else {
                path += (path.empty() ? "" : ".") + l.key;
            }
        }
        return path.empty() ? "scenario" : path;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::vector<Level> levels_;
    std::string error_;
    std::optional<std::size_t> errorAt_;
    std::string errorToken_;
    int errorId_ = 0;
    std::string errorText_;
};

// The library's number overflow (a number no double holds).
constexpr int kNumberOverflow = 406;

json parseStrictJson(const std::string &text)
{
    // The library takes a NUL byte for the end of the text and would ignore
    // whatever follows it.
    if (auto nul = text.find('\0'); nul != std::string::npos) {
        fail("invalid JSON", lineAndColumn(text, nul) + ": a NUL byte");
    }
    json doc;
    StrictBuilder builder(doc);
    json::sax_parse(text, &builder);
    if (!builder.error().empty()) {
        throw std::runtime_error(builder.error());
    }
    if (builder.errorAt()) {
        if (builder.errorId() == kNumberOverflow) {
            // The position is past the number; name where it starts.
            const std::string &number = builder.errorToken();
            std::size_t start = text.rfind(number, *builder.errorAt());
            fail(lineAndColumn(text, start == std::string::npos ? *builder.errorAt() : start),
                 "the number " + number + " is too large");
        }
        const std::string &what = builder.errorText();
        if (what.find("expected end of input") != std::string::npos) {
            // The position is just past the first character after the value.
            std::size_t at = *builder.errorAt() > 0 ? *builder.errorAt() - 1 : 0;
            fail("invalid JSON", lineAndColumn(text, at) + ": more after the end of the JSON value");
        }
        auto pos = what.find("parse error");
        fail("invalid JSON", pos == std::string::npos ? what : what.substr(pos));
    }
    return doc;
}

}  // namespace

Scenario parseScenario(const std::string &text)
{
    json doc = parseStrictJson(text);
    if (!doc.is_object()) {
        fail("scenario", "expected an object");
    }
    allowOnly(doc, "scenario", {"passes", "repeat", "conversion_us"});
    Scenario sc;
    if (doc.contains("repeat")) {
        if (!doc.at("repeat").is_boolean()) {
            fail("repeat", "expected true or false");
        }
        sc.repeat = doc.at("repeat").get<bool>();
    }
    if (doc.contains("conversion_us")) {
        sc.conversionDelay = sim::microseconds(wholeNumber(doc.at("conversion_us"), "conversion_us", 0, 1000000));
    }
    const json &passes = required(doc, "passes", "scenario");
    if (!passes.is_array() || passes.empty()) {
        fail("passes", "expected a non-empty list");
    }
    for (std::size_t i = 0; i < passes.size(); i++) {
        std::string where = "passes[" + std::to_string(i) + "]";
        const json &entry = passes[i];
        if (!entry.is_object()) {
            fail(where, "expected an object");
        }
        allowOnly(entry, where, {"cells", "counts", "fault"}, kFaultFields);
        if (entry.contains("cells") && entry.contains("counts")) {
            fail(where, "give either 'cells' or 'counts', not both");
        }
        PassPlan plan;
        if (entry.contains("cells") || entry.contains("counts")) {
            plan.samples = parseSamples(entry, where);
        }
        if (entry.contains("fault")) {
            plan.fault = parseFault(entry, where);
        }
        allowFaultFields(entry, where, plan.fault);
        sc.passes.push_back(std::move(plan));
    }
    return sc;
}

Scenario loadScenario(const std::string &path)
{
    std::error_code ec;
    std::ifstream in(path);
    if (!in || std::filesystem::is_directory(path, ec)) {
        throw std::runtime_error("cannot read scenario file '" + path + "'");
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        return parseScenario(text.str());
    } catch (const std::runtime_error &e) {
        throw std::runtime_error("scenario file '" + path + "': " + e.what());
    }
}

ScenarioPlanner::ScenarioPlanner(Scenario scenario, Samples initial) : scenario_(std::move(scenario)), current_(initial)
{
}

AnswerPlan ScenarioPlanner::operator()(std::uint64_t pass)
{
    AnswerPlan plan;
    const auto &passes = scenario_.passes;
    const PassPlan *entry = nullptr;
    if (!passes.empty() && (pass < passes.size() || scenario_.repeat)) {
        entry = &passes[pass % passes.size()];
    }
    if (entry != nullptr) {
        if (entry->samples) {
            current_ = *entry->samples;
        }
        plan.fault = entry->fault;
    }
    plan.samples = current_;
    return plan;
}

}  // namespace device
