// Image files built in code: a small DDS writer that can also write broken
// headers, PNG / BMP / TGA / JPEG through stb_image_write, and a temporary
// folder that removes itself.
#pragma once

#include "platform/win32/win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// Every header field of a DDS file, defaulting to a 4 x 4 A8B8G8R8 image.
struct DdsFields {
    uint32_t Magic = 0x20534444;
    uint32_t HeaderSize = 124;
    uint32_t Flags = 0x1 | 0x2 | 0x4 | 0x1000; // caps, height, width, pixel format
    uint32_t Height = 4, Width = 4;
    uint32_t PitchOrLinearSize = 0;
    uint32_t Depth = 0;
    uint32_t MipCount = 0;
    uint32_t PixelFormatSize = 32;
    uint32_t PixelFlags = 0x40 | 0x1; // RGB with alpha
    uint32_t FourCC = 0;
    uint32_t BitCount = 32;
    uint32_t R = 0xff, G = 0xff00, B = 0xff0000, A = 0xff000000;
    uint32_t Caps = 0x1000, Caps2 = 0;
    // DX10 extension, written when Dx10 is set (and FourCC becomes "DX10").
    bool Dx10 = false;
    uint32_t DxgiFormat = 0, Dimension = 3, MiscFlag = 0, ArraySize = 1, MiscFlags2 = 0;
};

uint32_t FourCC(const char code[4]);

DdsFields Legacy(uint32_t width, uint32_t height, uint32_t mips = 0);
DdsFields LegacyFourCC(const char code[4], uint32_t width, uint32_t height, uint32_t mips = 0);
DdsFields Dx10(uint32_t dxgiFormat, uint32_t width, uint32_t height, uint32_t mips = 1,
             uint32_t arraySize = 1, uint32_t misc = 0);

// The header bytes followed by payloadBytes bytes of a pattern (byte i of
// the payload is (i * 7 + 3) & 0xff).
std::vector<uint8_t> Dds(const DdsFields& spec, size_t payloadBytes);
uint8_t PatternByte(size_t i);

// Tight payload size of a chain: bytesPerUnit per pixel, or per 4 x 4 block
// when blocks is set.
size_t ChainBytes(uint32_t width, uint32_t height, uint32_t depth, uint32_t mips, uint32_t items,
                  uint32_t bytesPerUnit, bool blocks);

// Encoded images of width x height RGBA pixels (4 bytes each).
std::vector<uint8_t> Png(int width, int height, const std::vector<uint8_t>& rgba);
std::vector<uint8_t> Bmp(int width, int height, const std::vector<uint8_t>& rgba);
std::vector<uint8_t> Tga(int width, int height, const std::vector<uint8_t>& rgba);
std::vector<uint8_t> Jpeg(int width, int height, const std::vector<uint8_t>& rgba);
// A 2 x 1 GIF: a red and a blue pixel.
std::vector<uint8_t> Gif();

// A fresh folder under the system's temporary folder, removed with its files.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& HostPath() const { return path_; }
    // Writes a file (name relative to the folder) and returns its full path
    // in Windows form.
    std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::u16string PathOf(const std::string& name) const;

  private:
    std::string path_;
};

} // namespace fixtures
