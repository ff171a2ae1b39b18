// A word for a shell command line that the shell takes literally, whatever
// the path holds (blanks, quotes, $, backquotes).
#pragma once

#include <string>

namespace zvtest {

inline std::string ShellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace zvtest
