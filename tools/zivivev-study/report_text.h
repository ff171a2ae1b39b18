// Text from model files and paths made safe for the CI reports: valid
// UTF-8 (a stray byte becomes U+FFFD) and no control characters but tab and
// line ends.
#pragma once

#include "tools/json/utf8.h"

#include <string>

namespace zvstudy {

inline std::string ReportText(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t n = zvjson::Utf8Length(text, at);
        const auto c = static_cast<unsigned char>(text[at]);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            out += '?';
        else if (c == 0x7F)
            out += '?';
        else
            out.append(text, at, n);
        at += n;
    }
    return out;
}

} // namespace zvstudy
