// SPDX-License-Identifier: Apache-2.0
// The strict JSON reader: what it hands on, what it refuses and how each
// refusal reads, and its limits exactly at their ends.
#include "device/strict_json.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using device::JsonScalar;

// Writes down every event as a word.
class Recorder : public device::JsonHandler {
public:
    // Holds one entry for each callback, in the order the reader makes them, so comparing the
    // whole list checks the sequence as well as the values.
    std::vector<std::string> events;

    void scalar(const JsonScalar &v) override
    {
        // A type without a case here would add no event, and the recorded list would come out one
        // entry short.
        switch (v.type) {
        case JsonScalar::Type::Null:
            events.push_back("null");
            break;
        case JsonScalar::Type::Boolean:
            events.push_back(v.boolean ? "true" : "false");
            break;
        case JsonScalar::Type::Number:
            events.push_back("number " + v.text);
            break;
        case JsonScalar::Type::String:
            events.push_back("string " + v.text);
            break;
        }
    }
    void beginObject() override { events.push_back("{"); }
    void key(const std::string &k) override { events.push_back("key " + k); }
    void endObject() override { events.push_back("}"); }
    void beginArray() override { events.push_back("["); }
    void endArray() override { events.push_back("]"); }
};

// Each call starts with a fresh recorder, so no events carry over from an earlier text. Left out,
// the limits are the reader's defaults. A refusal leaves as an exception, and the events gathered
// up to then are lost with it.
std::vector<std::string> eventsOf(const std::string &text, const device::JsonLimits &limits = {})
{
    Recorder r;
    // "root" is the name messages use for the outermost value: a repeated key there reads "root:
    // key 'a' given twice", while deeper paths start at the first key, as in "p[1].c[0]".
    device::readStrictJson(text, r, "root", limits);
    return r.events;
}

// The message a text is refused with ("" when it is taken).
std::string refusal(const std::string &text, const device::JsonLimits &limits = {})
{
    try {
        eventsOf(text, limits);
    } catch (const std::runtime_error &e) {
        // Only std::runtime_error counts as a refusal; an exception of an unrelated type passes
        // through and fails the test.
        return e.what();
    }
    return "";
}

TEST(StrictJson, HandsOnEveryPartInOrder)
{
    // Numbers are expected as text, so 0.50 keeps its last zero and 18446744073709551616, which is
    // 2^64 and one too many for 64 unsigned bits, loses no digit. The exception is -0, handed on
    // as 0.
    const std::vector<std::string> expected = {
        "{",
        "key a",
        "[",
        "number 1",
        "number -2",
        "number 0.50",
        "number -1e-3",
        "number 18446744073709551616",
        "string s\n\xc3\xa9",
        "true",
        "false",
        "null",
        "{",
        "}",
        "[",
        "]",
        "]",
        "key b",
        "number 0",
        "}",
    };
    EXPECT_EQ(eventsOf(R"( {"a": [1, -2, 0.50, -1e-3, 18446744073709551616, "s\n\u00e9", true, false, null, {}, []],)"
                       R"( "b": -0} )"),
              expected);
    // A bare scalar is a whole document too, with no object or array around it.
    EXPECT_EQ(eventsOf("\"only\""), std::vector<std::string>{"string only"});
}

TEST(StrictJson, RefusesWithOneLineNamingThePlace)
{
    // Lines and columns count from 1, and a tab is one column. An early end is placed one past the
    // last character: "[1, 2" has five, so column 6. In "{} 1e999" the surplus value is reported,
    // not its size. The NUL row passes its length, 5, because a string built from the bare literal
    // would stop at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        // The text ends where more had to come.
        {"", "invalid JSON: line 1, column 1: the file ends early: it holds no JSON value"},
        {" \n\t ", "invalid JSON: line 2, column 3: the file ends early: it holds no JSON value"},
        {R"({"passes": [)", "invalid JSON: line 1, column 13: the file ends early, inside the JSON value"},
        {"[1, 2", "invalid JSON: line 1, column 6: the file ends early, inside the JSON value"},
        {"{\"a\":\n tru", "invalid JSON: line 2, column 5: the file ends early, inside the JSON value"},
        {R"(["abc)", "invalid JSON: line 1, column 6: the file ends early, inside the JSON value"},
        {R"([1.)", "invalid JSON: line 1, column 4: the file ends early, inside the JSON value"},
        {R"(["\u00)", "invalid JSON: line 1, column 7: the file ends early, inside the JSON value"},
        // More after the value: named where it starts.
        {"{} x", "invalid JSON: line 1, column 4: more after the end of the JSON value"},
        {"{}\n  123", "invalid JSON: line 2, column 3: more after the end of the JSON value"},
        {R"("a" "b")", "invalid JSON: line 1, column 5: more after the end of the JSON value"},
        {"1 2", "invalid JSON: line 1, column 3: more after the end of the JSON value"},
        {"[[]]]", "invalid JSON: line 1, column 5: more after the end of the JSON value"},
        {"{} 1e999", "invalid JSON: line 1, column 4: more after the end of the JSON value"},
        {"{} {", "invalid JSON: line 1, column 4: more after the end of the JSON value"},
        // Numbers no double holds: named where they start.
        {"[1,\n  -1e999]", "line 2, column 3: the number -1e999 is too large"},
        // Keys given twice, by the path of their object.
        {R"({"a": 1, "a": 2})", "root: key 'a' given twice"},
        {R"({"p": [{}, {"c": [{"k": 1, "k": 2}]}]})", "p[1].c[0]: key 'k' given twice"},
        {R"({"\u001b[2J": {"x": 1, "x": 2}})", "\\u001b[2J: key 'x' given twice"},
        // A NUL byte, which the library would take for the end.
        {std::string("{}\0 {", 5), "invalid JSON: line 1, column 3: a NUL byte"},
        // Anything else is the library's own words, made printable.
        {R"({"a" 1})", "invalid JSON: parse error at line 1, column 6: syntax error while parsing object separator - "
                       "unexpected number literal; expected ':'"},
    };
    for (const auto &[text, message] : cases) {
        // All rows share one assertion, so the trace is what tells which input failed.
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal(text), message);
    }
}

TEST(StrictJson, EchoesNothingThatActsOnATerminal)
{
    // In turn: a raw escape byte inside a string, a byte that is never valid UTF-8, a DEL after an
    // unfinished word, and the control character U+009B as two UTF-8 bytes.
    for (std::string text : {std::string("[\"\x1b[31m\"]"), std::string("[\"\xff\"]"), std::string("[tru\x7f]"),
                             std::string("[\xc2\x9b]")}) {
        std::string message = refusal(text);
        SCOPED_TRACE(message);
        // Also fails on an empty message, which the loop below would pass without checking
        // anything.
        EXPECT_EQ(message.rfind("invalid JSON: parse error", 0), 0U);
        for (char c : message) {
            auto byte = static_cast<unsigned char>(c);
            // Newline lies outside this range as well, so the message must stay on one line. The
            // cast prints an offending byte as a number instead of sending it raw to the terminal.
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << int(byte);
        }
    }
}

TEST(StrictJson, DepthLimitHoldsExactlyAtItsEnd)
{
    // 1000 bytes is far more than these texts need, so only the depth of 4 can refuse them.
    const device::JsonLimits limits{1000, 4};
    EXPECT_EQ(refusal("[[[[]]]]", limits), "");
    // Objects and arrays count towards the same depth: [ { [ { makes exactly four.
    EXPECT_EQ(refusal(R"([{"a": [{}]}])", limits), "");
    EXPECT_EQ(refusal("[[[[[]]]]]", limits), "line 1, column 5: nested more than 4 levels deep");
    EXPECT_EQ(refusal("[\n [{\"]\": [ {\"[\":[] }]}]]", limits), "line 2, column 11: nested more than 4 levels deep");
    // Refused at the bracket too many: what comes after it is not read.
    EXPECT_EQ(refusal("[[[[[ this is never read", limits), "line 1, column 5: nested more than 4 levels deep");
    // The default: 64 levels.
    EXPECT_EQ(refusal(std::string(64, '[') + std::string(64, ']')), "");
    EXPECT_EQ(refusal(std::string(65, '[') + std::string(65, ']')),
              "line 1, column 65: nested more than 64 levels deep");
}

TEST(StrictJson, SizeLimitHoldsExactlyAtItsEnd)
{
    // Three characters and six spaces make 9 bytes, so blanks after the value count towards the
    // size; the next text has one more.
    EXPECT_EQ(refusal("[1]      ", device::JsonLimits{9, 64}), "");
    EXPECT_EQ(refusal("[1]       ", device::JsonLimits{9, 64}), "the file is larger than 9 bytes");
    const std::size_t limit = device::JsonLimits{}.maxBytes;
    EXPECT_EQ(limit, std::size_t{16} << 20);
    // Padding with blanks reaches the limit exactly, the 3 being the length of "[1]", without
    // adding depth or values.
    std::string text = "[1]" + std::string(limit - 3, ' ');
    EXPECT_EQ(refusal(text), "");
    EXPECT_EQ(refusal(text + " "), "the file is larger than 16 MiB");
}

}  // namespace
