// SPDX-License-Identifier: Apache-2.0
// The "pack" object of a scenario file: kept whole as the reader meets it
// (it is small: a long current trace belongs in a CSV file), then checked
// field by field into the description of the pack.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "device/scenario.h"
#include "device/strict_json.h"

namespace device::detail {

// A value of the file, whole.
struct JsonNode {
    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Object, List };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;             // a number as written, a string's value
    std::string key;              // its key in the object it is in
    std::vector<JsonNode> items;  // a list's items, or an object's values in the file's order
};

// The most values the pack object may hold (each number, string, list and
// object counts one): room for the longest steps or ramps list with the
// rest of the pack.
inline constexpr std::size_t kMaxPackValues = 40000;
// The most breakpoints of the steps or ramps a scenario file lists.
inline constexpr std::size_t kMaxListedBreakpoints = 10000;

// Builds a JsonNode from the reader's events, from the object's beginning
// to its end. Past kMaxPackValues values it keeps nothing more and says so.
class JsonTreeCollector {
public:
    JsonTreeCollector();
    void scalar(const JsonScalar &value);
    void begin(JsonNode::Kind kind);
    void key(const std::string &key) { key_ = key; }
    // Closes the innermost open value; true when that was the root.
    bool end();
    bool overflowed() const { return values_ > kMaxPackValues; }
    JsonNode take() { return std::move(root_); }

private:
    JsonNode *place(JsonNode node);

    JsonNode root_;
    std::vector<JsonNode *> open_;
    std::string key_;
    std::size_t values_ = 0;
    std::size_t skipped_ = 0;  // containers opened past the limit, still open
};

// Checks the pack object; throws std::runtime_error "pack.<field>: ...".
ScenarioPack readPack(const JsonNode &pack);

}  // namespace device::detail
