// File names in the tools' JSON: any bytes in, valid JSON out.
#include "tools/json/json_string.h"

#include <gtest/gtest.h>

TEST(JsonString, AnyBytesBecomeAValidString) {
    const struct {
        std::string In, Out;
    } cases[] = {
        {"plain.obj", "\"plain.obj\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nend\x01", "\"line\\u000aend\\u0001\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x87",
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\x87\""},
        // Latin-1, a stray continuation, an overlong '/', a surrogate, past
        // U+10FFFF, a sequence cut short at the end.
        {"caf\xE9", "\"caf\\ufffd\""},
        {"\x80x", "\"\\ufffdx\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"ok\xE2\x82", "\"ok\\ufffd\\ufffd\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zvjson::JsonString(c.In), c.Out) << c.In;
        EXPECT_EQ(zvjson::IsValidUtf8(c.In), c.Out.find("ufffd") == std::string::npos) << c.In;
    }
}
