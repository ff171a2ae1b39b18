/*
 * Rewrites the text in one pass over its lines, copying each to an output list while gathering the
 * materials and the current surface's flag. A mat line under a two-sided surface is pointed at a
 * copy of its material that is made only after the pass. One copy of every material, used or not,
 * then goes in behind the last MATERIAL line. The result is assigned after the last check, so a
 * failure leaves the caller's string as it was.
 */
#include "tools/sdkmesh-convert/ac3d_two_sided.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace objconvert {

namespace {

constexpr unsigned TwoSidedFlag = 0x20;

// The keyword must end at a blank or the line's end, so "mat" does not match "matte".
bool StartsWith(const std::string& line, const char* word) {
    const std::string w(word);
    return line.compare(0, w.size(), w) == 0 &&
           (line.size() == w.size() || line[w.size()] == ' ' || line[w.size()] == '\t');
}

} // namespace

bool MarkTwoSidedSurfaces(const std::string& text, std::string& rewritten) {
    if (text.compare(0, 4, "AC3D") != 0) return false;
    // Lines with their ends kept, so that everything else stays byte for byte.
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    auto body = [](const std::string& line) {
        size_t n = line.size();
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            --n;
        size_t start = line.find_first_not_of(" \t");
        return start == std::string::npos ? std::string() : line.substr(start, n - start);
    };

    std::vector<std::string> materials; // the MATERIAL lines, in order
    size_t lastMaterial = 0;
    bool twoSided = false, marked = false;
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = body(lines[i]);
        out.push_back(lines[i]);
        if (StartsWith(line, "MATERIAL")) {
            materials.push_back(line);
            // An index into out, just past this line: where the copies go in.
            lastMaterial = out.size();
        } else if (StartsWith(line, "data")) {
            // An object's data string: that many bytes of free text follow,
            // which must not be read as lines of the format.
            const long bytes = std::strtol(line.c_str() + 4, nullptr, 10);
            size_t taken = 0;
            // Line ends count too: for "data 5", the lines "ab" and "cd" give 3, then 6 bytes, and
            // the loop stops.
            while (bytes > 0 && taken < size_t(bytes) && i + 1 < lines.size()) {
                out.push_back(lines[++i]);
                taken += lines[i].size();
            }
        } else if (StartsWith(line, "SURF")) {
            // Base 0 reads hex: 0x30 has the bit, 0x10 does not. The flag holds until the next
            // SURF.
            twoSided = (std::strtoul(line.c_str() + 4, nullptr, 0) & TwoSidedFlag) != 0;
        } else if (StartsWith(line, "mat") && twoSided) {
            char* end = nullptr;
            const unsigned long index = std::strtoul(line.c_str() + 3, &end, 10);
            if (end == line.c_str() + 3 || index >= materials.size()) return false;
            // With 3 materials, "mat 1" becomes "mat 4", the copy of material 1.
            out.back() = "mat " + std::to_string(materials.size() + index) + "\n";
            marked = true;
        }
    }
    if (!marked) return false;
    // The copies follow the last material, so the file's own keep their numbers.
    std::vector<std::string> copies;
    for (const std::string& m : materials) {
        const size_t quote = m.find('"');
        if (quote == std::string::npos) return false;
        copies.push_back(m.substr(0, quote + 1) + TwoSidedMarker + m.substr(quote + 1) + "\n");
    }
    out.insert(out.begin() + std::ptrdiff_t(lastMaterial), copies.begin(), copies.end());
    rewritten.clear();
    for (const std::string& l : out)
        rewritten += l;
    return true;
}

} // namespace objconvert
