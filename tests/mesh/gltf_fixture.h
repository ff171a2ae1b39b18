// Writing small glTF binaries (GLB) for the import tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace meshtest {

template <class T> void Append(std::vector<uint8_t>& out, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// A GLB file: the header, the JSON chunk and the binary chunk, each padded.
inline std::vector<uint8_t> Glb(std::string json, const std::vector<uint8_t>& buffer) {
    while (json.size() % 4)
        json += ' ';
    std::vector<uint8_t> bin = buffer;
    while (bin.size() % 4)
        bin.push_back(0);
    std::vector<uint8_t> out;
    Append(out, uint32_t(0x46546C67)); // "glTF"
    Append(out, uint32_t(2));
    Append(out, uint32_t(12 + 8 + json.size() + 8 + bin.size()));
    Append(out, uint32_t(json.size()));
    Append(out, uint32_t(0x4E4F534A)); // "JSON"
    out.insert(out.end(), json.begin(), json.end());
    Append(out, uint32_t(bin.size()));
    Append(out, uint32_t(0x004E4942)); // "BIN"
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

} // namespace meshtest
