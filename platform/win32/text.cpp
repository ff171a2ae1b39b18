// Code-page conversion, wide string helpers and wide formatting.
#include "platform/win32/win32.h"
#include "platform/win32/win32_host.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// Converts between UTF-8 and UTF-16 and formats wide text. DecodeAll and EncodeAll work one code
// point at a time, put a replacement character where the input is malformed and set a flag; Widen
// and Narrow ignore the flag, while the Win32 calls can report it. swprintf_s parses its format,
// builds each conversion as a string and sends it through a Sink, which stores what fits and
// remembers overflow.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence starting at s[i]; advances i. Sets bad on a
// malformed sequence (which yields U+FFFD and consumes one byte).
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i, bool& bad) {
    // The caller guarantees i < n; this read is not checked.
    unsigned char c = s[i];
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = 0;
    char32_t cp = 0;
    // The smallest value that needs this many bytes; a smaller result means an overlong encoding.
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        // E2 82 AC: the lead byte gives 2, adding 82 gives 0x82, adding AC gives 0x20AC, the euro
        // sign.
        extra = 2;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        // A continuation byte with no lead before it, or a byte of F8 and above, which starts no
        // sequence.
        bad = true;
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        // A sequence cut short (by the end or a non-continuation byte) gives
        // one replacement for the bytes it had.
        if (i + k >= n || (s[i + k] & 0xC0) != 0x80) {
            bad = true;
            // Stops at the byte that broke the sequence, so that it is decoded on its own: E2 82
            // 41 gives one replacement and then "A".
            i += k;
            return kReplacement;
        }
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and encoded surrogates. Only the lead
    // byte is consumed, so its continuation bytes each give a replacement too: C0 80 yields two.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        bad = true;
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return cp;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        // U+1F600 becomes 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give
        // DE00.
        cp -= 0x10000;
        out.push_back(char16_t(0xD800 + (cp >> 10)));
        out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(char16_t(cp));
    }
}

// Each limit is the first value that needs one byte more. U+20AC falls in the three-byte range and
// gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::u16string DecodeAll(const char* s, size_t n, bool& bad) {
    std::u16string out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(n);
    size_t i = 0;
    auto* u = reinterpret_cast<const unsigned char*>(s);
    while (i < n)
        AppendUtf16(out, DecodeUtf8(u, n, i, bad));
    return out;
}

std::string EncodeAll(const char16_t* s, size_t n, bool& bad) {
    std::string out;
    // Only a starting size: a single unit can take up to three bytes, as the euro sign does.
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of i skips the
            // low half just used.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner, including a high one at the very end of the input.
            bad = true;
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Both code pages are converted as UTF-8.
bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_UTF8; }

} // namespace

namespace win32host {

std::u16string Widen(const std::string& utf8) {
    bool bad = false;
    return DecodeAll(utf8.data(), utf8.size(), bad);
}

std::string Narrow(const std::u16string& utf16) {
    bool bad = false;
    return EncodeAll(utf16.data(), utf16.size(), bad);
}

} // namespace win32host

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                        LPWSTR wide, int wideCount) {
    // -1 is the only negative count accepted, and a count of 0 is an error rather than empty text.
    if (!KnownCodePage(codePage) || !multiByte || multiByteCount == 0 || multiByteCount < -1 ||
        wideCount < 0 || (wideCount > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A count of -1 means the text is zero-ended and the terminator is converted too.
    size_t n = multiByteCount == -1 ? std::strlen(multiByte) + 1 : size_t(multiByteCount);
    bool bad = false;
    std::u16string out = DecodeAll(multiByte, n, bad);
    // Without the flag, malformed input still succeeds and carries replacement characters.
    if (bad && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // A size query: returns the units needed and writes nothing.
    if (wideCount == 0)
        return int(out.size());
    // The output is all or nothing, so a short buffer is left untouched. With an explicit count no
    // terminator is added unless the input contains one.
    if (out.size() > size_t(wideCount)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(wide, out.data(), out.size() * sizeof(WCHAR));
    return int(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    // CP_UTF8 refuses both default-character arguments, while CP_ACP accepts them.
    if (!KnownCodePage(codePage) || !wide || wideCount == 0 || wideCount < -1 ||
        multiByteCount < 0 || (multiByteCount > 0 && !multiByte) ||
        (codePage == CP_UTF8 && (defaultChar || usedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = wideCount == -1 ? wcslen16(wide) + 1 : size_t(wideCount);
    bool bad = false;
    std::string out = EncodeAll(wide, n, bad);
    // Set before the size checks, so a size query reports it as well.
    if (usedDefaultChar)
        *usedDefaultChar = bad ? TRUE : FALSE;
    if (multiByteCount == 0)
        return int(out.size());
    if (out.size() > size_t(multiByteCount)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(multiByte, out.data(), out.size());
    return int(out.size());
}

size_t wcslen16(const WCHAR* s) {
    if (!s)
        return 0;
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

int lstrlenW(LPCWSTR s) { return int(wcslen16(s)); }

// Compares UTF-16 unit values, not the order of a language. Null equals null and sorts before any
// string.
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

// Folds only ASCII letters. Going through unsigned char keeps bytes from 0x80 up positive, so they
// sort after ASCII. Neither pointer may be null.
int _stricmp(const char* a, const char* b) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : int(c); };
    for (;; ++a, ++b) {
        int ca = lower(static_cast<unsigned char>(*a));
        int cb = lower(static_cast<unsigned char>(*b));
        // Stops at the first difference or at a shared end, where the result is 0.
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

// When dest is usable, each failure leaves it an empty string, so it is terminated either way.
int wcscpy_s(WCHAR* dest, size_t count, const WCHAR* src) {
    if (!dest || count == 0)
        return EINVAL;
    if (!src) {
        dest[0] = 0;
        return EINVAL;
    }
    size_t n = wcslen16(src);
    // "abc" needs a count of at least 4; text that does not fit is refused, not cut.
    if (n + 1 > count) {
        dest[0] = 0;
        return ERANGE;
    }
    std::memcpy(dest, src, (n + 1) * sizeof(WCHAR));
    return 0;
}

namespace {

// Output into a fixed buffer that remembers whether anything was cut off.
struct Sink {
    WCHAR* buffer;
    size_t count; // capacity including the terminator
    size_t length = 0;
    bool overflow = false;
    void Put(char16_t c) {
        // The last slot is kept for the terminator: with a count of 4, three characters are stored
        // and a fourth sets overflow. The count must be at least 1.
        if (length + 1 < count)
            buffer[length++] = c;
        else
            overflow = true;
    }
    // The width is a minimum: longer text is not cut. Padding on the right is a space whatever pad
    // says, since zeros after a number would change its value.
    void PutN(const std::u16string& s, size_t width, bool left, char16_t pad) {
        size_t fill = s.size() < width ? width - s.size() : 0;
        if (!left)
            for (size_t i = 0; i < fill; ++i)
                Put(pad);
        for (char16_t c : s)
            Put(c);
        if (left)
            for (size_t i = 0; i < fill; ++i)
                Put(u' ');
    }
};

std::u16string Digits(unsigned long long v, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::u16string s;
    // The loop runs at least once, so that zero gives "0". Digits come out lowest first and are
    // therefore inserted at the front.
    do {
        s.insert(s.begin(), char16_t(set[v % base]));
        v /= base;
    } while (v);
    return s;
}

} // namespace

// Returns the length without the terminator. On failure the result is -1 and, if there is a buffer
// at all, an empty string.
int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
    if (!buffer || count == 0)
        return -1;
    if (!format) {
        buffer[0] = 0;
        return -1;
    }
    Sink out{buffer, count};
    va_list args;
    va_start(args, format);
    bool invalid = false;
    for (const WCHAR* p = format; *p && !invalid; ++p) {
        if (*p != u'%') {
            out.Put(*p);
            continue;
        }
        ++p;
        bool left = false, zero = false, plus = false, space = false;
        // Flags may come in any order and may repeat. A leading 0 is taken here as a flag, so
        // "%05d" has the width 5.
        for (;; ++p) {
            if (*p == u'-')
                left = true;
            else if (*p == u'0')
                zero = true;
            else if (*p == u'+')
                plus = true;
            else if (*p == u' ')
                space = true;
            else
                break;
        }
        size_t width = 0;
        if (*p == u'*') {
            int w = va_arg(args, int);
            // A negative width from an argument means left-aligned with its absolute value.
            if (w < 0) {
                left = true;
                w = -w;
            }
            width = size_t(w);
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9')
                width = width * 10 + (*p++ - u'0');
        }
        // -1 means that no precision was given; a lone "." means 0.
        long precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                // A negative precision from an argument acts as if none were given, since the
                // tests below compare with 0.
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9')
                    precision = precision * 10 + (*p++ - u'0');
            }
        }
        // Length: h (narrow string / short), l (wide string / 32-bit long as on
        // Windows), ll and I64 (64-bit), z (size_t).
        enum { None, Short, Long, LongLong, Size } length = None;
        if (*p == u'h') {
            length = Short;
            ++p;
        } else if (*p == u'l') {
            ++p;
            if (*p == u'l') {
                length = LongLong;
                ++p;
            } else {
                length = Long;
            }
        } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
            // The test reads p[1] and p[2] one after the other and stops at the first mismatch, so
            // it does not read past the terminator.
            length = LongLong;
            p += 3;
        } else if (*p == u'z') {
            length = Size;
            ++p;
        }
        char16_t conv = *p;
        // "-" overrides "0".
        char16_t pad = (zero && !left) ? u'0' : u' ';
        switch (conv) {
        case u'%':
            out.Put(u'%');
            break;
        case u'c': {
            int c = va_arg(args, int);
            char16_t ch = length == Short ? char16_t(static_cast<unsigned char>(c)) : char16_t(c);
            out.PutN(std::u16string(1, ch), width, left, u' ');
            break;
        }
        case u's':
        case u'S': {
            // A plain %s takes a wide string and %hs a narrow one; %S takes a narrow one unless l
            // is given.
            bool narrow = (conv == u's') ? (length == Short) : (length != Long);
            std::u16string s;
            if (narrow) {
                const char* a = va_arg(args, const char*);
                s = win32host::Widen(a ? a : "(null)");
            } else {
                const WCHAR* w = va_arg(args, const WCHAR*);
                s = w ? std::u16string(w) : std::u16string(u"(null)");
            }
            // Precision limits the text in UTF-16 units, after any widening: "%.3s" with "hello"
            // gives "hel".
            if (precision >= 0 && s.size() > size_t(precision))
                s.resize(size_t(precision));
            out.PutN(s, width, left, u' ');
            break;
        }
        case u'd':
        case u'i': {
            long long v;
            if (length == LongLong)
                v = va_arg(args, long long);
            else if (length == Size)
                v = static_cast<long long>(va_arg(args, size_t));
            else if (length == Short)
                v = short(va_arg(args, int));
            else
                v = va_arg(args, int);
            bool neg = v < 0;
            // Negating as unsigned also works for the lowest long long, whose magnitude does not
            // fit in the signed type.
            unsigned long long mag = neg ? 0ull - static_cast<unsigned long long>(v)
                                         : static_cast<unsigned long long>(v);
            std::u16string digits = Digits(mag, 10, false);
            // A precision is a minimum number of digits: "%.4d" with 7 gives "0007".
            if (precision >= 0 && digits.size() < size_t(precision))
                digits.insert(0, size_t(precision) - digits.size(), u'0');
            std::u16string sign = neg ? u"-" : plus ? u"+" : space ? u" " : u"";
            // Zeros must go between the sign and the digits, so they are added here and not by
            // PutN: "%05d" with -42 has 3 characters, gets 2 zeros and becomes "-0042".
            if (pad == u'0' && precision < 0) {
                size_t total = sign.size() + digits.size();
                if (total < width)
                    digits.insert(0, width - total, u'0');
            }
            out.PutN(sign + digits, width, left, u' ');
            break;
        }
        case u'u':
        case u'x':
        case u'X':
        case u'p': {
            unsigned long long v;
            if (conv == u'p')
                v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
            else if (length == LongLong)
                v = va_arg(args, unsigned long long);
            else if (length == Size)
                v = va_arg(args, size_t);
            else if (length == Short)
                v = static_cast<unsigned short>(va_arg(args, unsigned));
            else
                v = va_arg(args, unsigned);
            std::u16string digits =
                Digits(v, conv == u'u' ? 10 : 16, conv == u'X' || conv == u'p');
            // Pointers are filled with zeros to their full width, 16 digits where a pointer has 8
            // bytes.
            if (conv == u'p' && digits.size() < 2 * sizeof(void*))
                digits.insert(0, 2 * sizeof(void*) - digits.size(), u'0');
            if (precision >= 0 && digits.size() < size_t(precision))
                digits.insert(0, size_t(precision) - digits.size(), u'0');
            // There is no sign here, so PutN can do the zero padding. A given precision turns it
            // off.
            out.PutN(digits, width, left, precision < 0 ? pad : u' ');
            break;
        }
        default:
            // An unknown conversion or a format ending in '%' is a caller error.
            invalid = true;
            break;
        }
        // After a closing "%" p already stands on the terminator, and the loop's own step would
        // carry it past the end.
        if (!*p)
            break;
    }
    va_end(args);
    // Output that does not fit is thrown away whole instead of being returned cut short.
    if (invalid || out.overflow) {
        buffer[0] = 0;
        return -1;
    }
    // Put keeps length below count, so there is room for the terminator.
    buffer[out.length] = 0;
    return int(out.length);
}
