// SPDX-License-Identifier: Apache-2.0
#include "device/strict_json.h"

#include <cctype>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/message_text.h"

namespace device {

namespace {

using Json = nlohmann::json;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isSpace(text[pos])) {
        pos++;
    }
    return pos;
}

// Walks the object or array that opens at text[pos], outside its strings.
// visit(depth) is told of each opening bracket with the depth it opens (1
// for the first); returning true stops the walk there. Returns where the
// walk stopped: past the closing bracket, or at the bracket visit chose.
template <class Visit> std::size_t walkContainer(std::string_view text, std::size_t pos, Visit visit)
{
    std::size_t depth = 0;
    bool inString = false;
    for (; pos < text.size(); pos++) {
        char c = text[pos];
        if (inString) {
            if (c == '\\') {
                pos++;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (visit(++depth)) {
                return pos;
            }
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return pos + 1;
        }
    }
    return pos;
}

// Where the first bracket of text nested deeper than maxDepth opens.
std::size_t tooDeepAt(std::string_view text, std::size_t maxDepth)
{
    return walkContainer(text, skipSpace(text, 0), [maxDepth](std::size_t depth) { return depth > maxDepth; });
}

// Where what follows the first value of text starts (the library has read
// that value whole).
std::size_t afterValue(std::string_view text)
{
    std::size_t pos = skipSpace(text, 0);
    if (pos == text.size()) {
        return pos;
    }
    if (text[pos] == '{' || text[pos] == '[') {
        pos = walkContainer(text, pos, [](std::size_t) { return false; });
    } else if (text[pos] == '"') {
        for (pos++; pos < text.size() && text[pos] != '"'; pos++) {
            pos += text[pos] == '\\' ? 1 : 0;
        }
        pos++;
    } else {
        // A number or a literal: letters, digits, signs and the point.
        auto part = [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        };
        while (pos < text.size() && part(text[pos])) {
            pos++;
        }
    }
    return skipSpace(text, pos);
}

std::string sizeText(std::size_t bytes)
{
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

// The library's error numbers (json.exception.out_of_range.406: a number
// no double holds).
constexpr int kNumberOverflow = 406;

class Reader final : public nlohmann::json_sax<Json> {
public:
    Reader(std::string_view text, JsonHandler &handler, const std::string &root, const JsonLimits &limits)
        : text_(text),
          handler_(handler),
          root_(root),
          limits_(limits)
    {
    }

    bool null() override { return scalar({JsonScalar::Type::Null, false, {}}); }
    bool boolean(bool v) override { return scalar({JsonScalar::Type::Boolean, v, {}}); }
    bool number_integer(number_integer_t v) override
    {
        return scalar({JsonScalar::Type::Number, false, std::to_string(v)});
    }
    bool number_unsigned(number_unsigned_t v) override
    {
        return scalar({JsonScalar::Type::Number, false, std::to_string(v)});
    }
    bool number_float(number_float_t, const string_t &text) override
    {
        return scalar({JsonScalar::Type::Number, false, text});
    }
    bool string(string_t &v) override { return scalar({JsonScalar::Type::String, false, std::move(v)}); }
    bool binary(binary_t &) override { return false; }  // not in JSON text

    bool start_object(std::size_t) override
    {
        if (!open(false)) {
            return false;
        }
        handler_.beginObject();
        return true;
    }
    bool key(string_t &k) override
    {
        Level &obj = levels_.back();
        if (!obj.keys.insert(k).second) {
            error_ = where() + ": key '" + printable(k, kEchoBytes) + "' given twice";
            return false;
        }
        obj.key = k;
        handler_.key(k);
        return true;
    }
    bool end_object() override
    {
        close();
        handler_.endObject();
        return true;
    }
    bool start_array(std::size_t) override
    {
        if (!open(true)) {
            return false;
        }
        handler_.beginArray();
        return true;
    }
    bool end_array() override
    {
        close();
        handler_.endArray();
        return true;
    }

    bool parse_error(std::size_t position, const std::string &token, const Json::exception &e) override
    {
        if (rootDone_) {
            error_ =
                "invalid JSON: " + lineAndColumn(text_, afterValue(text_)) + ": more after the end of the JSON value";
        } else if (e.id == kNumberOverflow) {
            // The position is past the number; name where it starts.
            std::size_t start = text_.rfind(token, position);
            error_ = lineAndColumn(text_, start == std::string_view::npos ? position : start) + ": the number " +
                     printable(token, kEchoBytes) + " is too large";
        } else if (position > text_.size()) {
            // The library read past the last character: the text stopped
            // where more had to come.
            bool empty = skipSpace(text_, 0) == text_.size();
            error_ = "invalid JSON: " + lineAndColumn(text_, text_.size()) + ": the file ends early" +
                     (empty ? ": it holds no JSON value" : ", inside the JSON value");
        } else {
            std::string what = e.what();
            auto at = what.find("parse error");
            error_ = "invalid JSON: " + printable(at == std::string::npos ? what : what.substr(at));
        }
        return false;
    }

    const std::optional<std::string> &error() const { return error_; }

private:
    struct Level {
        bool array;
        std::size_t count = 0;  // elements so far (arrays)
        std::string key;        // the current key (objects)
        std::unordered_set<std::string> keys;
    };

    // A value starts: in an array it is the next element.
    void value()
    {
        if (!levels_.empty() && levels_.back().array) {
            levels_.back().count++;
        }
    }
    bool scalar(const JsonScalar &v)
    {
        value();
        handler_.scalar(v);
        rootDone_ = levels_.empty();
        return true;
    }
    bool open(bool array)
    {
        if (levels_.size() >= limits_.maxDepth) {
            error_ = lineAndColumn(text_, tooDeepAt(text_, limits_.maxDepth)) + ": nested more than " +
                     std::to_string(limits_.maxDepth) + " levels deep";
            return false;
        }
        value();
        levels_.push_back(Level{array, 0, {}, {}});
        return true;
    }
    void close()
    {
        levels_.pop_back();
        rootDone_ = levels_.empty();
    }
    // The path of the innermost object, as messages name it.
    std::string where() const
    {
        std::string path;
        for (std::size_t i = 0; i + 1 < levels_.size(); i++) {
            const Level &l = levels_[i];
            if (l.array) {
                path += "[" + std::to_string(l.count - 1) + "]";
            } else {
                path += (path.empty() ? "" : ".") + printable(l.key, kEchoBytes);
            }
        }
        return path.empty() ? root_ : path;
    }

    std::string_view text_;
    JsonHandler &handler_;
    const std::string &root_;
    const JsonLimits &limits_;
    std::vector<Level> levels_;
    bool rootDone_ = false;
    std::optional<std::string> error_;
};

}  // namespace

std::string lineAndColumn(std::string_view text, std::size_t offset)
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

void readStrictJson(std::string_view text, JsonHandler &handler, const std::string &root, const JsonLimits &limits)
{
    if (text.size() > limits.maxBytes) {
        throw std::runtime_error("the file is larger than " + sizeText(limits.maxBytes));
    }
    // The library takes a NUL byte for the end of the text and would ignore
    // whatever follows it.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        throw std::runtime_error("invalid JSON: " + lineAndColumn(text, nul) + ": a NUL byte");
    }
    Reader reader(text, handler, root, limits);
    Json::sax_parse(text.begin(), text.end(), &reader);
    if (reader.error()) {
        throw std::runtime_error(*reader.error());
    }
}

}  // namespace device
