// Entry layout, integers little-endian:
//
//   magic     8 bytes "ZVSHADER"
//   version   u32, kFormatVersion
//   reserved  u32, 0
//   key       32 bytes, the key the entry was stored under
//   size      u64, byte count of the payload
//   checksum  32 bytes, SHA-256 over the payload
//   payload   u64 message length, the messages, u64 code length, the code
//
// The key inside the entry catches a file copied or renamed to another
// entry's name; the checksum catches damage and truncation.
#include "platform/d3dx/shader_cache_entry.h"

#include "platform/shader/shader_container.h"

#include <cstring>

namespace shadercache {
namespace {

constexpr char kMagic[8] = {'Z', 'V', 'S', 'H', 'A', 'D', 'E', 'R'};
constexpr uint32_t kFormatVersion = 1;
constexpr size_t kHeaderSize = 8 + 4 + 4 + 32 + 8 + 32;

void Put(std::vector<uint8_t>* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(uint8_t(value >> (8 * i)));
}

uint64_t Get(const uint8_t* p, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint64_t(p[i]) << (8 * i);
    return value;
}

} // namespace

std::vector<uint8_t> Encode(const Digest& key, const Entry& entry) {
    std::vector<uint8_t> payload;
    payload.reserve(16 + entry.Messages.size() + entry.Code.size());
    Put(&payload, entry.Messages.size(), 8);
    payload.insert(payload.end(), entry.Messages.begin(), entry.Messages.end());
    Put(&payload, entry.Code.size(), 8);
    payload.insert(payload.end(), entry.Code.begin(), entry.Code.end());
    Digest checksum;
    if (!contenthash::Sha256(payload.data(), payload.size(), &checksum)) return {};

    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
    out.reserve(kHeaderSize + payload.size());
    Put(&out, kFormatVersion, 4);
    Put(&out, 0, 4);
    out.insert(out.end(), key.begin(), key.end());
    Put(&out, payload.size(), 8);
    out.insert(out.end(), checksum.begin(), checksum.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool Decode(const Digest& key, const uint8_t* data, size_t size, Entry* out) {
    if (size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0 ||
        Get(data + 8, 4) != kFormatVersion || Get(data + 12, 4) != 0 ||
        std::memcmp(data + 16, key.data(), key.size()) != 0 ||
        Get(data + 48, 8) != size - kHeaderSize)
        return false;
    const uint8_t* payload = data + kHeaderSize;
    const size_t payloadSize = size - kHeaderSize;
    Digest checksum;
    if (!contenthash::Sha256(payload, payloadSize, &checksum) ||
        std::memcmp(data + 56, checksum.data(), checksum.size()) != 0)
        return false;

    // The checksum matched, but the lengths are still checked: a foreign
    // file could carry a valid checksum over nonsense.
    if (payloadSize < 8) return false;
    const uint64_t messageLength = Get(payload, 8);
    if (messageLength > payloadSize - 8 || payloadSize - 8 - messageLength < 8) return false;
    const uint8_t* code = payload + 8 + messageLength + 8;
    const uint64_t codeLength = Get(code - 8, 8);
    if (codeLength != payloadSize - 16 - messageLength) return false;
    // A usable entry holds a container the device can read.
    shadercontainer::Reflection reflection;
    if (FAILED(shadercontainer::Read(code, size_t(codeLength), &reflection))) return false;
    out->Messages.assign(reinterpret_cast<const char*>(payload + 8), size_t(messageLength));
    // The error blob is zero-terminated text: a zero inside would cut it.
    if (out->Messages.find('\0') != std::string::npos) return false;
    out->Code.assign(code, code + codeLength);
    return true;
}

} // namespace shadercache
