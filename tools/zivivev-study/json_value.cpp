/*
 * Parses JSON text by recursive descent into a tree of JsonValue and offers lookups on it.
 * JsonValue::Parse clears the target and runs a JsonParser, whose Document reads one value and
 * then insists on the end of the text. The reading methods share the position At, move it forward
 * past what they accept, and return false through Fail at the first problem. After a failure the
 * target may hold a partly filled tree, so it is of use only when Parse returned true.
 */
#include "tools/zivivev-study/json_value.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zvstudy {

namespace {
// One shared object for every lookup that misses, so the reference handed out stays valid.
const JsonValue NullValue;
}

// A missing name is not an error, and a value that is no object has no members to find. So
// v["a"]["b"] can be written without checks: when "a" is missing, both steps give NullValue.
const JsonValue& JsonValue::operator[](const std::string& name) const {
    const auto it = ObjectMembers.find(name);
    return it == ObjectMembers.end() ? NullValue : it->second;
}

// Keeps a real 0 apart from a value that is no number; the string "5" is not converted.
std::optional<double> JsonValue::Number() const {
    if (ValueKind != Kind::Number) return std::nullopt;
    return NumberValue;
}

// Keeps a reference to the text, which must outlive the parser; Parse uses it within a single
// statement.
class JsonParser {
  public:
    explicit JsonParser(const std::string& text) : Text(text) {}

    bool Document(JsonValue& value, std::string& error) {
        if (!Value(value, 0)) {
            error = Error.empty() ? "bad JSON" : Error;
            return false;
        }
        // Space after the value is fine, anything else is not: "1 2" fails with text after the
        // value at byte 2.
        Space();
        if (At != Text.size()) {
            error = "bad JSON: text after the value at byte " + std::to_string(At);
            return false;
        }
        return true;
    }

  private:
    const std::string& Text;
    // Never beyond Text.size(), which the Text.compare calls rely on, as compare throws for a
    // start past the end.
    size_t At = 0;
    std::string Error;

    // Returns false so that callers can return it directly, and keeps the first message, the one
    // closest to the cause.
    bool Fail(const char* what) {
        if (Error.empty()) Error = std::string("bad JSON: ") + what + " at byte " + std::to_string(At);
        return false;
    }
    void Space() {
        while (At < Text.size() && std::strchr(" \t\r\n", Text[At])) ++At;
    }
    // Checks only the word's own letters: in "truex" the x is left for the caller, which finds no
    // comma, bracket or end there.
    bool Word(const char* word) {
        const size_t n = std::strlen(word);
        if (Text.compare(At, n, word) != 0) return Fail("unknown word");
        At += n;
        return true;
    }
    // Splits the code into groups of six bits behind a lead byte: 0x20AC becomes E2 82 AC.
    static void Utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    // Reads four hex digits, high one first, and leaves At behind them.
    bool Hex4(unsigned& code) {
        if (At + 4 > Text.size()) return Fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = Text[At++];
            code <<= 4;
            if (c >= '0' && c <= '9') code |= c - '0';
            else if (c >= 'a' && c <= 'f') code |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') code |= c - 'A' + 10;
            else return Fail("bad \\u escape");
        }
        return true;
    }
    bool String(std::string& out) {
        // Callers must have seen the quote at At already.
        ++At; // the opening quote
        while (true) {
            if (At >= Text.size()) return Fail("unterminated string");
            const char c = Text[At++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                // Bytes outside escapes are copied as they are, so UTF-8 text passes through
                // unchanged.
                out += c;
                continue;
            }
            if (At >= Text.size()) return Fail("unterminated string");
            const char e = Text[At++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned code = 0;
                if (!Hex4(code)) return false;
                if (code >= 0xD800 && code < 0xDC00 && Text.compare(At, 2, "\\u") == 0) {
                    At += 2;
                    unsigned low = 0;
                    if (!Hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return Fail("bad surrogate pair");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8(out, code);
                break;
            }
            default: return Fail("bad escape");
            }
        }
    }
    bool Value(JsonValue& value, int depth) {
        // Bounds the recursion, so deeply nested input ends in an error and not in an exhausted
        // stack. The outermost value has depth 0; one inside 65 arrays is refused.
        if (depth > 64) return Fail("nesting too deep");
        Space();
        if (At >= Text.size()) return Fail("missing value");
        const char c = Text[At];
        if (c == '{') {
            value.ValueKind = JsonValue::Kind::Object;
            ++At;
            Space();
            // The empty object is accepted only here. After a comma the loop demands a name, so
            // {"a":1,} fails.
            if (At < Text.size() && Text[At] == '}') return ++At, true;
            while (true) {
                Space();
                if (At >= Text.size() || Text[At] != '"') return Fail("expected a name");
                std::string name;
                if (!String(name)) return false;
                Space();
                if (At >= Text.size() || Text[At] != ':') return Fail("expected ':'");
                ++At;
                JsonValue member;
                if (!Value(member, depth + 1)) return false;
                // When a name is repeated, the last value wins.
                value.ObjectMembers[name] = std::move(member);
                Space();
                if (At < Text.size() && Text[At] == ',') { ++At; continue; }
                if (At < Text.size() && Text[At] == '}') return ++At, true;
                return Fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            value.ValueKind = JsonValue::Kind::Array;
            ++At;
            Space();
            if (At < Text.size() && Text[At] == ']') return ++At, true;
            while (true) {
                JsonValue item;
                // After a comma an item must follow: in "[1,]" the bracket is read as a value and
                // fails as a bad number.
                if (!Value(item, depth + 1)) return false;
                value.ArrayItems.push_back(std::move(item));
                Space();
                if (At < Text.size() && Text[At] == ',') { ++At; continue; }
                if (At < Text.size() && Text[At] == ']') return ++At, true;
                return Fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            value.ValueKind = JsonValue::Kind::String;
            return String(value.Text);
        }
        if (c == 't') {
            value.ValueKind = JsonValue::Kind::Bool;
            value.Flag = true;
            return Word("true");
        }
        if (c == 'f') {
            value.ValueKind = JsonValue::Kind::Bool;
            return Word("false");
        }
        // The value is still as it was made, which stands for null.
        if (c == 'n') return Word("null");
        const char* begin = Text.data() + At;
        const char* end = Text.data() + Text.size();
        double number = 0;
        const auto [ptr, ec] = std::from_chars(begin, end, number);
        // from_chars also accepts "inf" and "nan", which JSON lacks, hence the finite test; 1e999
        // is out of range and reported through ec.
        if (ec != std::errc() || ptr == begin || !std::isfinite(number)) return Fail("bad number");
        value.ValueKind = JsonValue::Kind::Number;
        value.NumberValue = number;
        At += static_cast<size_t>(ptr - begin);
        return true;
    }
};

bool JsonValue::Parse(const std::string& text, JsonValue& value, std::string& error) {
    // A reused value would otherwise keep members and items from before.
    value = JsonValue();
    return JsonParser(text).Document(value, error);
}

} // namespace zvstudy
