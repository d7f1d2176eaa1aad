// SPDX-License-Identifier: Apache-2.0
// Fuzz harness of the scenario reader.
//
// One input is the text of a scenario file, any bytes. The reader must
// either take it or refuse it with a std::runtime_error (anything else
// thrown is a finding), and:
//
//  - a refusal is one line that nothing in it can act on a terminal: valid
//    UTF-8 without control characters (C0, DEL, C1), and of bounded length;
//  - the reader and the JSON library agree on what is JSON: text the
//    library refuses is refused as invalid JSON (or for a limit the reader
//    meets first: nesting, a number too large, a key given twice), and
//    text the library takes is never called invalid JSON;
//  - a scenario taken is what the library's own document of the text says,
//    pass by pass: the samples an entry gives (cells through the same
//    volts-to-count rule, counts as written), the fault's kind and fields,
//    repeat and the conversion delay, and every field within its range;
//    and a pack is the document's: its cells (the nominal cell, its spread
//    as the pack model spreads it, the cells set apart), its current
//    (constant, steps, ramps, or the name of a file, which the reader of
//    the text leaves unread), its noise, other inputs and clock.
#include "scenario_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "device/message_text.h"
#include "device/scenario.h"

namespace {

using Json = nlohmann::json;

[[noreturn]] void finding(const std::string &what)
{
    std::fprintf(stderr, "scenario fuzz: %s\n", device::printable(what, 300).c_str());
    std::abort();
}

void check(bool ok, const std::string &what)
{
    if (!ok) {
        finding(what);
    }
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// Whether text is UTF-8 without control characters (C0, DEL, C1): checked
// here on its own, not with the printable() under test.
bool terminalSafe(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size() || c < 0x20 || c == 0x7F || c == 0xC0 || c == 0xC1 || c > 0xF4) {
            return false;
        }
        std::uint32_t code = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; k++) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        bool shortest = n < 3 || (n == 3 && code >= 0x800) || (n == 4 && code >= 0x10000);
        if (!shortest || (code >= 0x80 && code < 0xA0) || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
            return false;
        }
        i += n;
    }
    return true;
}

// Far above the longest message: a key's path of 64 levels, each echoed
// name cut at 64 bytes.
constexpr std::size_t kLongestMessage = 8192;

void checkRefusal(const std::string &message, const std::string &text)
{
    check(!message.empty(), "an empty message");
    check(message.size() <= kLongestMessage, "a message of " + std::to_string(message.size()) + " bytes");
    check(terminalSafe(message), "a message that is not printable: " + message);
    if (text.find('\0') != std::string::npos) {
        // The library would stop at the NUL; the reader names it.
        check(contains(message, "NUL byte") || !startsWith(message, "invalid JSON"),
              "a NUL byte reported as: " + message);
        return;
    }
    bool json = Json::accept(text);
    if (startsWith(message, "invalid JSON")) {
        check(!json, "valid JSON refused as invalid: " + message);
    } else if (!json) {
        check(contains(message, "nested more than") || contains(message, "is too large") ||
                  contains(message, "given twice"),
              "invalid JSON refused for something else: " + message);
    }
}

// A count as the library's document gives it (a string as --counts reads
// it); stoull throws, which is a finding too, on what no count is.
std::uint16_t countOf(const Json &v)
{
    std::uint64_t count = 0;
    if (v.is_number()) {
        check(v.is_number_integer() && v.get<std::int64_t>() >= 0, "a count that is not a whole number taken");
        count = v.get<std::uint64_t>();
    } else {
        const std::string s = v.get<std::string>();
        bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        count = std::stoull(hex ? s.substr(2) : s, nullptr, hex ? 16 : 10);
    }
    check(count <= 65535, "a count above 65535 taken");
    return static_cast<std::uint16_t>(count);
}

void checkPass(const device::Scenario &sc, std::size_t i, const Json &entry)
{
    const std::string where = "pass " + std::to_string(i) + ": ";
    check(entry.is_object(), where + "taken although not an object");
    const device::Samples *samples = sc.samples(i);
    const bool gives = entry.contains("cells") || entry.contains("counts");
    check((samples != nullptr) == gives, where + "samples kept or lost");
    if (samples != nullptr) {
        const Json &list = entry.contains("cells") ? entry.at("cells") : entry.at("counts");
        // Cells go to their slots, counts to the slots in order.
        device::Samples expected{};
        check(list.size() <= (entry.contains("cells") ? device::kCellChannels : device::kSampleSlots),
              where + "too many samples taken");
        for (std::size_t k = 0; k < list.size() && k < expected.size(); k++) {
            if (entry.contains("cells")) {
                double volts = list[k].get<double>();
                auto count = device::countForVolts(volts);
                check(volts >= 0 && volts <= 5 && count.has_value(), where + "a cell out of range taken");
                expected.at(device::cellSlot(k)) = *count;
            } else {
                check(list[k].is_number() || list[k].is_string(), where + "a count neither number nor string");
                expected[k] = countOf(list[k]);
            }
        }
        for (std::size_t k = 0; k < samples->size(); k++) {
            check((*samples)[k] == expected[k], where + "sample " + std::to_string(k) + " is not the file's");
        }
    }
    const device::AnswerFault &f = sc.fault(i);
    const std::string name = entry.contains("fault") ? entry.at("fault").get<std::string>() : "none";
    check(device::faultName(f.kind) == name, where + "fault " + std::string(device::faultName(f.kind)));
    auto field = [&](const char *key, std::uint64_t fallback) {
        return entry.contains(key) ? entry.at(key).get<std::uint64_t>() : fallback;
    };
    switch (f.kind) {
    case device::FaultKind::Corrupt:
        check(f.mask == field("mask", 255) && f.mask >= 1, where + "mask");
        [[fallthrough]];
    case device::FaultKind::Drop:
        check(f.position == field("position", 99) && f.position < device::kSampleAnswerLength, where + "position");
        break;
    case device::FaultKind::Truncate:
        check(f.length == field("length", 99) && f.length < device::kSampleAnswerLength, where + "length");
        break;
    case device::FaultKind::Late:
        check(f.delay == sim::milliseconds(field("delay_ms", 0)) && f.delay >= sim::milliseconds(1) &&
                  f.delay <= sim::milliseconds(3600000),
              where + "delay");
        break;
    case device::FaultKind::Noise:
        check(f.bytes.size() == entry.at("bytes").size() && !f.bytes.empty() && f.bytes.size() <= 64,
              where + "noise bytes");
        for (std::size_t k = 0; k < f.bytes.size(); k++) {
            check(f.bytes[k] == entry.at("bytes")[k].get<std::uint64_t>(), where + "noise byte");
        }
        break;
    case device::FaultKind::LengthCode:
        check(f.value == field("value", 999), where + "length code");
        check(f.fixCheck == (entry.contains("fix_check") && entry.at("fix_check").get<bool>()), where + "fix_check");
        break;
    case device::FaultKind::CommandCorrupt:
        // A row only in the first pass, where the configuration is sent.
        check(entry.contains("frame") != entry.contains("row") && (i == 0 || !entry.contains("row")),
              where + "frame or row");
        check(f.frame == field(entry.contains("row") ? "row" : "frame", 0) && f.frame >= 1 && f.frame <= 65535,
              where + "frame");
        check(f.position == field("position", 99) && f.position < 14, where + "position");
        check(f.mask == field("mask", 255) && f.mask >= 1, where + "mask");
        break;
    case device::FaultKind::LostWake:
        check(f.wake == field("wake", 1) && f.wake >= 1 && f.wake <= 65535, where + "wake");
        break;
    default:
        break;
    }
}

double numberOr(const Json &object, const char *key, double fallback)
{
    return object.contains(key) ? object.at(key).get<double>() : fallback;
}

// The instant of a time in seconds, as a scenario's times are rounded.
sim::Nanos instant(const Json &seconds)
{
    double s = seconds.get<double>();
    check(s >= 0 && s <= 1e9, "a time out of range taken");
    return *device::instantFromSeconds(s);
}

void checkCell(const device::CellParams &got, const device::CellParams &want, const std::string &where)
{
    check(got.capacityAh == want.capacityAh && got.r0Ohm == want.r0Ohm && got.r1Ohm == want.r1Ohm &&
              got.tauSeconds == want.tauSeconds && got.initialSoc == want.initialSoc,
          where + ": not the file's");
    check(got.capacityAh >= 1e-3 && got.capacityAh <= 1e5 && got.r0Ohm >= 0 && got.r0Ohm <= 10 && got.r1Ohm >= 0 &&
              got.r1Ohm <= 10 && got.tauSeconds >= 1e-3 && got.tauSeconds <= 1e6 && got.initialSoc >= 0 &&
              got.initialSoc <= 1,
          where + ": out of range");
}

device::Profile expectedCurrent(const Json &current)
{
    check(current.is_object() && current.size() == 1, "a current of other than one kind taken");
    if (current.contains("constant")) {
        return device::constantProfile(current.at("constant").get<double>());
    }
    if (current.contains("file")) {
        return device::constantProfile(0.0);  // left for loadScenario to read
    }
    device::Profile p;
    const bool steps = current.contains("steps");
    const Json &pairs = steps ? current.at("steps") : current.at("ramps");
    check(!pairs.empty() && pairs.size() <= 10000, "a list of current pairs of the wrong length taken");
    double before = 0.0;
    for (const Json &pair : pairs) {
        check(pair.is_array() && pair.size() == 2, "a current pair of the wrong shape taken");
        device::Breakpoint b{instant(pair[0]), pair[1].get<double>()};
        check(b.value >= -10000 && b.value <= 10000, "a current out of range taken");
        if (steps) {
            check(p.points.empty() || b.at > p.points.back().at, "steps out of order taken");
            p.points.push_back(device::Breakpoint{b.at, before});
            before = b.value;
        }
        p.points.push_back(b);
    }
    return p;
}

void checkPack(const device::Scenario &sc, const Json &doc)
{
    check(sc.pack.has_value() == doc.contains("pack"), "a pack kept or lost");
    if (!sc.pack) {
        return;
    }
    const Json &pack = doc.at("pack");
    const device::ScenarioPack &got = *sc.pack;
    check(pack.is_object(), "a pack that is not an object taken");
    for (std::size_t i = 0; i < sc.passCount(); i++) {
        check(sc.samples(i) == nullptr, "samples of a pass taken beside a pack");
    }
    // The cells: nominal, spread by the pack model, then set apart.
    const std::size_t count = pack.contains("cells") ? pack.at("cells").get<std::size_t>() : 8;
    check(got.description.cells.size() == count && count >= 1 && count <= 16, "the pack's cell count");
    device::CellParams nominal = device::kDefaultCell;
    if (pack.contains("cell")) {
        const Json &c = pack.at("cell");
        nominal = {numberOr(c, "capacity_ah", nominal.capacityAh), numberOr(c, "r0_ohm", nominal.r0Ohm),
                   numberOr(c, "r1_ohm", nominal.r1Ohm), numberOr(c, "tau_s", nominal.tauSeconds),
                   numberOr(c, "soc", nominal.initialSoc)};
    }
    device::CellSpread spread;
    if (pack.contains("spread")) {
        const Json &s = pack.at("spread");
        spread = {numberOr(s, "capacity", 0), numberOr(s, "resistance", 0), numberOr(s, "soc", 0),
                  s.contains("seed") ? s.at("seed").get<std::uint64_t>() : 1};
    }
    std::vector<device::CellParams> cells = device::spreadCells(nominal, count, spread);
    if (pack.contains("overrides")) {
        for (const Json &o : pack.at("overrides")) {
            auto k = o.at("cell").get<std::size_t>();
            check(k >= 1 && k <= count, "a cell set apart out of range taken");
            device::CellParams &c = cells.at(k - 1);
            c = {numberOr(o, "capacity_ah", c.capacityAh), numberOr(o, "r0_ohm", c.r0Ohm),
                 numberOr(o, "r1_ohm", c.r1Ohm), numberOr(o, "tau_s", c.tauSeconds), numberOr(o, "soc", c.initialSoc)};
        }
    }
    for (std::size_t k = 0; k < count; k++) {
        checkCell(got.description.cells[k], cells[k], "pack cell " + std::to_string(k + 1));
    }
    // The current.
    device::Profile current =
        pack.contains("current") ? expectedCurrent(pack.at("current")) : device::constantProfile(0);
    check(got.description.current.points.size() == current.points.size(), "the current's breakpoints' count");
    for (std::size_t i = 0; i < current.points.size(); i++) {
        check(got.description.current.points[i].at == current.points[i].at &&
                  got.description.current.points[i].value == current.points[i].value,
              "current breakpoint " + std::to_string(i));
    }
    const bool file = pack.contains("current") && pack.at("current").contains("file");
    check(got.currentFile.has_value() == file && !got.currentPath, "the current's file kept or lost");
    if (file) {
        check(*got.currentFile == pack.at("current").at("file").get<std::string>() && !got.currentFile->empty(),
              "the current's file name");
    }
    // Noise, other inputs and the clock.
    const Json noise = pack.value("noise", Json::object());
    check(got.description.noise.seed == noise.value("seed", std::uint64_t{1}) &&
              got.description.noise.cellCounts == noise.value("cells", 2U) &&
              got.description.noise.otherCounts == noise.value("others", 2U) &&
              got.description.noise.cellCounts <= 100 && got.description.noise.otherCounts <= 100,
          "the pack's noise");
    const Json others = pack.value("others", Json::array());
    check(got.description.others.size() == others.size() && others.size() <= 16, "the other inputs' count");
    for (std::size_t j = 0; j < others.size(); j++) {
        check(got.description.others[j].points.size() == 1 &&
                  got.description.others[j].points[0].value == static_cast<double>(countOf(others[j])),
              "other input " + std::to_string(j + 1));
    }
    sim::Nanos interval = pack.contains("pass_s") ? instant(pack.at("pass_s")) : sim::milliseconds(1000);
    check(got.passInterval == interval && interval >= sim::microseconds(1000) && interval <= sim::milliseconds(3600000),
          "the pack's clock");
}

void checkScenario(const device::Scenario &sc, const std::string &text)
{
    check(text.find('\0') == std::string::npos, "a text with a NUL byte taken");
    Json doc = Json::parse(text, nullptr, false);
    check(!doc.is_discarded(), "taken although the library refuses it");
    check(doc.is_object(), "taken although not an object");
    // With a pack the passes may be left out.
    check((doc.contains("passes") && doc.at("passes").is_array()) || doc.contains("pack"),
          "taken without a list of passes");
    const Json passes = doc.value("passes", Json::array());
    check(sc.passCount() == passes.size() && (sc.passCount() > 0 || !doc.contains("passes")), "the passes' count");
    checkPack(sc, doc);
    check(sc.repeat == (doc.contains("repeat") && doc.at("repeat").get<bool>()), "repeat");
    check(sc.conversionDelay.has_value() == doc.contains("conversion_us"), "conversion_us kept or lost");
    if (sc.conversionDelay) {
        check(*sc.conversionDelay == sim::microseconds(doc.at("conversion_us").get<std::uint64_t>()) &&
                  *sc.conversionDelay <= sim::microseconds(1000000),
              "conversion_us");
    }
    for (std::size_t i = 0; i < passes.size(); i++) {
        checkPass(sc, i, passes[i]);
    }
}

}  // namespace

namespace fuzz {

void runScenarioInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::optional<device::Scenario> sc;
    std::string refused;
    try {
        sc = device::parseScenario(text);
    } catch (const std::runtime_error &e) {
        refused = e.what();
    }
    if (sc) {
        checkScenario(*sc, text);
    } else {
        checkRefusal(refused, text);
    }
}

}  // namespace fuzz
