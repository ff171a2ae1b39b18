// The picture VisPS draws: quads coloured by how often they were shaded, and
// the numbers of the panels, read back as glyphs and compared with the same
// numbers computed on the CPU from the counters.
#include "tests/technique/technique_gpu.h"

#include "platform/d3d11/d3d11_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace techniquetest;

// Glyph codes of the effect's font, in order.
const std::string kGlyphChars = "0123456789.%X+- ACDEFGHILNOPQRSTUVYM";

struct Font {
    std::map<uint64_t, char> ByBits; // 35 bits, bit (row * 5 + column)
};

// The font the shader draws with, read from the effect itself: the test
// checks that the right glyphs are drawn, not how they look.
Font LoadFont(std::string* failure) {
    Font font;
    const char* run = std::getenv("ZV_RUN_DIR");
    std::ifstream in(std::string(run ? run : ".") + "/Zivivev.fx");
    std::stringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    size_t start = source.find("Font[");
    size_t open = source.find('{', start), close = source.find('}', open);
    if (start == std::string::npos || open == std::string::npos || close == std::string::npos) {
        *failure = "no Font table in Zivivev.fx";
        return font;
    }
    std::string body = source.substr(open, close - open);
    // Drop the comments, which quote the glyphs' characters.
    body = std::regex_replace(body, std::regex("//[^\n]*"), "");
    std::vector<uint32_t> words;
    std::regex hex("0x([0-9A-Fa-f]+)");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), hex);
         it != std::sregex_iterator(); ++it)
        words.push_back(uint32_t(std::stoul((*it)[1].str(), nullptr, 16)));
    if (words.size() != kGlyphChars.size() * 2) {
        *failure = "Font has " + std::to_string(words.size()) + " words";
        return font;
    }
    for (size_t g = 0; g < kGlyphChars.size(); ++g) {
        uint64_t bits = words[2 * g] | (uint64_t(words[2 * g + 1] & 0x1F) << 30);
        if (font.ByBits.count(bits)) *failure = "two glyphs look the same";
        font.ByBits[bits] = kGlyphChars[g];
    }
    return font;
}

struct Picture {
    std::vector<uint8_t> Rgba;
    uint32_t Width, Height;
    uint32_t Pixel(uint32_t x, uint32_t y) const {
        const uint8_t* p = &Rgba[(size_t(y) * Width + x) * 4];
        return p[0] | (p[1] << 8) | (p[2] << 16);
    }
    bool IsText(uint32_t x, uint32_t y) const { return Pixel(x, y) == 0xFFFFFF; }
};

// The panels' geometry in units, as the effect lays them out.
struct Layout {
    uint32_t Unit;
    uint32_t InfoX, InfoY;     // first glyph of the statistics panel
    uint32_t LegendX, LegendY; // first glyph of the legend
    explicit Layout(uint32_t width, uint32_t height) {
        Unit = std::max(1u, std::min(width, height) / 400);
        InfoX = InfoY = 4 * Unit;
        LegendX = 4 * Unit;
        LegendY = height - 38 * Unit;
    }
};

char DecodeGlyph(const Picture& p, const Font& font, uint32_t x, uint32_t y, uint32_t unit) {
    uint64_t bits = 0;
    for (uint32_t r = 0; r < 7; ++r)
        for (uint32_t c = 0; c < 5; ++c)
            if (p.IsText(x + c * unit + unit / 2, y + r * unit + unit / 2))
                bits |= 1ull << (r * 5 + c);
    auto it = font.ByBits.find(bits);
    return it == font.ByBits.end() ? '?' : it->second;
}

std::string DecodeLine(const Picture& p, const Font& font, uint32_t x, uint32_t y, uint32_t unit,
                       uint32_t columns) {
    std::string s;
    for (uint32_t i = 0; i < columns; ++i)
        s += DecodeGlyph(p, font, x + i * 6 * unit, y, unit);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// A fixed-point number as the panel prints it: q with `decimals` digits after the point.
std::string Fixed(uint64_t q, unsigned decimals) {
    std::string digits = std::to_string(q);
    if (digits.size() < decimals + 1) digits.insert(0, decimals + 1 - digits.size(), '0');
    if (decimals) digits.insert(digits.size() - decimals, ".");
    return digits;
}

// The seven lines of the statistics panel for these counters.
std::vector<std::string> ExpectedInfo(const std::array<uint32_t, 4>& c) {
    uint64_t inv = uint64_t(c[0]) + c[1] + c[2] + c[3];
    uint64_t live = uint64_t(c[0]) + 2ull * c[1] + 3ull * c[2] + 4ull * c[3];
    std::vector<std::string> lines;
    lines.push_back("EFFICIENCY " +
                    (inv ? Fixed(quadref::RoundedRatio(live, 4 * inv, 3), 1) + "%" : "-"));
    lines.push_back("OVERSHADING " +
                    (inv ? Fixed(quadref::RoundedRatio(4 * inv, live, 2), 2) + "X" : "-"));
    lines.push_back("LIVE PIXELS");
    for (int k = 0; k < 4; ++k)
        lines.push_back(std::string(1, char('1' + k)) + std::string(10, ' ') +
                        (inv ? Fixed(quadref::RoundedRatio(c[k], inv, 3), 1) + "%" : "-"));
    return lines;
}

class PictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(Device(), nullptr) << "no WARP (CPU) Direct3D device";
        std::string failure;
        CompiledEffect(&failure);
        ASSERT_EQ(failure, "");
        font_ = LoadFont(&failure);
        ASSERT_EQ(failure, "");
        validationAtStart_ = d3d11host::ValidationMessageCount();
    }
    void TearDown() override {
        EXPECT_EQ(d3d11host::ValidationMessageCount(), validationAtStart_)
            << "the validation layer reported messages";
    }

    Picture Read(Frame& frame, const std::string& name) {
        Picture p{frame.ReadPicture(), frame.Width(), frame.Height()};
        // For looking at the pictures: ZV_TECHNIQUE_PICTURES names a folder.
        if (const char* folder = std::getenv("ZV_TECHNIQUE_PICTURES"))
            WritePng(std::string(folder) + "/" + name + ".png", p.Rgba, p.Width, p.Height);
        return p;
    }

    void ExpectPanels(const Picture& p, const std::array<uint32_t, 4>& counters,
                      const std::string& what) {
        Layout l(p.Width, p.Height);
        std::vector<std::string> expected = ExpectedInfo(counters);
        for (uint32_t line = 0; line < expected.size(); ++line)
            EXPECT_EQ(DecodeLine(p, font_, l.InfoX, l.InfoY + line * 9 * l.Unit, l.Unit, 17),
                      expected[line])
                << what << ", line " << line;
        EXPECT_EQ(DecodeLine(p, font_, l.LegendX, l.LegendY, l.Unit, 16), "QUAD INVOCATIONS")
            << what;
        std::string labels;
        for (uint32_t s = 0; s < 8; ++s)
            labels +=
                DecodeGlyph(p, font_, l.LegendX + s * 12 * l.Unit, l.LegendY + 18 * l.Unit, l.Unit);
        labels += DecodeGlyph(p, font_, l.LegendX + (7 * 12 + 6) * l.Unit, l.LegendY + 18 * l.Unit,
                              l.Unit);
        EXPECT_EQ(labels, "12345678+") << what;
        EXPECT_EQ(DecodeLine(p, font_, l.LegendX + 12 * l.Unit, l.LegendY + 27 * l.Unit, l.Unit, 9),
                  "DISCARDED")
            << what;
    }

    // Bar k's filled length in pixels, along the middle of its row.
    uint32_t BarPixels(const Picture& p, int k, uint32_t barColour) {
        Layout l(p.Width, p.Height);
        uint32_t y = l.InfoY + (3 + k) * 9 * l.Unit + 3 * l.Unit + l.Unit / 2;
        uint32_t x0 = l.InfoX + 12 * l.Unit, n = 0;
        for (uint32_t x = x0; x < x0 + 52 * l.Unit; ++x)
            n += p.Pixel(x, y) == barColour;
        return n;
    }

    Font font_;

  private:
    unsigned validationAtStart_ = 0;
};

TEST_F(PictureTest, PanelsShowTheCountersNumbersAtEverySize) {
    const std::array<uint32_t, 4> cases[] = {
        {1000, 250, 125, 4000},
        {0, 0, 0, 0}, // nothing shaded: no ratio to show
        {0, 0, 0, 7}, // the ideal: 100.0 %, 1.00X
        {5, 0, 0, 0}, // the worst: 25.0 %, 4.00X
        {1234567, 2345678, 3456789, 4567890},
        {1, 15, 0, 0}, // shares that round at a half: 6.25 % and 93.75 %
    };
    for (uint32_t size : {256u, 1024u, 2048u}) {
        Frame frame(size, size);
        ASSERT_TRUE(frame.Ready());
        std::vector<uint32_t> quads(size_t(size / 2) * (size / 2), 0);
        for (const auto& counters : cases) {
            frame.WriteStatistics(quads, counters);
            frame.DrawPictureOnly();
            std::string what = std::to_string(size) + " with counters " +
                               std::to_string(counters[0]) + "," + std::to_string(counters[1]) +
                               "," + std::to_string(counters[2]) + "," +
                               std::to_string(counters[3]);
            Picture p = Read(frame, "panels-" + std::to_string(size) + "-" +
                                        std::to_string(&counters - cases));
            ExpectPanels(p, counters, what);
        }
    }
}

TEST_F(PictureTest, BarsAreScaledToTheLargestCounter) {
    const uint32_t size = 1024;
    Frame frame(size, size);
    ASSERT_TRUE(frame.Ready());
    const std::array<uint32_t, 4> counters = {300, 1200, 0, 600};
    frame.WriteStatistics(std::vector<uint32_t>(size_t(size / 2) * (size / 2), 0), counters);
    frame.DrawPictureOnly();
    Picture p = Read(frame, "bars");
    Layout l(size, size);
    // The largest bar is full: its colour is the bar colour.
    uint32_t barColour = p.Pixel(l.InfoX + 12 * l.Unit, l.InfoY + 4 * 9 * l.Unit + 3 * l.Unit);
    const double full = 52.0 * l.Unit;
    for (int k = 0; k < 4; ++k) {
        double expected = full * counters[k] / 1200.0;
        EXPECT_NEAR(double(BarPixels(p, k, barColour)), expected, 1.0) << "bar " << k + 1;
    }
}

TEST_F(PictureTest, QuadsAreColouredByHowOftenTheyWereShaded) {
    // Invocations 0 to 11 in vertical bands over the right half (clear of the panels).
    const uint32_t size = 512, qs = size / 2;
    Frame frame(size, size);
    ASSERT_TRUE(frame.Ready());
    std::vector<uint32_t> quads(size_t(qs) * qs, 0);
    auto bandOf = [&](uint32_t qx) { return (qx - qs / 2) / 8; };
    for (uint32_t y = 0; y < qs; ++y)
        for (uint32_t x = qs / 2; x < qs / 2 + 12 * 8; ++x)
            quads[size_t(y) * qs + x] = quadref::PackQuad(bandOf(x), std::min(4u, bandOf(x)));
    frame.WriteStatistics(quads, {1, 1, 1, 1});
    frame.DrawPictureOnly();
    Picture p = Read(frame, "ramp");

    std::vector<uint32_t> colourOf(12);
    for (uint32_t band = 0; band < 12; ++band) {
        uint32_t x0 = (qs / 2 + band * 8) * 2;
        colourOf[band] = p.Pixel(x0, 100);
        // One colour over the whole band, both pixels of every quad.
        for (uint32_t y = 0; y < size; y += 7)
            for (uint32_t x = x0; x < x0 + 16; ++x)
                ASSERT_EQ(p.Pixel(x, y), colourOf[band])
                    << "band " << band << " at " << x << "," << y;
    }
    EXPECT_EQ(colourOf[0], 0x000000u) << "nothing drawn is black";
    std::set<uint32_t> distinct(colourOf.begin() + 1, colourOf.begin() + 9);
    EXPECT_EQ(distinct.size(), 8u) << "1 to 8 invocations each have a colour of their own";
    EXPECT_EQ(distinct.count(0x000000u), 0u);
    EXPECT_EQ(distinct.count(0xFFFFFFu), 0u) << "white is the text's";
    for (uint32_t band = 9; band < 12; ++band)
        EXPECT_EQ(colourOf[band], colourOf[8]) << "8 or more";
    // Left of the bands nothing was shaded.
    EXPECT_EQ(p.Pixel(size / 2 - 2, size / 2), 0x000000u);
}

TEST_F(PictureTest, MultisampledPanelsNameTheModeAndBothEfficiencies) {
    // A real four-sample frame per pixel and per sample: the first line is
    // the lanes' efficiency, two more lines give the samples' and the mode.
    const uint32_t size = 256;
    quadref::Model m;
    uint32_t n = 0;
    for (int i = 0; i < 60; ++i) {
        float x0 = 10 + float(i % 10) * 23.7f, y0 = 100 + float(i / 10) * 24.1f;
        m.Positions.insert(
            m.Positions.end(),
            {{x0, y0, 0.5f}, {x0 + 9.2f, y0 + 1.1f, 0.5f}, {x0 + 1.3f, y0 + 8.7f, 0.5f}});
        m.Indices.insert(m.Indices.end(), {n, n + 1, n + 2});
        n += 3;
    }
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (bool perSample : {false, true}) {
        Frame frame(size, size, {4, perSample});
        ASSERT_TRUE(frame.Ready());
        frame.Draw(m, identity, quadref::PixelProjection(size, size));
        const std::array<uint32_t, 4> c = frame.ReadCounters();
        const uint64_t inv = uint64_t(c[0]) + c[1] + c[2] + c[3];
        const uint64_t live = uint64_t(c[0]) + 2ull * c[1] + 3ull * c[2] + 4ull * c[3];
        const uint64_t samples = frame.ReadLiveSamples();
        ASSERT_GT(inv, 0u);
        Picture p = Read(frame, perSample ? "msaa-sample" : "msaa-pixel");
        Layout l(size, size);
        auto line = [&](uint32_t k) {
            return DecodeLine(p, font_, l.InfoX, l.InfoY + k * 9 * l.Unit, l.Unit, 17);
        };
        EXPECT_EQ(line(0), "LANE EFF   " + Fixed(quadref::RoundedRatio(live, 4 * inv, 3), 1) + "%");
        EXPECT_EQ(line(7),
                  "SAMPLE EFF " +
                      Fixed(quadref::RoundedRatio(samples, 4 * inv * (perSample ? 1 : 4), 3), 1) +
                      "%");
        EXPECT_EQ(line(8), perSample ? "4X PER SAMPLE" : "4X PER PIXEL");

        // Samples of lanes that discarded (counter 10) were shaded for
        // nothing: the sample efficiency counts only the kept ones.
        const uint32_t discarded = uint32_t(samples / 3);
        frame.WriteCounter(10, discarded);
        frame.DrawPictureOnly();
        Picture kept = Read(frame, perSample ? "msaa-sample-kept" : "msaa-pixel-kept");
        const uint64_t shaded = 4 * inv * (perSample ? 1 : 4);
        EXPECT_EQ(DecodeLine(kept, font_, l.InfoX, l.InfoY + 7 * 9 * l.Unit, l.Unit, 17),
                  "SAMPLE EFF " + Fixed(quadref::RoundedRatio(samples - discarded, shaded, 3), 1) +
                      "%");
    }
}

TEST_F(PictureTest, AFramesPanelsShowItsOwnCounters) {
    // A real frame: the digits must be the ratios of the counters read back.
    const uint32_t size = 512;
    quadref::Model m;
    uint32_t n = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            float x0 = 20 + x * 19.3f, y0 = 20 + y * 19.1f,
                  z = 0.3f + 0.01f * float((x * 7 + y) % 50);
            m.Positions.insert(
                m.Positions.end(),
                {{x0, y0, z}, {x0 + 15.2f, y0 + 3.1f, z}, {x0 + 2.3f, y0 + 14.7f, z}});
            m.Indices.insert(m.Indices.end(), {n, n + 1, n + 2});
            n += 3;
        }
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    Frame frame(size, size);
    ASSERT_TRUE(frame.Ready());
    frame.Draw(m, identity, quadref::PixelProjection(size, size));
    std::array<uint32_t, 4> counters = frame.ReadCounters();
    ASSERT_GT(counters[0] + counters[1] + counters[2] + counters[3], 0u);
    Picture p = Read(frame, "frame");
    ExpectPanels(p, counters, "frame");
}

} // namespace
