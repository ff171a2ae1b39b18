/*
 * Builds image files in memory and puts them on disk for the texture tests. A DDS starts as a set
 * of header fields from Legacy, LegacyFourCC or Dx10, each built on the one before; a test may
 * then spoil single fields before Dds turns them into bytes without checking them. The other
 * formats go through stb's writers, which hand their output to Append. TempFolder gives such bytes
 * a real path and deletes them when it goes out of scope.
 */
#include "tests/texture/image_fixtures.h"

#include "platform/win32/win32_host.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace fixtures {

// Puts the first character in the lowest byte, so that the little-endian writer emits the letters
// in reading order: "DXT1" becomes 0x31545844.
uint32_t FourCC(const char code[4]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
           uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

DdsFields Legacy(uint32_t width, uint32_t height, uint32_t mips) {
    DdsFields s;
    s.Width = width;
    s.Height = height;
    s.MipCount = mips;
    // A count of 0 leaves both the count and its flag unset, which gives a header that says
    // nothing about mips.
    if (mips) s.Flags |= 0x20000;
    return s;
}

DdsFields LegacyFourCC(const char code[4], uint32_t width, uint32_t height, uint32_t mips) {
    DdsFields s = Legacy(width, height, mips);
    s.PixelFlags = 0x4;
    s.FourCC = FourCC(code);
    s.BitCount = 0;
    // The defaults describe 32-bit RGBA; they are cleared so that the code alone names the format.
    s.R = s.G = s.B = s.A = 0;
    return s;
}

DdsFields Dx10(uint32_t dxgiFormat, uint32_t width, uint32_t height, uint32_t mips,
             uint32_t arraySize, uint32_t misc) {
    DdsFields s = LegacyFourCC("DX10", width, height, mips);
    s.Dx10 = true;
    s.DxgiFormat = dxgiFormat;
    s.ArraySize = arraySize;
    s.MiscFlag = misc;
    return s;
}

uint8_t PatternByte(size_t i) {
    // As 7 is odd, any 256 bytes in a row are all different (3, 10, 17 and so on), so a shifted
    // copy shows up.
    return uint8_t((i * 7 + 3) & 0xff);
}

std::vector<uint8_t> Dds(const DdsFields& s, size_t payloadBytes) {
    std::vector<uint8_t> out;
    // Writes the low byte first whatever the host's byte order.
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    put(s.Magic);
    put(s.HeaderSize);
    put(s.Flags);
    put(s.Height);
    put(s.Width);
    put(s.PitchOrLinearSize);
    put(s.Depth);
    put(s.MipCount);
    // Eleven reserved words. With them the header is 124 bytes, and the payload starts at 128
    // behind the magic.
    for (int i = 0; i < 11; ++i)
        put(0);
    put(s.PixelFormatSize);
    put(s.PixelFlags);
    put(s.FourCC);
    put(s.BitCount);
    put(s.R);
    put(s.G);
    put(s.B);
    put(s.A);
    put(s.Caps);
    put(s.Caps2);
    put(0);
    put(0);
    put(0);
    // Five more words move the payload to offset 148. The Dx10 field decides this, not the FourCC,
    // so a test can make the two disagree.
    if (s.Dx10) {
        put(s.DxgiFormat);
        put(s.Dimension);
        put(s.MiscFlag);
        put(s.ArraySize);
        put(s.MiscFlags2);
    }
    for (size_t i = 0; i < payloadBytes; ++i)
        out.push_back(PatternByte(i));
    return out;
}

size_t ChainBytes(uint32_t width, uint32_t height, uint32_t depth, uint32_t mips, uint32_t items,
                  uint32_t bytesPerUnit, bool blocks) {
    size_t total = 0;
    // An 8 x 8 BC1 chain of 4 levels adds (4 + 1 + 1 + 1) x 8 = 56 bytes. Depth halves too, while
    // items multiplies the finished sum. The shifts need mips to be 32 at most.
    for (uint32_t m = 0; m < mips; ++m) {
        uint32_t w = std::max(width >> m, 1u), h = std::max(height >> m, 1u);
        uint32_t d = std::max(depth >> m, 1u);
        if (blocks) {
            // Rounds up, since a level 1 or 2 pixels wide still takes a whole block.
            w = (w + 3) / 4;
            h = (h + 3) / 4;
        }
        total += size_t(w) * h * d * bytesPerUnit;
    }
    return total * items;
}

namespace {
// The stb writers may call this several times for one image, so it appends and never replaces.
void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
} // namespace

std::vector<uint8_t> Png(int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    // The last argument is the row stride in bytes. rgba must hold width * height * 4 bytes,
    // because stb goes by these sizes and cannot see the vector's.
    stbi_write_png_to_func(Append, &out, width, height, 4, rgba.data(), width * 4);
    return out;
}
std::vector<uint8_t> Bmp(int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    stbi_write_bmp_to_func(Append, &out, width, height, 4, rgba.data());
    return out;
}
std::vector<uint8_t> Tga(int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    stbi_write_tga_to_func(Append, &out, width, height, 4, rgba.data());
    return out;
}
std::vector<uint8_t> Jpeg(int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out;
    stbi_write_jpg_to_func(Append, &out, width, height, 4, rgba.data(), 95);
    return out;
}

std::vector<uint8_t> Gif() {
    // Logical screen 2 x 1 with a two-entry global colour table (red, blue),
    // one image whose LZW data (minimum code size 2) is: clear, 0, 1, end.
    return {'G',  'I',  'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0, 0xff, 0,    0, 0,   0,
            0xff, 0x2c, 0,   0,   0,   0,   2, 0, 1, 0, 0,    2, 2, 0x44, 0x0a, 0, 0x3b};
}

TempFolder::TempFolder() {
    // mkdtemp overwrites the six X characters in place with a unique ending, so it needs a
    // writable copy with its own terminating zero.
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-texture-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = buffer.data();
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::u16string TempFolder::PathOf(const std::string& name) const {
    return win32host::FromHostPath(path_ + "/" + name);
}

std::u16string TempFolder::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string host = path_ + "/" + name;
    // Lets a name such as "sub/cube.dds" bring its own subfolder.
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream file(host, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + host);
    // The stream closes as this function returns, so the caller can open the path at once.
    return PathOf(name);
}

} // namespace fixtures
