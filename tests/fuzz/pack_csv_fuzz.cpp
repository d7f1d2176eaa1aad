// SPDX-License-Identifier: Apache-2.0
// Fuzz harness of the current-trace reader and of the pack model under any
// trace it accepts.
//
// The input is the CSV text itself. It is parsed twice: with the default
// limits and with tight ones (256 bytes, 6 rows, lines of 24 bytes), and
// checked:
//
//  - a refusal is one line of printable ASCII: "line N: ..." with N at most
//    the input's number of lines (a line number that points into the
//    input), or one of the messages about the whole input;
//  - what the tight limits accept, the default limits accept alike;
//  - an accepted trace has as many breakpoints as the input has rows (its
//    lines less a header), passes checkProfile, and every breakpoint is in
//    range;
//  - a pack driven by it converts at its breakpoints, between them and past
//    the last without a crash or an undefined operation, its current at
//    each conversion is the trace's value there, and its state stays
//    finite.
#include "pack_csv_fuzz.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "device/pack.h"
#include "device/pack_profile.h"
#include "fuzz_finding.h"

namespace {

using fuzz::finding;

struct Parsed {
    std::optional<device::Profile> profile;
    std::string error;
};

Parsed parse(std::string_view text, const device::CsvLimits &limits)
{
    Parsed p;
    try {
        p.profile = device::parseCurrentCsv(text, limits);
    } catch (const std::runtime_error &e) {
        p.error = e.what();
    }
    return p;
}

// The input's lines as the reader counts them: a last line without its end
// counts, an empty text has none.
std::size_t lineCount(std::string_view text)
{
    std::size_t n = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

void checkRefusal(std::string_view text, const std::string &error)
{
    if (error.empty()) {
        finding("a refusal without a message");
    }
    for (char c : error) {
        if (c < ' ' || c > '~') {
            finding("the message '%s' holds the byte 0x%02x", error.c_str(), static_cast<unsigned char>(c));
        }
    }
    if (error.rfind("line ", 0) == 0) {
        std::size_t line = std::strtoull(error.c_str() + 5, nullptr, 10);
        if (line < 1 || line > lineCount(text)) {
            finding("'%s' names a line outside the input's %zu", error.c_str(), lineCount(text));
        }
        return;
    }
    if (error != "empty: no rows" && error != "no rows after the header" && error.rfind("larger than ", 0) != 0) {
        finding("an unexpected message '%s'", error.c_str());
    }
}

void checkProfile(std::string_view text, const device::Profile &profile)
{
    std::size_t rows = lineCount(text);
    std::string_view first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') {
        first.remove_suffix(1);
    }
    if (first == device::kCurrentCsvHeader) {
        rows--;
    }
    if (profile.points.size() != rows) {
        finding("%zu breakpoints from %zu rows", profile.points.size(), rows);
    }
    try {
        device::checkProfile(profile, device::kMaxPackCurrent, "current");
    } catch (const std::runtime_error &e) {
        finding("an accepted trace fails its check: %s", e.what());
    }
    for (const device::Breakpoint &b : profile.points) {
        if (b.at > *device::instantFromSeconds(device::kMaxProfileSeconds)) {
            finding("a breakpoint at %llu ns, past the last instant", static_cast<unsigned long long>(b.at.count()));
        }
    }
}

void drivePack(const device::Profile &profile)
{
    device::PackSpec description;
    description.cells = device::spreadCells(device::kDefaultCell, 3, {0.1, 0.1, 0.1, 7});
    description.current = profile;
    description.others = {profile};  // amperes read as counts: in range too
    device::Pack pack(description);
    std::vector<sim::Nanos> instants;
    for (const device::Breakpoint &b : profile.points) {
        instants.push_back(b.at);
        instants.push_back(b.at + sim::Nanos{1});
    }
    std::sort(instants.begin(), instants.end());
    // Halfway between breakpoints, and well past the last.
    std::vector<sim::Nanos> all;
    sim::Nanos last{};
    for (sim::Nanos t : instants) {
        all.push_back(last + (t - last) / 2);
        all.push_back(t);
        last = t;
    }
    all.push_back(last + sim::seconds(3600));
    std::uint16_t cells[3];
    std::uint16_t others[1];
    for (sim::Nanos t : all) {
        pack.sampleAt(t, cells, others);
        double expected = device::profileValueAt(profile, t);
        if (pack.current() != expected) {
            finding("the current at %llu ns is %.17g, the trace has %.17g", static_cast<unsigned long long>(t.count()),
                    pack.current(), expected);
        }
        for (std::size_t k = 0; k < 3; k++) {
            const device::CellState &s = pack.cell(k);
            if (!std::isfinite(s.soc) || !std::isfinite(s.v1) || !std::isfinite(s.volts)) {
                finding("cell %zu's state is not finite at %llu ns", k + 1, static_cast<unsigned long long>(t.count()));
            }
        }
    }
}

}  // namespace

namespace fuzz {

void runPackCsvInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    device::CsvLimits tight;
    tight.maxBytes = 256;
    tight.maxRows = 6;
    tight.maxLineBytes = 24;
    Parsed loose = parse(text, {});
    Parsed strict = parse(text, tight);
    for (const Parsed *p : {&loose, &strict}) {
        if (!p->profile) {
            checkRefusal(text, p->error);
        }
    }
    if (strict.profile && !loose.profile) {
        finding("accepted within the tight limits, refused within the default ones: %s", loose.error.c_str());
    }
    if (loose.profile) {
        checkProfile(text, *loose.profile);
        drivePack(*loose.profile);
    }
}

}  // namespace fuzz
