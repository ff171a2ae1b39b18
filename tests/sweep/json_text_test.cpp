// The tools' JSON: numbers as the tools print them, the one layout, any bytes
// in a name still valid JSON, and bad JSON refused with a reason.
#include "tools/json/json_text.h"
#include "tools/json/utf8.h"

#include <gtest/gtest.h>

using zvjson::Json;

TEST(JsonText, NumbersAreWrittenAsTheirFormatPrintsThem) {
    const struct {
        const char* Format;
        double Value;
        const char* Text;
    } cases[] = {
        {"%.6g", 0.29326732, "0.293267"},
        {"%.6g", 4.0, "4"},
        {"%.6g", -2.5, "-2.5"},
        {"%.6g", 22.627417, "22.6274"},
        {"%.6g", 0.0000123456, "1.23456e-05"},
        {"%.10g", 0.7231155481234, "0.7231155481"},
        // Where a shortest-digits search of the double alone gives 29.841543389999998.
        {"%.10g", 29.841543389999998, "29.84154339"},
        {"%.6g", 0.1, "0.1"},
        // A whole number of a million or more is written in full, not as 1e+06.
        {"%.6g", 1234567.0, "1234570"},
        {"%.0f", 69666.0, "69666"},
        {"%.6g", 1.0 / 0.0, "null"},
        {"%.6g", 0.0 / 0.0, "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zvjson::Dump(zvjson::Number(c.Format, c.Value)), c.Text)
            << c.Format << " " << c.Value;
    EXPECT_EQ(zvjson::Dump(zvjson::NumberText("")), "null");
    EXPECT_EQ(zvjson::Dump(zvjson::NumberText("12x")), "null");
}

TEST(JsonText, OneLayoutWithTheItemsOfAnArrayOfObjectsALine) {
    Json value = {{"b", 1}, {"a", Json::array({1, 2})}, {"rows", Json::array()}};
    value["rows"].push_back({{"x", nullptr}, {"y", true}});
    value["rows"].push_back({{"x", "t"}, {"nested", Json::array({Json{{"z", 0}}})}});
    EXPECT_EQ(zvjson::Dump(value), "{\"b\": 1, \"a\": [1, 2], \"rows\": [\n"
                                   "  {\"x\": null, \"y\": true},\n"
                                   "  {\"x\": \"t\", \"nested\": [\n"
                                   "    {\"z\": 0}\n"
                                   "  ]}\n"
                                   "]}");
    EXPECT_EQ(zvjson::Dump(Json::object()), "{}");
    EXPECT_EQ(zvjson::Dump(Json::array()), "[]");
}

TEST(JsonText, AnyBytesBecomeAValidString) {
    const struct {
        std::string In, Out;
        bool Utf8 = false;
    } cases[] = {
        {"plain.obj", "\"plain.obj\"", true},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", true},
        {"line\nend\x01", "\"line\\nend\\u0001\"", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x87",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x87\"", true},
        // Latin-1, a stray continuation, an overlong '/', a surrogate, past
        // U+10FFFF, a sequence cut short at the end: U+FFFD in their place.
        {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
        {"\x80x", "\"\xEF\xBF\xBDx\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"ok\xE2\x82", "\"ok\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        const std::string text = zvjson::Dump(Json(c.In));
        EXPECT_EQ(text, c.Out) << c.In;
        Json back;
        std::string error;
        EXPECT_TRUE(zvjson::Parse(text, back, error)) << error;
        EXPECT_EQ(zvjson::IsValidUtf8(c.In), c.Utf8) << c.In;
    }
}

TEST(JsonText, BadJsonIsRefusedWithAReason) {
    for (const std::string& text : std::vector<std::string>{"", "{", "{\"a\": }", "[1, 2] 3", "1e999", "\"\xE9\"",
                                   std::string(300, '[') + std::string(300, ']')}) {
        Json value;
        std::string error;
        EXPECT_FALSE(zvjson::Parse(text, value, error)) << text;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(error.find("json.exception"), std::string::npos) << error;
    }
    Json value;
    std::string error;
    ASSERT_TRUE(zvjson::Parse("{\"a\": [1, 2.5, null]}", value, error)) << error;
    EXPECT_EQ(value["a"][1].get<double>(), 2.5);
}
