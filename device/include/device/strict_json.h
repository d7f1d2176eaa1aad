// SPDX-License-Identifier: Apache-2.0
// Strict reading of JSON text, on the JSON library's public SAX interface.
//
// Besides what JSON itself forbids, the reader refuses a text larger than
// its size limit, values nested deeper than its depth limit, a key given
// twice in one object, a NUL byte and anything after the value. Each
// refusal is one line: "invalid JSON: line L, column C: ..." for what is
// not JSON, "line L, column C: ..." for a number no double holds or for
// nesting too deep, "<where>: key 'K' given twice" for a repeated key,
// with every value echoed made printable.
//
// The reader builds no document: it hands what it reads to a handler as
// events, in document order, so that the handler keeps only what it needs
// and memory stays within a small multiple of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace device {

struct JsonLimits {
    std::size_t maxBytes = std::size_t{16} << 20;  // 16 MiB
    std::size_t maxDepth = 64;                     // objects and arrays inside each other
};

// A value without parts.
struct JsonScalar {
    enum class Type : std::uint8_t { Null, Boolean, Number, String };
    Type type = Type::Null;
    bool boolean = false;
    // A number as written (an integer in its plain decimal form), or a
    // string's value with its escapes resolved.
    std::string text;
};

// What the reader hands on. A value is a scalar, or an object (its keys,
// each followed by its value, then its end) or an array (its values, then
// its end).
class JsonHandler {
public:
    virtual ~JsonHandler() = default;
    virtual void scalar(const JsonScalar &value) = 0;
    virtual void beginObject() = 0;
    virtual void key(const std::string &key) = 0;
    virtual void endObject() = 0;
    virtual void beginArray() = 0;
    virtual void endArray() = 0;
};

// Reads text, handing its parts to handler; throws std::runtime_error with
// the one-line message of the first refusal (after the events before it).
// root names the top-level object in messages on keys ("root: key 'x' given
// twice"); a key inside is named by its path ("passes[2].cells").
void readStrictJson(std::string_view text, JsonHandler &handler, const std::string &root,
                    const JsonLimits &limits = {});

// "line L, column C" of a byte offset in text, both counted from 1.
std::string lineAndColumn(std::string_view text, std::size_t offset);

}  // namespace device
