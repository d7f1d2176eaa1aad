// SPDX-License-Identifier: Apache-2.0
// Every bad option and every scenario-file error of the runners: each must
// give exactly one line on standard error naming the problem, exit status 2
// and nothing on standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "runners.h"
#include "test_support/process.h"
#include "test_support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using options_test::Runner;
using options_test::runners;

// A symbolic link the case makes before the run: its name and its target.
struct Link {
    // May hold "{dir}" or "{scenario}", since substitute runs on it before the link is made.
    std::string name;
    // A target without a folder is resolved from the link's own folder, as symbolic links are:
    // "{dir}/b.log" with target "a.log" leads to a.log in the scratch folder, whether or not that
    // file exists yet.
    std::string target;
};

// One bad command line. "{scenario}" in an argument stands for a file
// holding the scenario text ("{dir}/link.json" is a hard link to it),
// "{dir}" for a scratch folder. A case that a runner might wrongly take
// asks for a short unpaced run, so that it then fails instead of running
// on.
struct Case {
    // Becomes the second half of the test's name through caseName, so it must be unique in the
    // table and keep to letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // The program's arguments without the image, which the test puts in front. For a case with
    // onlyOn set, the first one must be the option itself, because that is what the other runner
    // has to name in its refusal.
    std::vector<std::string> args;
    // An empty string is not the same as none: "" makes a file of zero bytes, while nullopt makes
    // neither scenario.json nor link.json. The text may hold a NUL byte, but then the literal
    // needs the s suffix, because a plain literal converted to a string would end at the NUL.
    std::optional<std::string> scenario;  // none: no scenario file
    // Each is searched for as plain text anywhere in the line, in no set order. Placeholders are
    // not replaced here, so a path is named by its tail, such as "scenario.json/x.json'", which
    // also checks the closing quote.
    std::vector<std::string> mentions;    // the error line names these
    // Without this flag the emulated board gets the name of an image that does not exist, which is
    // enough for errors found earlier. With it, the case is skipped on that runner when there is
    // no real image.
    bool needsImage = false;              // the error comes after the emulated board has loaded its image
    // Made in the order given, before the scenario file is written. In the chain case c.out is
    // linked to b.out first and b.out to a.out second, so neither leads to a file when it is
    // checked.
    std::vector<Link> links = {};         // made first ("{dir}" in both parts stands for the folder)
    // Rows are filled by position, so one that sets this must also spell out the two members
    // before it, as the --gdb rows do with false, {}, "emu". The text is compared with
    // Runner::name, without the "bms-" of the program's name.
    const char *onlyOn = nullptr;         // the runner ("sim", "emu") that has the option (others refuse it)
};

// Shown by the test runner in place of the raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// Objects and lists nested levels deep, inside the passes (which are
// already two levels).
std::string nested(int levels) { return R"({"passes": [)" + std::string(static_cast<std::size_t>(levels - 2), '['); }

// A valid scenario padded with spaces to bytes.
std::string paddedTo(std::size_t bytes)
{
    // These 16 characters are a complete scenario, and JSON allows white space after the value, so
    // the size is the one thing left to refuse.
    std::string text = R"({"passes": [{}]})";
    // bytes must be at least 16, because the subtraction is unsigned and would wrap below that.
    // The table asks for 16 MiB and one byte: 16777217 - 16 = 16777201 spaces.
    return text + std::string(bytes - text.size(), ' ');
}

// Makes a list for --counts with n values, all 1, so that the number of values is the one thing
// wrong with it. counts(33) is one value more than the 32 the error line must mention.
std::string counts(int n)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        // The comma goes before each value but the first, so the list has no trailing comma, which
        // would be an empty item and a different error. Three values give "1,1,1"; n of 0 gives an
        // empty string.
        s += i == 0 ? "1" : ",1";
    }
    return s;
}

// The table behind both runners' tests. Many rows sit just past a limit: 0x10000 is 65536 where
// counts end at 65535, and position 39 follows the last one, 38. Some lie closer than a double can
// tell: 1.0000000000000001 becomes exactly 1.0 once converted, so its refusal as a state of
// charge, where 1 is allowed, shows that the decimal text is judged and not the rounded number.
// Keep such digits as they are when editing a row.
const std::vector<Case> &cases()
{
    // Lines and columns in the expected texts count from 1 and must be worked out again when a
    // scenario's text changes. The text {"passes": [ has 12 characters, so a file that stops there
    // ends at column 13. In nested(65) the second level opens at column 12 and each further level
    // one column later, so level 65, the first one refused, is at column 75. The row with a
    // further 2^20 brackets expects the same column, so the parser must stop there rather than
    // read on.
    static const std::vector<Case> all = {
        // Options.
        {"unknown_option", {"--bogus"}, std::nullopt, {"--bogus"}},
        {"stray_argument", {"--fast", "extra", "more"}, std::nullopt, {"extra"}},
        {"passes_without_value", {"--passes"}, std::nullopt, {"--passes"}},
        {"cells_without_value", {"--cells"}, std::nullopt, {"--cells"}},
        {"counts_without_value", {"--counts"}, std::nullopt, {"--counts"}},
        {"scenario_without_value", {"--scenario"}, std::nullopt, {"--scenario"}},
        {"conversion_without_value", {"--conversion-us"}, std::nullopt, {"--conversion-us"}},
        {"frames_without_value", {"--frames"}, std::nullopt, {"--frames"}},
        {"vcd_without_value", {"--vcd"}, std::nullopt, {"--vcd"}},
        {"passes_zero", {"--passes", "0"}, std::nullopt, {"--passes", "'0'", "out of range"}},
        {"passes_negative", {"--passes", "-1"}, std::nullopt, {"--passes", "'-1'", "out of range"}},
        {"passes_not_a_number", {"--passes", "abc"}, std::nullopt, {"--passes", "'abc'", "not a whole number"}},
        {"passes_empty", {"--passes", ""}, std::nullopt, {"--passes", "''"}},
        {"passes_trailing_garbage", {"--passes", "3x"}, std::nullopt, {"--passes", "'3x'", "not a whole number"}},
        {"passes_too_large", {"--passes", "99999999999999999999999"}, std::nullopt, {"--passes", "out of range"}},
        {"counts_33_values", {"--counts", counts(33)}, std::nullopt, {"--counts", "32"}},
        {"counts_bad_number", {"--counts", "1,x,3"}, std::nullopt, {"--counts", "'x'"}},
        {"counts_too_large", {"--counts", "70000"}, std::nullopt, {"--counts", "'70000'", "out of range"}},
        {"counts_hex_too_large", {"--counts", "0x10000"}, std::nullopt, {"--counts", "'0x10000'", "out of range"}},
        {"counts_bad_hex", {"--counts", "0xZZ"}, std::nullopt, {"--counts", "'0xZZ'", "not a count"}},
        {"counts_empty_item", {"--counts", "1,,3"}, std::nullopt, {"--counts", "''"}},
        {"counts_trailing_comma", {"--counts", "1,2,"}, std::nullopt, {"--counts", "''"}},
        {"counts_empty", {"--counts", ""}, std::nullopt, {"--counts"}},
        {"cells_17_values", {"--cells", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"}, std::nullopt, {"--cells", "16"}},
        {"cells_negative", {"--cells", "3.7,-1"}, std::nullopt, {"--cells", "'-1'"}},
        {"cells_too_large", {"--cells", "6"}, std::nullopt, {"--cells", "'6'", "out of range"}},
        {"cells_garbage", {"--cells", "3.7v"}, std::nullopt, {"--cells", "'3.7v'", "not a voltage"}},
        {"cells_empty", {"--cells", ""}, std::nullopt, {"--cells"}},
        {"cells_with_counts", {"--cells", "3.7", "--counts", "100"}, std::nullopt, {"--cells", "--counts"}},
        // The scenario gives each pass its samples: not also the command line.
        {"cells_with_scenario",
         {"--fast", "--passes", "1", "--cells", "3.7", "--scenario", "{scenario}"},
         R"({"passes": [{"cells": [4.0]}]})",
         {"--cells", "--scenario"}},
        {"counts_with_scenario",
         {"--fast", "--passes", "1", "--scenario", "{scenario}", "--counts", "100"},
         R"({"passes": [{}]})",
         {"--counts", "--scenario"}},
        {"conversion_above_range",
         {"--conversion-us", "1000001"},
         std::nullopt,
         {"--conversion-us", "1000001", "out of range"}},
        {"conversion_negative", {"--conversion-us", "-1"}, std::nullopt, {"--conversion-us", "-1", "out of range"}},
        {"conversion_not_a_number",
         {"--conversion-us", "soon"},
         std::nullopt,
         {"--conversion-us", "soon", "not a whole number"}},
        {"conversion_hex",
         {"--conversion-us", "0x10"},
         std::nullopt,
         {"--conversion-us", "'0x10'", "not a whole number"}},
        {"conversion_fraction",
         {"--conversion-us", "2.5"},
         std::nullopt,
         {"--conversion-us", "'2.5'", "not a whole number"}},
        // Scenario files.
        {"scenario_missing_file",
         {"--scenario", "{dir}/absent.json"},
         std::nullopt,
         {"cannot read scenario file", "absent.json'", "No such file or directory"}},
        {"scenario_is_a_directory",
         {"--scenario", "{dir}"},
         std::nullopt,
         {"cannot read scenario file", "Is a directory"}},
        {"scenario_in_a_file_not_a_folder",
         {"--scenario", "{scenario}/x.json"},
         R"({"passes": [{}]})",
         {"cannot read scenario file", "scenario.json/x.json'", "Not a directory"}},
        {"scenario_invalid_json",
         {"--scenario", "{scenario}"},
         R"({"passes": [)",
         {"scenario.json", "invalid JSON", "line 1, column 13", "the file ends early"}},
        {"scenario_empty_file",
         {"--scenario", "{scenario}"},
         "",
         {"scenario.json", "invalid JSON", "line 1, column 1", "the file ends early", "no JSON value"}},
        {"scenario_not_an_object", {"--scenario", "{scenario}"}, "[1, 2]", {"scenario.json", "expected an object"}},
        {"scenario_unknown_key", {"--scenario", "{scenario}"}, R"({"passes": [{}], "speed": 2})", {"'speed'"}},
        {"scenario_unknown_key_in_pass",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"volts": 2}]})",
         {"passes[0]", "'volts'"}},
        {"scenario_key_with_line_break",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}], "a\nb": 1})",
         {"unknown key"}},
        {"scenario_missing_passes", {"--scenario", "{scenario}"}, R"({"repeat": true})", {"missing 'passes'"}},
        {"scenario_empty_passes", {"--scenario", "{scenario}"}, R"({"passes": []})", {"passes", "non-empty"}},
        {"scenario_pass_not_an_object",
         {"--scenario", "{scenario}"},
         R"({"passes": [3]})",
         {"passes[0]", "expected an object"}},
        // A pack of cells in place of the samples.
        {"scenario_pack_not_an_object",
         {"--scenario", "{scenario}"},
         R"({"pack": 3})",
         {"scenario.json", "pack", "expected an object"}},
        {"scenario_pack_unknown_key", {"--scenario", "{scenario}"}, R"({"pack": {"cels": 8}})", {"pack", "'cels'"}},
        {"scenario_pack_cells_out_of_range",
         {"--scenario", "{scenario}"},
         R"({"pack": {"cells": 17}})",
         {"pack.cells", "1 to 16"}},
        {"scenario_pack_capacity_not_a_number",
         {"--scenario", "{scenario}"},
         R"({"pack": {"cell": {"capacity_ah": "3"}}})",
         {"pack.cell.capacity_ah", "0.001 to 100000 Ah"}},
        {"scenario_pack_soc_above_full",
         {"--scenario", "{scenario}"},
         R"({"pack": {"cell": {"soc": 1.0000000000000001}}})",
         {"pack.cell.soc", "0 to 1"}},
        {"scenario_pack_cell_set_apart_twice",
         {"--scenario", "{scenario}"},
         R"({"pack": {"overrides": [{"cell": 2}, {"cell": 2, "soc": 1}]}})",
         {"pack.overrides[1].cell", "twice"}},
        {"scenario_pack_two_currents",
         {"--scenario", "{scenario}"},
         R"({"pack": {"current": {"constant": 1, "steps": [[0, 1]]}}})",
         {"pack.current", "one of"}},
        {"scenario_pack_current_too_large",
         {"--scenario", "{scenario}"},
         R"({"pack": {"current": {"ramps": [[0, 1], [5, -10001]]}}})",
         {"pack.current.ramps[1][1]", "-10000 to 10000 A"}},
        {"scenario_pack_steps_out_of_order",
         {"--scenario", "{scenario}"},
         R"({"pack": {"current": {"steps": [[5, 1], [5, 2]]}}})",
         {"pack.current.steps[1][0]", "rise"}},
        {"scenario_pack_noise_too_large",
         {"--scenario", "{scenario}"},
         R"({"pack": {"noise": {"cells": 101}}})",
         {"pack.noise.cells", "0 to 100"}},
        {"scenario_pack_and_samples",
         {"--scenario", "{scenario}"},
         R"({"pack": {}, "passes": [{}, {"cells": [3.7]}]})",
         {"passes[1]", "the pack gives the samples"}},
        {"scenario_pack_missing_current_file",
         {"--scenario", "{scenario}"},
         R"({"pack": {"current": {"file": "absent.csv"}}})",
         {"scenario.json", "pack.current.file", "absent.csv"}},
        {"scenario_pack_current_file_empty",
         {"--scenario", "{scenario}"},
         R"({"pack": {"current": {"file": "trace.csv"}}})",
         {"scenario.json", "pack.current.file", "trace.csv", "no rows"},
         false,
         {{"{dir}/trace.csv", "/dev/null"}}},
        {"scenario_pack_with_cells",
         {"--cells", "3.7", "--scenario", "{scenario}"},
         R"({"pack": {}})",
         {"--cells", "--scenario"}},
        {"scenario_pack_with_counts",
         {"--counts", "1", "--scenario", "{scenario}"},
         R"({"pack": {}})",
         {"--counts", "--scenario"}},
        {"scenario_bad_fault_name",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "zap"}]})",
         {"passes[0].fault", "'zap'"}},
        {"scenario_fault_not_a_name",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": 3}]})",
         {"passes[0].fault"}},
        {"scenario_corrupt_without_position",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "corrupt"}]})",
         {"passes[0]", "'position'"}},
        {"scenario_position_out_of_range",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}, {"fault": "drop", "position": 39}]})",
         {"passes[1].position", "0 to 38"}},
        {"scenario_position_negative",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "corrupt", "position": -1}]})",
         {"passes[0].position"}},
        {"scenario_mask_zero",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "corrupt", "position": 4, "mask": 0}]})",
         {"passes[0].mask", "1 to 255"}},
        {"scenario_mask_too_large",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "corrupt", "position": 4, "mask": 256}]})",
         {"passes[0].mask"}},
        {"scenario_mask_not_a_number",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "corrupt", "position": 4, "mask": "0x10"}]})",
         {"passes[0].mask"}},
        {"scenario_truncate_without_length",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "truncate"}]})",
         {"passes[0]", "'length'"}},
        {"scenario_late_without_delay",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "late"}]})",
         {"passes[0]", "'delay_ms'"}},
        {"scenario_late_zero_delay",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "late", "delay_ms": 0}]})",
         {"passes[0].delay_ms"}},
        {"scenario_noise_without_bytes",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "noise"}]})",
         {"passes[0]", "'bytes'"}},
        {"scenario_noise_empty_bytes",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "noise", "bytes": []}]})",
         {"passes[0].bytes"}},
        {"scenario_noise_bad_byte",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "noise", "bytes": [1, 256]}]})",
         {"passes[0].bytes[1]", "0 to 255"}},
        {"scenario_noise_byte_not_a_number",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "noise", "bytes": ["ff"]}]})",
         {"passes[0].bytes[0]"}},
        {"scenario_length_code_without_value",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "length-code"}]})",
         {"passes[0]", "'value'"}},
        {"scenario_length_code_value_too_large",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "length-code", "value": 256}]})",
         {"passes[0].value"}},
        {"scenario_fix_check_not_boolean",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "length-code", "value": 3, "fix_check": 1}]})",
         {"passes[0].fix_check"}},
        {"scenario_cells_and_counts",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"cells": [3.7], "counts": [100]}]})",
         {"passes[0]", "'cells'", "'counts'"}},
        {"scenario_counts_bad_string",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"counts": [1, "0xZZ"]}]})",
         {"passes[0].counts[1]"}},
        {"scenario_counts_too_many",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"counts": [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]}]})",
         {"passes[0].counts"}},
        {"scenario_cells_out_of_range",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"cells": [3.7, 9]}]})",
         {"passes[0].cells[1]"}},
        {"scenario_repeat_not_boolean",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}], "repeat": "yes"})",
         {"repeat"}},
        {"scenario_conversion_out_of_range",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}], "conversion_us": 2000000})",
         {"conversion_us"}},
        {"scenario_field_of_no_fault",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "none", "mask": 3}]})",
         {"passes[0]", "'mask'", "'none'"}},
        {"scenario_field_of_another_fault",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}, {"fault": "drop", "position": 2, "length": 3}]})",
         {"passes[1]", "'length'", "'drop'"}},
        {"scenario_field_of_no_answer",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "no-answer", "delay_ms": 3}]})",
         {"passes[0]", "'delay_ms'", "'no-answer'"}},
        {"scenario_field_without_fault",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"cells": [3.7], "position": 3}]})",
         {"passes[0]", "'position'", "without a 'fault'"}},
        {"scenario_duplicate_key",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "corrupt", "position": 1, "position": 2}]})",
         {"passes[0]", "'position'", "twice"}},
        {"scenario_duplicate_top_key",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}], "repeat": true, "repeat": false})",
         {"scenario", "'repeat'", "twice"}},
        {"scenario_duplicate_key_nested",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}, {}, {"cells": [3.7], "cells": [3.6]}]})",
         {"passes[2]", "'cells'", "twice"}},
        {"scenario_blank_file",
         {"--scenario", "{scenario}"},
         "  \n ",
         {"scenario.json", "line 2, column 2", "the file ends early", "no JSON value"}},
        {"scenario_ends_inside_a_string",
         {"--scenario", "{scenario}"},
         "{\"passes\": [\n  {\"fault\": \"dro",
         {"scenario.json", "line 2, column 17", "the file ends early", "inside the JSON value"}},
        {"scenario_ends_inside_a_literal",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}], "repeat": tru)",
         {"scenario.json", "line 1, column 31", "the file ends early"}},
        {"scenario_number_after_value",
         {"--scenario", "{scenario}"},
         "{\"passes\": [{}]}\n  123",
         {"scenario.json", "line 2, column 3", "more after the end"}},
        {"scenario_nested_too_deep",
         {"--scenario", "{scenario}"},
         nested(65),
         {"scenario.json", "line 1, column 75", "nested more than 64 levels deep"}},
        {"scenario_deep_nesting_is_refused_at_once",
         {"--scenario", "{scenario}"},
         nested(65) + std::string(1 << 20, '[') + std::string(1 << 20, ']'),
         {"scenario.json", "line 1, column 75", "64 levels"}},
        {"scenario_larger_than_the_limit",
         {"--fast", "--passes", "1", "--scenario", "{scenario}"},
         paddedTo((std::size_t{16} << 20) + 1),
         {"scenario.json", "larger than 16 MiB"}},
        {"scenario_device_without_end", {"--scenario", "/dev/zero"}, std::nullopt, {"/dev/zero", "larger than 16 MiB"}},
        {"scenario_key_with_escape_sequence",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}], "\u001b[31mred": 1})",
         {"scenario", "unknown key '\\u001b[31mred'"}},
        {"scenario_key_with_c1_control",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"\u009b2J": 1}]})",
         {"passes[0]", "'\\u009b2J'"}},
        {"scenario_duplicate_key_with_control",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"\u0007": 1, "\u0007": 2}]})",
         {"passes[0]", "'\\u0007'", "twice"}},
        {"scenario_fault_name_with_control",
         {"--scenario", "{scenario}"},
         R"({"passes": [{"fault": "late\r\u001b[2K"}]})",
         {"passes[0].fault", "'late\\u000d\\u001b[2K'"}},
        {"scenario_long_key_is_cut",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}], ")" + std::string(100000, 'k') + R"(": 1})",
         {"unknown key '" + std::string(64, 'k') + "...'"}},
        {"scenario_cells_above_5",
         {"--fast", "--passes", "1", "--scenario", "{scenario}"},
         R"({"passes": [{"cells": [3.7, 5.00001]}]})",
         {"passes[0].cells[1]", "from 0 to 5"}},
        {"scenario_nul_byte_after_value",
         {"--scenario", "{scenario}"},
         "{\"passes\": [{}]}\n\0{\"repeat\": 1}"s,
         {"scenario.json", "line 2, column 1", "NUL"}},
        {"scenario_text_after_value",
         {"--scenario", "{scenario}"},
         "{\"passes\": [{}]}\n  {\"repeat\": true}",
         {"scenario.json", "line 2, column 3", "after the end"}},
        {"scenario_number_overflow",
         {"--scenario", "{scenario}"},
         "{\"passes\": [\n  {\"cells\": [3.7, 1e999]}]}",
         {"scenario.json", "line 2, column 19", "1e999", "too large"}},
        {"scenario_negative_number_overflow",
         {"--scenario", "{scenario}"},
         R"({"passes": [{}], "conversion_us": -4e400})",
         {"scenario.json", "line 1, column 35", "-4e400"}},
        // One grammar of numbers, on both runners.
        {"passes_above_64_bits",
         {"--passes", "18446744073709551616"},
         std::nullopt,
         {"--passes", "'18446744073709551616'", "out of range (1 to 18446744073709551615)"}},
        {"passes_leading_space", {"--passes", " 3"}, std::nullopt, {"--passes", "' 3'", "not a whole number"}},
        {"passes_with_control", {"--passes", "3\x1b[2J"}, std::nullopt, {"--passes", "'3\\u001b[2J'"}},
        {"counts_negative", {"--counts", "1,-1"}, std::nullopt, {"--counts", "'-1'", "out of range (0 to 65535)"}},
        {"cells_above_5",
         {"--fast", "--passes", "1", "--cells", "3.7,5.00001"},
         std::nullopt,
         {"--cells", "'5.00001'", "out of range"}},
        {"cells_beyond_precision",
         {"--fast", "--passes", "1", "--cells", "5.0000000000000000001"},
         std::nullopt,
         {"--cells", "out of range (0 to 5 V)"}},
        {"cells_exponent",
         {"--fast", "--passes", "1", "--cells", "37e-1"},
         std::nullopt,
         {"--cells", "'37e-1'", "not a voltage"}},
        {"faults_rate_beyond_precision",
         {"--fast", "--passes", "1", "--faults", "1.00000000000000001"},
         std::nullopt,
         {"--faults", "1.00000000000000001", "out of range (0 to 1)"}},
        {"faults_rate_just_above_1", {"--faults", "1.0000001"}, std::nullopt, {"--faults", "out of range (0 to 1)"}},
        {"faults_rate_with_sign", {"--faults", "+0.5"}, std::nullopt, {"--faults", "'+0.5'", "not a decimal number"}},
        {"faults_seed_negative", {"--faults", "0.5:-1"}, std::nullopt, {"--faults", "seed", "'-1'", "out of range"}},
        {"faults_seed_above_64_bits",
         {"--faults", "0.5:18446744073709551616"},
         std::nullopt,
         {"--faults", "seed", "out of range (0 to 18446744073709551615)"}},
        {"gdb_hex", {"--gdb", "0x10"}, std::nullopt, {"--gdb", "'0x10'", "not a whole number"}, false, {}, "emu"},
        {"gdb_leading_space", {"--gdb", " 5"}, std::nullopt, {"--gdb", "' 5'", "not a whole number"}, false, {}, "emu"},
        {"gdb_fraction", {"--gdb", "5.0"}, std::nullopt, {"--gdb", "'5.0'", "not a whole number"}, false, {}, "emu"},
        {"gdb_above_range",
         {"--gdb", "65536"},
         std::nullopt,
         {"--gdb", "'65536'", "out of range (0 to 65535)"},
         false,
         {},
         "emu"},
        {"gdb_negative", {"--gdb", "-1"}, std::nullopt, {"--gdb", "'-1'", "out of range"}, false, {}, "emu"},
        // Files given as '-', two outputs on one file, an output on an input.
        {"frames_dash", {"--frames", "-"}, std::nullopt, {"--frames", "'-'", "standard output"}},
        {"vcd_dash", {"--vcd", "-"}, std::nullopt, {"--vcd", "'-'"}},
        {"scenario_dash", {"--scenario", "-"}, std::nullopt, {"--scenario", "'-'", "standard input"}},
        {"frames_and_vcd_one_file",
         {"--frames", "{dir}/out", "--vcd", "{dir}/out"},
         std::nullopt,
         {"--vcd", "--frames"}},
        {"frames_and_vcd_one_file_spelt_twice",
         {"--frames", "{dir}/out", "--vcd", "{dir}/./new/../out"},
         std::nullopt,
         {"--vcd", "--frames"}},
        {"report_through_a_link_to_no_file",
         {"--fast", "--passes", "1", "--frames", "{dir}/a.log", "--report", "{dir}/b.log"},
         std::nullopt,
         {"--report", "b.log", "--frames"},
         false,
         {{"{dir}/b.log", "a.log"}}},
        {"vcd_through_a_chain_of_links_to_no_file",
         {"--fast", "--passes", "1", "--frames", "{dir}/a.out", "--vcd", "{dir}/c.out"},
         std::nullopt,
         {"--vcd", "--frames"},
         false,
         {{"{dir}/c.out", "b.out"}, {"{dir}/b.out", "a.out"}}},
        {"frames_through_an_absolute_link_to_no_file",
         {"--fast", "--passes", "1", "--vcd", "{dir}/x.log", "--frames", "{dir}/abs.log"},
         std::nullopt,
         {"--frames", "--vcd"},
         false,
         {{"{dir}/abs.log", "{dir}/x.log"}}},
        {"report_through_a_link_into_a_linked_folder",
         {"--fast", "--passes", "1", "--frames", "{dir}/a.log", "--report", "{dir}/up.log"},
         std::nullopt,
         {"--report", "--frames"},
         false,
         {{"{dir}/here", "."}, {"{dir}/up.log", "here/./a.log"}}},
        {"vcd_in_a_linked_folder",
         {"--fast", "--passes", "1", "--frames", "{dir}/x.log", "--vcd", "{dir}/here/x.log"},
         std::nullopt,
         {"--vcd", "--frames"},
         false,
         {{"{dir}/here", "."}}},
        {"frames_on_scenario",
         {"--scenario", "{scenario}", "--frames", "{scenario}"},
         R"({"passes": [{}]})",
         {"--frames", "--scenario", "input"}},
        {"vcd_on_scenario_hard_link",
         {"--scenario", "{scenario}", "--vcd", "{dir}/link.json"},
         R"({"passes": [{}]})",
         {"--vcd", "--scenario", "input"}},
        // Output files that cannot be written, with the system's reason.
        {"frames_into_missing_folder",
         {"--fast", "--passes", "1", "--frames", "{dir}/no/such/frames.log"},
         std::nullopt,
         {"cannot write frame log", "no/such/frames.log'", "No such file or directory"},
         true},
        {"vcd_into_missing_folder",
         {"--fast", "--passes", "1", "--vcd", "{dir}/no/such/wave.vcd"},
         std::nullopt,
         {"cannot write waveform file", "no/such/wave.vcd'", "No such file or directory"},
         true},
        {"report_into_missing_folder",
         {"--fast", "--passes", "1", "--report", "{dir}/no/such/report.csv"},
         std::nullopt,
         {"cannot write report", "no/such/report.csv'", "No such file or directory"},
         true},
        {"frames_on_a_folder",
         {"--fast", "--passes", "1", "--frames", "{dir}"},
         std::nullopt,
         {"cannot write frame log", "Is a directory"},
         true},
        {"vcd_on_a_folder",
         {"--fast", "--passes", "1", "--vcd", "{dir}"},
         std::nullopt,
         {"cannot write waveform file", "Is a directory"},
         true},
        {"report_on_a_folder",
         {"--fast", "--passes", "1", "--report", "{dir}"},
         std::nullopt,
         {"cannot write report", "Is a directory"},
         true},
        {"frames_under_a_file",
         {"--fast", "--passes", "1", "--frames", "{scenario}/frames.log"},
         R"({"passes": [{}]})",
         {"cannot write frame log", "scenario.json/frames.log'", "Not a directory"},
         true},
        // The run report and random faults.
        {"report_without_value", {"--report"}, std::nullopt, {"--report"}},
        {"report_empty_name", {"--report", ""}, std::nullopt, {"--report", "empty"}},
        {"faults_without_value", {"--faults"}, std::nullopt, {"--faults"}},
        {"faults_rate_too_large", {"--faults", "1.5"}, std::nullopt, {"--faults", "1.5", "0 to 1"}},
        {"faults_rate_not_a_number", {"--faults", "often"}, std::nullopt, {"--faults", "'often'"}},
        {"faults_rate_negative", {"--faults", "-0.1"}, std::nullopt, {"--faults", "-0.1", "out of range (0 to 1)"}},
        {"faults_bad_seed", {"--faults", "0.5:x"}, std::nullopt, {"--faults", "seed", "'x'"}},
        {"faults_unknown_kind", {"--faults", "0.5:1:zap"}, std::nullopt, {"--faults", "'zap'"}},
        {"faults_kind_twice", {"--faults", "0.5:1:late,late"}, std::nullopt, {"--faults", "'late'", "twice"}},
        {"faults_kind_none", {"--faults", "0.5:1:none"}, std::nullopt, {"--faults", "'none'"}},
        {"faults_too_many_parts", {"--faults", "0.5:1:late:2"}, std::nullopt, {"--faults", "RATE"}},
    };
    // The table is a local static: it is built on the first call, and the reference stays good
    // until the program ends. Callers can therefore keep pointers or references to rows.
    return all;
}

// Puts the real paths in place of the placeholders of one argument or link part. The result is not
// tidied: "{dir}/./new/../out" keeps its dots, which the case of one file spelt in two ways
// depends on. Text without a placeholder comes back unchanged.
std::string substitute(std::string arg, const fs::path &dir, const fs::path &scenario)
{
    // The scenario's path is filled in whether or not the case has such a file.
    // "{scenario}/x.json" becomes the scratch folder's scenario.json/x.json, a path that goes
    // through a file as if it were a folder.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", dir.string()},
                              std::pair<std::string, std::string>{"{scenario}", scenario.string()}}) {
        // Searches from the start again after each replacement, so repeated placeholders are all
        // replaced. The loop ends because the paths put in do not contain the placeholder they
        // replace; a value that did would be found again for ever.
        for (auto pos = arg.find(key); pos != std::string::npos; pos = arg.find(key)) {
            arg.replace(pos, key.size(), value);
        }
    }
    return arg;
}

// Runs the program with its two output streams going to separate files in the scratch folder, so
// that the test can judge each by itself. A case must not use stdout.txt or stderr.txt as names of
// its own.
test_support::RunResult run(const std::string &program, const std::vector<std::string> &args, const fs::path &dir)
{
    return test_support::runProcess(program, args, dir / "stdout.txt", dir / "stderr.txt");
}

// The parameter is a pair of runner and case, so each combination is a test of its own with its
// own fixture object. The folder, dir, comes from the base class.
class BadCommandLine : public test_support::ScratchFolderTest,
                       public testing::WithParamInterface<std::tuple<Runner, Case>> {
protected:
    BadCommandLine() : ScratchFolderTest("bms-options") {}
};

// The order of the steps matters: links first, then the scenario file, then the arguments with the
// real paths in them, then the run. The checks on the error line follow, and last a second look at
// the links that led nowhere before the run.
TEST_P(BadCommandLine, GivesOneLineAndStatus2)
{
    // Both names refer into the parameter, which GoogleTest keeps for the length of the test, so
    // neither the runner nor the case is copied.
    const auto &[runner, c] = GetParam();
    // A runner without the option refuses it as such.
    const bool hasOption = c.onlyOn == nullptr || std::string(c.onlyOn) == runner.name;
    // For a runner that lacks the option, the case's own wording cannot be expected, since the
    // value is never judged. With gdb_hex, the emulated board must name "--gdb", '0x10' and "not a
    // whole number"; bms-sim must name just "--gdb", the first argument.
    const std::vector<std::string> mentions = hasOption ? c.mentions : std::vector<std::string>{c.args.front()};
    // The file name is fixed because many rows expect "scenario.json" in the error line. This is a
    // path so far; the file is written further down, and only for cases with a text.
    fs::path scenario = dir / "scenario.json";
    std::vector<fs::path> toNoFile;  // links that lead nowhere yet
    // A link aimed at the scenario file would be listed as leading nowhere, as that file comes
    // later, and the last check would then fail. No row has such a link; one that needs it must
    // have the scenario written first.
    for (const Link &l : c.links) {
        fs::path link = substitute(l.name, dir, scenario);
        // The target comes first and the new link second. The target need not exist, which the
        // cases with links to no file rely on. A failure throws and so fails the test instead of
        // running the case without its link.
        fs::create_symlink(substitute(l.target, dir, scenario), link);
        // exists follows the link, so it is false for a link whose target is absent though the
        // link itself is there. "{dir}/here" leads to ".", the scratch folder, and trace.csv to
        // /dev/null; both exist and are not listed.
        if (!fs::exists(link)) {
            toNoFile.push_back(link);
        }
    }
    if (c.scenario) {
        // Binary mode keeps the bytes as the row gives them, which the expected lines, columns and
        // sizes depend on. The stream is a temporary, destroyed at the end of the statement, so
        // the text is flushed and the file closed before the hard link is made and the runner
        // starts.
        std::ofstream(scenario, std::ios::binary) << *c.scenario;
        // The same file under another name.
        fs::create_hard_link(scenario, dir / "link.json");
    }
    // Built afresh for this runner, since the image and the paths differ from test to test while
    // the row in the shared table stays as it is.
    std::vector<std::string> args;
    // A runner that takes no image gets the case's arguments alone, so the same row serves both.
    if (runner.takesImage) {
        // Given first, so that an option missing its value cannot take it.
        // Option errors come before the image is read, so a name is enough,
        // except where the problem shows only once the board is set up.
        std::string image = (dir / "image.elf").string();
        // The rows for unwritable outputs set this flag: "cannot write frame log" must be the
        // error, and with a missing image the runner would have that to complain of instead.
        if (c.needsImage) {
#ifdef BMS_EMU_IMAGE
            // The build gives the path through this macro. Without it the name in the scratch
            // folder stays, where no image is made, so the check below skips the case.
            image = BMS_EMU_IMAGE;
#endif
            if (!fs::exists(image)) {
                // Leaves the test body at once and reports the test as skipped rather than passed.
                // The other runner's test of the same row is not affected.
                GTEST_SKIP() << "no target image to start the emulated board with";
            }
        }
        args.push_back(image);
    }
    for (const auto &a : c.args) {
        // The replacement is made in each argument, wherever it stands, so outputs and inputs of
        // one case name files in the same scratch folder. That is how two options come to meet on
        // one file.
        args.push_back(substitute(a, dir, scenario));
    }

    // Links, scenario and image are all in place by now. Nothing below changes the folder, so the
    // last loop sees what the runner itself left there.
    test_support::RunResult r = run(runner.path, args, dir);

    // The error text goes with the failure message, since a wrong status alone does not show which
    // error was found or whether the run simply went ahead.
    EXPECT_EQ(r.status, 2) << r.err;
    // Compared with the empty string, so a failure shows what was printed. A runner that wrongly
    // accepts the case and prints pass lines is caught here as well as by its status.
    EXPECT_EQ(r.out, "");
    // Must stop the test, not just note the failure: back() on an empty string is undefined, and
    // size() - 1 would wrap round to npos, which is also what find gives when there is no line
    // break.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n') << r.err;
    // The first line break has to be the last character. Together with the check before it, this
    // allows exactly one line: "a\n" passes, while "a\nb\n" has its first break at 1 and its last
    // character at 3.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line:\n" << r.err;
    // The name comes from the runner under test, "bms-sim: " for "sim", so a message passed on
    // under another program's name fails.
    std::string program = std::string("bms-") + runner.name + ": ";
    // rfind with position 0 looks at the start alone, so this asks whether the line begins with
    // the program's name. A match further along would not count.
    EXPECT_EQ(r.err.rfind(program, 0), 0U) << r.err;
    // Every text must be found, and each missing one is reported by itself with the whole line, so
    // one run shows all that a reworded message lacks.
    for (const auto &m : mentions) {
        EXPECT_NE(r.err.find(m), std::string::npos) << "'" << m << "' not named in: " << r.err;
    }
    // Nothing echoed from the input can act on a terminal.
    for (std::size_t i = 0; i + 1 < r.err.size(); i++) {
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there
        // and fail the comparison with 0x20, so a UTF-8 character in a path would look like a
        // control byte.
        auto byte = static_cast<unsigned char>(r.err[i]);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "control byte " << int(byte) << " at " << i << " in: " << r.err;
    }
    // Outputs are checked before anything is written: no link has come to
    // lead to a file.
    for (const fs::path &link : toNoFile) {
        // A link in this list starts to lead somewhere as soon as its target is created. In
        // report_through_a_link_to_no_file, b.log points to a.log, which is also the frame log, so
        // opening either output before the two are compared would make b.log exist.
        EXPECT_FALSE(fs::exists(link)) << link << " was written through";
    }
}

// Gives GoogleTest readable test names in place of running numbers, so that a single case can be
// picked with a filter. The runner's name must keep to letters, digits and underscores, like the
// case's.
std::string caseName(const testing::TestParamInfo<BadCommandLine::ParamType> &info)
{
    // The runner comes first, so a filter on "sim_" or "emu_" takes one runner's tests:
    // unknown_option gives sim_unknown_option and emu_unknown_option. The two names stay distinct
    // because the runner is part of them.
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// Combine pairs each runner with each case, including rows meant for one runner, which the test
// turns into a check that the other refuses the option. A new row therefore runs on all the
// runners without further registration.
INSTANTIATE_TEST_SUITE_P(Runners, BadCommandLine,
                         testing::Combine(testing::ValuesIn(runners()), testing::ValuesIn(cases())), caseName);

}  // namespace
