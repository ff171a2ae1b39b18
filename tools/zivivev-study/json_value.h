// A small JSON reader for the reports the other tools print: objects,
// arrays, strings, numbers, true, false and null.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zvstudy {

class JsonValue {
  public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind Type() const { return ValueKind; }
    bool IsNull() const { return ValueKind == Kind::Null; }
    // A member of an object, or a null value when it is missing or this is no
    // object; missing fields read as empty.
    const JsonValue& operator[](const std::string& name) const;
    const std::vector<JsonValue>& Items() const { return ArrayItems; }
    const std::map<std::string, JsonValue>& Members() const { return ObjectMembers; }
    // The number, when this is one.
    std::optional<double> Number() const;
    // The string, or "" when this is no string.
    const std::string& String() const { return Text; }
    bool Bool() const { return ValueKind == Kind::Bool && Flag; }

    // The whole of text as one value; false with a reason on bad JSON.
    static bool Parse(const std::string& text, JsonValue& value, std::string& error);

  private:
    friend class JsonParser;
    Kind ValueKind = Kind::Null;
    bool Flag = false;
    double NumberValue = 0.0;
    std::string Text;
    std::vector<JsonValue> ArrayItems;
    std::map<std::string, JsonValue> ObjectMembers;
};

} // namespace zvstudy
