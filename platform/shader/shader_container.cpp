// Container layout, all fields little-endian 32-bit words:
//
//   header   magic 'ZVSC', version, total byte size, stage, flags,
//            entry-point byte length, input count, resource count,
//            SPIR-V word count
//   entry    the entry-point name, padded with zeros to a whole word
//   inputs   per element: name byte length, name (padded), semantic index,
//            location, component count, component type
//   resources per resource: kind, register, binding, dimension, arrayed
//   spirv    the SPIR-V words
//
// Read checks every count against the bytes that remain before touching
// them, so damaged or hostile bytes never lead outside the buffer.
#include "platform/shader/shader_container.h"

#include <cstring>

namespace shadercontainer {
namespace {

constexpr uint32_t kMagic = 0x4353565A; // "ZVSC"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderWords = 9;
constexpr uint32_t kFlagEarlyFragmentTests = 1u << 0;
constexpr uint32_t kSpirvMagic = 0x07230203;
// Far beyond any real shader; keeps a damaged count from asking for a huge
// allocation before the size check catches it.
constexpr uint32_t kMaxNameBytes = 1024;

constexpr uint32_t Padded(uint32_t bytes) {
    return (bytes + 3u) & ~3u;
}

class Writer {
  public:
    void Word(uint32_t w) {
        uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        bytes_.insert(bytes_.end(), b, b + 4);
    }
    void Text(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.resize(bytes_.size() + (Padded(uint32_t(s.size())) - s.size()), 0);
    }
    void Patch(size_t wordIndex, uint32_t w) {
        for (int i = 0; i < 4; ++i)
            bytes_[wordIndex * 4 + i] = uint8_t(w >> (8 * i));
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }
    size_t Size() const { return bytes_.size(); }

  private:
    std::vector<uint8_t> bytes_;
};

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Word(uint32_t* w) {
        if (size_ - pos_ < 4) return false;
        *w = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 |
             uint32_t(data_[pos_ + 2]) << 16 | uint32_t(data_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }
    bool Text(uint32_t length, std::string* s) {
        if (length > kMaxNameBytes) return false;
        uint32_t padded = Padded(length);
        if (size_ - pos_ < padded) return false;
        s->assign(reinterpret_cast<const char*>(data_ + pos_), length);
        // A name with a zero inside would not survive as a C string.
        if (s->find('\0') != std::string::npos) return false;
        pos_ += padded;
        return true;
    }
    size_t Remaining() const { return size_ - pos_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

} // namespace

std::vector<uint8_t> Write(const Reflection& r) {
    Writer w;
    w.Word(kMagic);
    w.Word(kVersion);
    w.Word(0); // total size, patched below
    w.Word(uint32_t(r.ShaderStage));
    w.Word(r.EarlyFragmentTests ? kFlagEarlyFragmentTests : 0);
    w.Word(uint32_t(r.EntryPoint.size()));
    w.Word(uint32_t(r.Inputs.size()));
    w.Word(uint32_t(r.Resources.size()));
    w.Word(uint32_t(r.Spirv.size()));
    w.Text(r.EntryPoint);
    for (const InputElement& e : r.Inputs) {
        w.Word(uint32_t(e.SemanticName.size()));
        w.Text(e.SemanticName);
        w.Word(e.SemanticIndex);
        w.Word(e.Location);
        w.Word(e.ComponentCount);
        w.Word(e.ComponentType);
    }
    for (const Resource& res : r.Resources) {
        w.Word(uint32_t(res.Kind));
        w.Word(res.Register);
        w.Word(res.Binding);
        w.Word(res.Dimension);
        w.Word(res.Arrayed ? 1 : 0);
    }
    for (uint32_t word : r.Spirv)
        w.Word(word);
    w.Patch(2, uint32_t(w.Size()));
    return w.Take();
}

HRESULT Read(const void* data, size_t size, Reflection* out) {
    if (!data || !out) return E_INVALIDARG;
    if (size < kHeaderWords * 4 || size > UINT32_MAX) return E_INVALIDARG;
    Reader in(static_cast<const uint8_t*>(data), size);
    uint32_t h[kHeaderWords];
    for (uint32_t& w : h)
        in.Word(&w);
    const uint32_t magic = h[0], version = h[1], total = h[2], stage = h[3], flags = h[4],
                   entryLength = h[5], inputCount = h[6], resourceCount = h[7], spirvWords = h[8];
    if (magic != kMagic || version != kVersion || total != size) return E_INVALIDARG;
    if (stage > uint32_t(Stage::Pixel) || (flags & ~kFlagEarlyFragmentTests)) return E_INVALIDARG;
    // Each input takes at least 6 words and each resource 5: counts that
    // cannot fit are rejected before anything is reserved for them.
    if (inputCount > in.Remaining() / 24 || resourceCount > in.Remaining() / 20)
        return E_INVALIDARG;

    Reflection r;
    r.ShaderStage = Stage(stage);
    r.EarlyFragmentTests = (flags & kFlagEarlyFragmentTests) != 0;
    if (entryLength == 0 || !in.Text(entryLength, &r.EntryPoint)) return E_INVALIDARG;

    r.Inputs.reserve(inputCount);
    for (uint32_t i = 0; i < inputCount; ++i) {
        InputElement e;
        uint32_t nameLength;
        if (!in.Word(&nameLength) || nameLength == 0 || !in.Text(nameLength, &e.SemanticName) ||
            !in.Word(&e.SemanticIndex) || !in.Word(&e.Location) || !in.Word(&e.ComponentCount) ||
            !in.Word(&e.ComponentType))
            return E_INVALIDARG;
        if (e.ComponentCount < 1 || e.ComponentCount > 4 || e.ComponentType > 2)
            return E_INVALIDARG;
        r.Inputs.push_back(std::move(e));
    }

    r.Resources.reserve(resourceCount);
    for (uint32_t i = 0; i < resourceCount; ++i) {
        Resource res;
        uint32_t kind, arrayed;
        if (!in.Word(&kind) || !in.Word(&res.Register) || !in.Word(&res.Binding) ||
            !in.Word(&res.Dimension) || !in.Word(&arrayed))
            return E_INVALIDARG;
        if (kind > uint32_t(ResourceKind::StorageBuffer) || arrayed > 1) return E_INVALIDARG;
        res.Kind = ResourceKind(kind);
        res.Arrayed = arrayed != 0;
        r.Resources.push_back(res);
    }

    // The SPIR-V must fill exactly what is left, as whole words, and start
    // like a module (magic number plus the rest of its 5-word header).
    if (in.Remaining() % 4 != 0 || in.Remaining() / 4 != spirvWords || spirvWords < 5)
        return E_INVALIDARG;
    r.Spirv.resize(spirvWords);
    for (uint32_t& w : r.Spirv)
        in.Word(&w);
    if (r.Spirv[0] != kSpirvMagic) return E_INVALIDARG;

    *out = std::move(r);
    return S_OK;
}

} // namespace shadercontainer
