/*
 * Checks the text layer: conversion between UTF-8 and UTF-16, formatting, and the bounded string
 * functions. The tests concentrate on counts, since the conversions include the terminator when
 * given a length of -1, while the formatter's result leaves it out. Buffers are often filled with
 * a marker first, so that a failing call can be shown to leave the rest alone.
 */
#include "platform/win32/win32.h"
#include "platform/win32/win32_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

TEST(Win32Text, NarrowToWideWithTerminator) {
    // "hé€😀": 1, 2, 3 and 4-byte sequences; the last needs a surrogate pair.
    const char* text = "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // One unit each for the first three characters, two for the surrogate pair and one for the
    // terminator make 6.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 6);
    WCHAR out[6];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, out, 6), 6);
    EXPECT_EQ(std::u16string(out), u"h\u00E9\u20AC\U0001F600");
    // An explicit count does not include a terminator.
    WCHAR two[2] = {u'x', u'x'};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab", 2, two, 2), 2);
    EXPECT_EQ(two[1], u'b');
}

TEST(Win32Text, TooSmallAndBadArguments) {
    WCHAR out[4] = {u'z', u'z', u'z', u'z'};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(out[0], u'z'); // nothing written past or into a buffer too small
    // A source length of zero is an error, not an empty conversion.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, out, 4), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, out, 4), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xFF", -1, out, 4), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    // Without the flag a bad byte becomes U+FFFD, and a truncated sequence too.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xFF\xE2\x82", -1, out, 4), 4);
    EXPECT_EQ(out[1], u'\uFFFD');
    EXPECT_EQ(out[2], u'\uFFFD');
}

TEST(Win32Text, WideToNarrow) {
    const WCHAR* text = u"x\u00E9\U0001F600";
    // The bytes are 1 for x, 2 for U+00E9, 4 for the surrogate pair and 1 for the terminator, 8 in
    // all.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr), 8);
    char out[8];
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 8, nullptr, nullptr), 8);
    EXPECT_STREQ(out, "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, out, 7, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // A lone surrogate is replaced, and CP_UTF8 refuses default-character arguments.
    const WCHAR lone[] = {0xD800, u'a', 0};
    // U+FFFD takes three bytes, so with 'a' and the terminator the count is 5.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, out, 8, nullptr, nullptr), 5);
    EXPECT_STREQ(out, "\xEF\xBF\xBD" "a");
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(win32host::Narrow(win32host::Widen("caf\xC3\xA9")), "caf\xC3\xA9");
}

TEST(Win32Format, Conversions) {
    WCHAR buf[64];
    struct Case {
        // A plain function pointer: the lambdas capture nothing and so convert to it, which lets
        // each case pass its own argument types.
        int (*format)(WCHAR*);
        std::u16string expected;
    };
    const Case cases[] = {
        {[](WCHAR* b) { return swprintf_s(b, 64, u"%s\\%s", u"dir", u"name.x"); }, u"dir\\name.x"},
        {[](WCHAR* b) { return swprintf_s(b, 64, u"%hs|%S", "narrow", "also"); }, u"narrow|also"},
        {[](WCHAR* b) { return swprintf_s(b, 64, u"%d %u %x %X", -42, 4000000000u, 0xbeefu, 0xbeefu); },
         u"-42 4000000000 beef BEEF"},
        {[](WCHAR* b) { return swprintf_s(b, 64, u"%c%c 100%%", u'o', u'k'); }, u"ok 100%"},
        {[](WCHAR* b) { return swprintf_s(b, 64, u"[%5d][%-4d][%03d][%.2s]", 7, 8, -9, u"abc"); },
         u"[    7][8   ][-09][ab]"},
        {[](WCHAR* b) { return swprintf_s(b, 64, u"%s", static_cast<const WCHAR*>(nullptr)); }, u"(null)"},
    };
    for (const Case& c : cases) {
        // The result counts the characters written, without the terminator.
        EXPECT_EQ(c.format(buf), int(c.expected.size()));
        EXPECT_EQ(std::u16string(buf), c.expected);
    }
}

TEST(Win32Format, DoesNotFit) {
    // The result with its terminator must fit: 5 characters need 6 units.
    WCHAR buf[8];
    for (auto& c : buf)
        c = u'#';
    EXPECT_EQ(swprintf_s(buf, 6, u"%s", u"abcde"), 5);
    EXPECT_EQ(std::u16string(buf), u"abcde");
    for (auto& c : buf)
        c = u'#';
    // Five units have no room for the terminator. The call fails and leaves an empty string, not a
    // cut one.
    EXPECT_EQ(swprintf_s(buf, 5, u"%s", u"abcde"), -1);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[5], u'#'); // nothing beyond the given count is touched
    EXPECT_EQ(buf[4], u'#');
    EXPECT_EQ(swprintf_s(buf, 3, u"%d", 12345), -1);
    EXPECT_EQ(buf[0], 0);
    // An unknown conversion fails as a whole instead of being copied through.
    EXPECT_EQ(swprintf_s(buf, 8, u"bad %q"), -1);
    EXPECT_EQ(swprintf_s(nullptr, 8, u"x"), -1);
}

TEST(Win32Strings, CopyCompareLength) {
    WCHAR buf[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_EQ(wcscpy_s(buf, 4, u"abc"), 0);
    EXPECT_EQ(std::u16string(buf), u"abc");
    // "abc" needs four units, so a size of 3 is refused and the destination is emptied.
    EXPECT_EQ(wcscpy_s(buf, 3, u"abc"), ERANGE);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[3], 0); // from the earlier copy: untouched
    EXPECT_EQ(wcscpy_s(buf, 4, nullptr), EINVAL);
    EXPECT_EQ(wcslen16(u"hello"), 5u);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrcmpW(u"WindowClass", u"WindowClass"), 0);
    EXPECT_LT(lstrcmpW(u"abc", u"abd"), 0);
    EXPECT_GT(lstrcmpW(u"abcd", u"abc"), 0);
    EXPECT_EQ(_stricmp("XInput1_3.DLL", "xinput1_3.dll"), 0);
    // Plain byte order would put 'a' (97) after 'A' (65); with case ignored, c before d decides.
    EXPECT_LT(_stricmp("abc", "ABD"), 0);
    EXPECT_GT(_stricmp("b", "A"), 0);
}
