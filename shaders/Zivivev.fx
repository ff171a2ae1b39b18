// Zivivev: how pixel shading is spread over 2 x 2 pixel quads.
//
// A quad is a 2 x 2 pixel block at even pixel coordinates. The GPU shades
// every triangle quad by quad: a "quad invocation" is one triangle's shading of
// one quad. Its live pixels are the pixels of the quad that the triangle covers
// and that pass the depth test against the pre-pass depth (1 to 4); the other
// lanes of the four are helper lanes, shading spent on nothing.
//
// Statistics pass (ScenePS), per quad invocation, recorded by exactly one live
// lane (the lowest live lane index):
//   CounterUav[k - 1]   += 1                 (k = live pixels of the invocation)
//   StatsUav1[quad]     += (1 << 16) + k     (high 16 bits: quad invocations of
//                                             the quad, low 16 bits: live pixels
//                                             they covered)
//   CounterUav[8]       += live samples      (multisampled frames only: the
//   CounterUav[9]       += 4 x samples a lane shades   counter texture is larger)
// Per sample (ScenePerSamplePS), an invocation is a quad of one sample index.
// Texel (x, y) of the statistics textures is screen quad (x, y). A quad would
// need 65536 invocations before the high half wraps; the low half never passes
// 4 per depth layer that ties exactly.
// Materials that are not opaque and one-sided get entry points of their own
// (ScenePS and SceneDepthPS stay as they are for the rest):
//   SceneTwoSidedPS    ScenePS, and the live lanes of back faces counted:
//                      CounterUav[6] += k for a back face's quad invocation
//   SceneAlphaVS,      cut-outs: alpha = BaseAlpha x the texture's alpha (t2),
//   SceneAlphaDepthPS  the pre-pass discards below AlphaCutoff, so a cut-out
//   SceneAlphaPS       hides nothing; the statistics pass counts every live
//                      lane as above (with the sample counts), then discards:
//                        CounterUav[4] += lanes that discarded
//                        CounterUav[5] += 1 when every live lane discarded
//                        CounterUav[10] += live samples of lanes that
//                                          discarded (multisampled frames)
//                        CounterUav[6] as SceneTwoSidedPS
//                        StatsUav2[quad] |= discarded lanes' bits (0 to 3) and
//                        kept lanes' bits (4 to 7), for the picture
// Per sample, SceneTwoSidedPerSamplePS, SceneAlphaDepthPerSamplePS and
// SceneAlphaPerSamplePS do the same with each sample's own alpha test; per
// pixel the one test at the pixel centre decides all of the pixel's samples.
// A lane that discards stays a helper for its quad's derivatives, as
// Direct3D's discard keeps it: nothing after the discard reads them.
// StatsUav0 (cleared to 0xFFFFFFFF) is not used by this effect; t0 and t1 of
// the statistics pass (the one-texel texture) are not read either.
//
// Visualisation pass (VisPS): every quad coloured by how many times it was
// shaded, black where nothing was drawn, a legend for the ramp, the histogram
// of the four counters and the frame's quad efficiency and overshading, all
// computed from this frame's StatsSrv1 (t0) and CounterSrv (t1).

cbuffer ProjectionConstants : register(b0)
{
    float4x4 Projection; // stored transposed: mul(row vector, Projection)
};

cbuffer ViewConstants : register(b1)
{
    float4x4 View;
};

// The multisampling mode, bound for multisampled frames only: a frame
// without it reads zeros, one sample.
cbuffer ModeConstants : register(b3)
{
    uint ModeSamples;        // 4, or 0: one sample
    uint ModeSamplesPerLane; // 4 shaded per pixel, 1 per sample
};

struct VertexInput
{
    float3 Position : POSITION;
    float2 TexCoord : TEXCOORD0;
};

// ------------------------------------------------------------------ scene

float4 SceneVS(VertexInput input) : SV_Position
{
    return mul(mul(float4(input.Position, 1.0), View), Projection);
}

// Depth only: the pre-pass writes depth and nothing else.
void SceneDepthPS(float4 position : SV_Position)
{
}

Texture1D<uint> OneTexelA : register(t0);
Texture1D<uint> OneTexelB : register(t1);
RWTexture2D<uint> StatsUav0 : register(u0);
RWTexture2D<uint> StatsUav1 : register(u1);
RWTexture2D<uint> StatsUav2 : register(u2);
RWTexture1D<uint> CounterUav : register(u3);

struct ScenePixelInput
{
    float4 Position : SV_Position;
    // A member, not a parameter: glslang drops SV_Coverage as a parameter.
    // Helper lanes read 0.
    uint Coverage : SV_Coverage;
};

// Beyond the histogram, a multisampled frame's counter texture has room for
// more: the samples the live lanes cover (and that pass the depth test), the
// samples the lanes shade (a lane shades all of its pixel's samples per
// pixel, one per sample) and, of the live samples, those of lanes that
// discarded. The single-sample texture has the four counters alone, so
// these are counted only where the texture holds them.
static const uint LiveSamplesCounter = 8;
static const uint ShadedSamplesCounter = 9;
static const uint DiscardedSamplesCounter = 10;

// Each lane's bit (0 to 3), and its covered samples in three bits of their
// own above the four lane bits (4 + 3 x lane), summed over the quad through
// fine derivatives: first the two lanes of a row, then the two rows. The
// sums stay below 2^17, exact in float. coverage is 0 for a helper lane.
uint QuadLaneSums(uint2 pixel, uint lane, uint coverage)
{
    float bit = coverage != 0 ? float((1u << lane) + (countbits(coverage) << (4 + 3 * lane))) : 0.0;
    float dx = ddx_fine(bit);
    float row = (pixel.x & 1) ? 2.0 * bit - dx : 2.0 * bit + dx;
    float dy = ddy_fine(row);
    float quad = (pixel.y & 1) ? 2.0 * row - dy : 2.0 * row + dy;
    return uint(quad + 0.5);
}

// The samples in QuadLaneSums' four three-bit fields.
uint QuadSamples(uint sums)
{
    return ((sums >> 4) & 7u) + ((sums >> 7) & 7u) + ((sums >> 10) & 7u) + ((sums >> 13) & 7u);
}

// The invocation's live samples (from QuadLaneSums) and the samples its lanes
// shade, where the counter texture holds them.
void CountSamples(uint sums, uint samplesPerLane)
{
    uint counters;
    CounterUav.GetDimensions(counters);
    if (counters > ShadedSamplesCounter)
    {
        InterlockedAdd(CounterUav[LiveSamplesCounter], QuadSamples(sums));
        InterlockedAdd(CounterUav[ShadedSamplesCounter], 4 * samplesPerLane);
    }
}

// Records one quad invocation, from the one live lane with the lowest lane
// index. coverage is the lane's samples that passed the depth test (0 for a
// helper lane); samplesPerLane what each lane of the invocation shades.
void CountQuadInvocation(uint2 pixel, uint coverage, uint samplesPerLane)
{
    uint lane = (pixel.x & 1) | ((pixel.y & 1) << 1);
    uint sums = QuadLaneSums(pixel, lane, coverage);
    uint mask = sums & 15u;

    if (coverage == 0 || firstbitlow(mask) != lane)
        return;
    uint livePixels = countbits(mask);
    InterlockedAdd(CounterUav[livePixels - 1], 1u);
    CountSamples(sums, samplesPerLane);

    // The last column or row of an odd-sized target has no texel.
    uint width, height;
    StatsUav1.GetDimensions(width, height);
    uint2 quadPos = pixel >> 1;
    if (quadPos.x < width && quadPos.y < height)
        InterlockedAdd(StatsUav1[quadPos], (1u << 16) + livePixels);
}

// Early depth testing: lanes that fail the pre-pass depth become helpers, so
// live lanes are exactly the covered pixels that pass (and, with several
// samples, the coverage holds the samples that pass).
[earlydepthstencil]
void ScenePS(ScenePixelInput input)
{
    // Per pixel, a lane shades every sample of its pixel; the single-sample
    // counter texture takes no sample counts, so 4 is right wherever it counts.
    CountQuadInvocation(uint2(input.Position.xy), input.Coverage, 4);
}

struct SamplePixelInput
{
    float4 Position : SV_Position;
    uint Coverage : SV_Coverage;
    uint Sample : SV_SampleIndex;
};

// Reading the sample index makes the shader run once per sample: quads are
// then 2 x 2 pixels of one sample index, and a lane covers its own sample.
[earlydepthstencil]
void ScenePerSamplePS(SamplePixelInput input)
{
    CountQuadInvocation(uint2(input.Position.xy), input.Coverage & (1u << input.Sample), 1);
}

// ------------------------------------------------------ materials

cbuffer MaterialConstants : register(b2)
{
    float AlphaCutoff;
    float BaseAlpha;
    float HasTexture; // 1: BaseAlpha x the texture's alpha, 0: BaseAlpha alone
};

Texture2D<float4> AlphaTexture : register(t2);
SamplerState AlphaSampler : register(s0); // none bound: linear, clamped

struct AlphaVertexOutput
{
    float4 Position : SV_Position;
    float2 TexCoord : TEXCOORD0;
};

AlphaVertexOutput SceneAlphaVS(VertexInput input)
{
    AlphaVertexOutput output;
    output.Position = mul(mul(float4(input.Position, 1.0), View), Projection);
    output.TexCoord = input.TexCoord;
    return output;
}

// Repeating texture coordinates wrapped here (the default sampler clamps),
// with the unwrapped coordinates' derivatives so the seam keeps its level.
bool AlphaKept(float2 uv)
{
    float alpha = BaseAlpha;
    if (HasTexture != 0.0)
        alpha *= AlphaTexture.SampleGrad(AlphaSampler, frac(uv), ddx(uv), ddy(uv)).a;
    return alpha >= AlphaCutoff;
}

// No early depth test: the depth of a discarded lane must not be written.
void SceneAlphaDepthPS(AlphaVertexOutput input)
{
    if (!AlphaKept(input.TexCoord))
        discard;
}

// ScenePS's counts (the sample counts too, where the counter texture holds
// them), and those of discarded lanes and back faces. coverage and
// samplesPerLane as CountQuadInvocation's.
void CountQuad(uint2 pixel, uint coverage, uint samplesPerLane, bool kept, bool frontFace)
{
    uint lane = (pixel.x & 1) | ((pixel.y & 1) << 1);
    bool live = coverage != 0;
    uint sums = QuadLaneSums(pixel, lane, coverage);
    uint liveMask = sums & 15u;
    // The kept lanes' coverage: their mask and, in the same sums, their samples.
    uint keptSums = QuadLaneSums(pixel, lane, live && kept ? coverage : 0u);
    uint keptMask = keptSums & 15u;
    if (!live || firstbitlow(liveMask) != lane)
        return;
    uint livePixels = countbits(liveMask);
    uint discarded = livePixels - countbits(keptMask);
    InterlockedAdd(CounterUav[livePixels - 1], 1u);
    if (discarded > 0)
        InterlockedAdd(CounterUav[4], discarded);
    if (keptMask == 0)
        InterlockedAdd(CounterUav[5], 1u);
    if (!frontFace)
        InterlockedAdd(CounterUav[6], livePixels);
    CountSamples(sums, samplesPerLane);
    // A discarded lane's samples were shaded for nothing, as the lane was.
    uint discardedSamples = QuadSamples(sums) - QuadSamples(keptSums);
    uint counters;
    CounterUav.GetDimensions(counters);
    if (counters > DiscardedSamplesCounter && discardedSamples > 0)
        InterlockedAdd(CounterUav[DiscardedSamplesCounter], discardedSamples);

    uint width, height;
    StatsUav1.GetDimensions(width, height);
    uint2 quadPos = pixel >> 1;
    if (quadPos.x < width && quadPos.y < height)
    {
        InterlockedAdd(StatsUav1[quadPos], (1u << 16) + livePixels);
        InterlockedOr(StatsUav2[quadPos], (liveMask & ~keptMask) | (keptMask << 4));
    }
}

struct TwoSidedPixelInput
{
    float4 Position : SV_Position;
    uint Coverage : SV_Coverage;
    bool FrontFace : SV_IsFrontFace;
};

[earlydepthstencil]
void SceneTwoSidedPS(TwoSidedPixelInput input)
{
    CountQuad(uint2(input.Position.xy), input.Coverage, 4, true, input.FrontFace);
}

struct TwoSidedSampleInput
{
    float4 Position : SV_Position;
    uint Coverage : SV_Coverage;
    bool FrontFace : SV_IsFrontFace;
    uint Sample : SV_SampleIndex;
};

// SceneTwoSidedPS run per sample, as ScenePerSamplePS is.
[earlydepthstencil]
void SceneTwoSidedPerSamplePS(TwoSidedSampleInput input)
{
    CountQuad(uint2(input.Position.xy), input.Coverage & (1u << input.Sample), 1, true,
              input.FrontFace);
}

struct AlphaPixelInput
{
    float4 Position : SV_Position;
    float2 TexCoord : TEXCOORD0;
    uint Coverage : SV_Coverage;
    bool FrontFace : SV_IsFrontFace;
};

// Counted first, discarded last: the discarded lane was invoked, and every
// lane of the quad took part in the derivatives above.
[earlydepthstencil]
void SceneAlphaPS(AlphaPixelInput input)
{
    bool kept = AlphaKept(input.TexCoord);
    CountQuad(uint2(input.Position.xy), input.Coverage, 4, kept, input.FrontFace);
    if (!kept)
        discard;
}

// Per sample, the texture coordinates are taken at the lane's own sample, so
// each sample's alpha test is its own: in the pre-pass and in the counts.
struct AlphaSampleInput
{
    float4 Position : SV_Position;
    sample float2 TexCoord : TEXCOORD0;
    uint Coverage : SV_Coverage;
    bool FrontFace : SV_IsFrontFace;
    uint Sample : SV_SampleIndex;
};

// The sample index is read (it is never 4 or more) so that the shader runs
// per sample on every driver, not only where the interpolation mode implies it.
void SceneAlphaDepthPerSamplePS(AlphaSampleInput input)
{
    if (!AlphaKept(input.TexCoord) || input.Sample >= 4)
        discard;
}

[earlydepthstencil]
void SceneAlphaPerSamplePS(AlphaSampleInput input)
{
    bool kept = AlphaKept(input.TexCoord);
    CountQuad(uint2(input.Position.xy), input.Coverage & (1u << input.Sample), 1, kept,
              input.FrontFace);
    if (!kept)
        discard;
}

// ------------------------------------------------------------------ picture

Texture2D<uint> StatsSrv1 : register(t0);
Texture1D<uint> CounterSrv : register(t1);
Texture2D<uint> StatsSrv2 : register(t2);

struct VisVertexOutput
{
    float4 Position : SV_Position;
    float2 TexCoord : TEXCOORD0;
};

// The full-screen quad at depth 0, which passes LESS_EQUAL against any scene depth.
VisVertexOutput VisVS(VertexInput input)
{
    VisVertexOutput output;
    output.Position = float4(input.Position.xy, 0.0, 1.0);
    output.TexCoord = input.TexCoord;
    return output;
}

// 5 x 7 glyphs, two words each: bit (row * 5 + column) of the first word for
// rows 0 to 5 (top down, column 0 at the left), bits 0 to 4 of the second
// word for row 6.
static const uint Font[72] = {
    0x233AE62E, 0x0E, //  0 '0'
    0x084210C4, 0x0E, //  1 '1'
    0x0444422E, 0x1F, //  2 '2'
    0x2304111F, 0x0E, //  3 '3'
    0x11F4A988, 0x08, //  4 '4'
    0x23083C3F, 0x0E, //  5 '5'
    0x2317844C, 0x0E, //  6 '6'
    0x0422221F, 0x02, //  7 '7'
    0x2317462E, 0x0E, //  8 '8'
    0x110F462E, 0x06, //  9 '9'
    0x0C000000, 0x06, // 10 '.'
    0x32222263, 0x18, // 11 '%'
    0x22A22A31, 0x11, // 12 'X'
    0x084F9080, 0x00, // 13 '+'
    0x000F8000, 0x00, // 14 '-'
    0x00000000, 0x00, // 15 ' '
    0x231FC62E, 0x11, // 16 'A'
    0x2210862E, 0x0E, // 17 'C'
    0x2318C62F, 0x0F, // 18 'D'
    0x0217843F, 0x1F, // 19 'E'
    0x0217843F, 0x01, // 20 'F'
    0x231E862E, 0x1E, // 21 'G'
    0x231FC631, 0x11, // 22 'H'
    0x0842108E, 0x0E, // 23 'I'
    0x02108421, 0x1F, // 24 'L'
    0x239ACE31, 0x11, // 25 'N'
    0x2318C62E, 0x0E, // 26 'O'
    0x0217C62F, 0x01, // 27 'P'
    0x1358C62E, 0x16, // 28 'Q'
    0x1257C62F, 0x11, // 29 'R'
    0x2107043E, 0x0F, // 30 'S'
    0x0842109F, 0x04, // 31 'T'
    0x2318C631, 0x0E, // 32 'U'
    0x1518C631, 0x04, // 33 'V'
    0x08422A31, 0x04, // 34 'Y'
    0x2318D771, 0x11, // 35 'M'
};

static const uint GlyphDot = 10;
static const uint GlyphPercent = 11;
static const uint GlyphX = 12;
static const uint GlyphPlus = 13;
static const uint GlyphMinus = 14;
static const uint GlyphSpace = 15;

// Labels as glyph codes: "EFFICIENCY" at 0, "OVERSHADING" at 10,
// "LIVE PIXELS" at 21, "QUAD INVOCATIONS" at 32, "DISCARDED" at 48; for
// multisampled frames "LANE EFF" at 57, "SAMPLE EFF" at 65, "4X PER PIXEL"
// at 75 and "4X PER SAMPLE" at 87.
static const uint Labels[100] = {
    19, 20, 20, 23, 17, 23, 19, 25, 17, 34,
    26, 33, 19, 29, 30, 22, 16, 18, 23, 25, 21,
    24, 23, 33, 19, 15, 27, 23, 12, 19, 24, 30,
    28, 32, 16, 18, 15, 23, 25, 33, 26, 17, 16, 31, 23, 26, 25, 30,
    18, 23, 30, 17, 16, 29, 18, 19, 18,
    24, 16, 25, 19, 15, 19, 20, 20,
    30, 16, 35, 27, 24, 19, 15, 19, 20, 20,
    4, 12, 15, 27, 19, 29, 15, 27, 23, 12, 19, 24,
    4, 12, 15, 27, 19, 29, 15, 30, 16, 35, 27, 24, 19,
};

// How many times a quad was shaded: 1 (the ideal) cool, rising to 8 or more.
static const float3 Ramp[8] = {
    float3(0.16, 0.30, 0.95),
    float3(0.00, 0.70, 0.90),
    float3(0.10, 0.80, 0.40),
    float3(0.65, 0.88, 0.10),
    float3(1.00, 0.85, 0.05),
    float3(1.00, 0.55, 0.05),
    float3(0.92, 0.18, 0.10),
    float3(0.85, 0.20, 0.85),
};

static const float3 TextColour = float3(1.0, 1.0, 1.0);
static const float3 PanelColour = float3(0.10, 0.10, 0.12);
static const float3 TrackColour = float3(0.22, 0.22, 0.26);
static const float3 BarColour = float3(0.55, 0.68, 0.90);
// A pixel whose lane an alpha test discarded (and none kept): shaded, then thrown away.
static const float3 DiscardColour = float3(0.55, 0.55, 0.55);

// Layout in units (a unit is a square of pixels that grows with the screen):
// a glyph cell is 6 x 9 units; the statistics panel sits at the top left,
// the legend at the bottom left.
static const int Margin = 2;
static const int Padding = 2;
static const int CellWidth = 6;
static const int LineHeight = 9;
static const int InfoColumns = 17;
static const int InfoLines = 7;
static const int BarStart = 12;  // units from the text origin
static const int BarLength = 52; // ends 2 units before the percent column
static const int PercentColumn = 11;
static const int SwatchPitch = 12;
static const int LegendWidth = 96;
static const int LegendHeight = 34;

// Table reads by a per-pixel index, as a run of selects over the table's
// constant entries: the rasteriser turns an indexed read of a local array
// into far more work per pixel than one compare and select per entry.
float3 RampColour(int step)
{
    float3 c = Ramp[0];
    [unroll] for (int i = 1; i < 8; ++i)
        if (step == i)
            c = Ramp[i];
    return c;
}

uint LabelAt(int index)
{
    uint glyph = Labels[0];
    [unroll] for (int i = 1; i < 100; ++i)
        if (index == i)
            glyph = Labels[i];
    return glyph;
}

uint FontWord(uint index)
{
    uint word = Font[0];
    [unroll] for (uint i = 1; i < 72; ++i)
        if (index == i)
            word = Font[i];
    return word;
}

bool GlyphBit(uint glyph, int2 position)
{
    if (position.x < 0 || position.x >= 5 || position.y < 0 || position.y >= 7)
        return false;
    uint bitIndex = uint(position.y * 5 + position.x);
    uint word = FontWord(glyph * 2 + (bitIndex < 30 ? 0 : 1));
    return ((word >> (bitIndex < 30 ? bitIndex : bitIndex - 30)) & 1) != 0;
}

// round(a x 10^decimals / b), halves up, by long division so that nothing
// overflows 32 bits; the CPU reference rounds the same way. Denominators past
// 2^27 (tens of millions of quad invocations) are scaled down first.
uint RoundedRatio(uint a, uint b, uint decimals)
{
    [loop] while (b >= (1u << 27))
    {
        a >>= 1;
        b >>= 1;
    }
    uint divisor = 2 * b;
    uint quotient = (2 * a) / divisor;
    uint remainder = (2 * a) % divisor;
    for (uint i = 0; i < decimals; ++i)
    {
        remainder *= 10;
        quotient = quotient * 10 + remainder / divisor;
        remainder = remainder % divisor;
    }
    if (remainder + b >= divisor)
        quotient += 1;
    return quotient;
}

uint DigitCount(uint value)
{
    uint count = 1;
    [loop] while (value >= 10)
    {
        value /= 10;
        ++count;
    }
    return count;
}

// Glyph at position index of a number with a fixed count of decimals and a
// suffix ("55.3%"), or "-" alone when the number is undefined.
uint NumberGlyph(bool defined, uint value, uint decimals, uint suffix, uint index)
{
    if (!defined)
        return index == 0 ? GlyphMinus : GlyphSpace;
    uint digits = max(DigitCount(value), decimals + 1);
    uint length = digits + (decimals > 0 ? 1 : 0);
    if (index == length)
        return suffix;
    if (index > length)
        return GlyphSpace;
    uint integerDigits = digits - decimals;
    if (decimals > 0 && index == integerDigits)
        return GlyphDot;
    uint digit = index < integerDigits ? index : index - 1;
    // Dividing by the constant 10 becomes a multiply; dividing by a power of
    // ten only known per pixel would be a true division on every pixel.
    for (uint i = digit + 1; i < digits; ++i)
        value /= 10;
    return value % 10;
}

struct FrameCounters
{
    uint4 Count;
    uint Invocations;
    uint LivePixels;
    uint Kept; // live pixels that did not discard
    uint Largest;
    bool Multisampled;
    uint KeptSamples; // live samples of lanes that did not discard
    uint ShadedSamples;
};

FrameCounters ReadCounters()
{
    FrameCounters c;
    c.Invocations = 0;
    c.LivePixels = 0;
    c.Largest = 0;
    c.Multisampled = ModeSamples > 1;
    uint liveSamples = c.Multisampled ? CounterSrv.Load(int2(LiveSamplesCounter, 0)) : 0;
    uint discardedSamples =
        c.Multisampled ? CounterSrv.Load(int2(DiscardedSamplesCounter, 0)) : 0;
    c.KeptSamples = liveSamples - min(liveSamples, discardedSamples);
    c.ShadedSamples = c.Multisampled ? CounterSrv.Load(int2(ShadedSamplesCounter, 0)) : 0;
    for (uint k = 0; k < 4; ++k)
    {
        c.Count[k] = CounterSrv.Load(int2(k, 0));
        c.Invocations += c.Count[k];
        c.LivePixels += c.Count[k] * (k + 1);
        c.Largest = max(c.Largest, c.Count[k]);
    }
    c.Kept = c.LivePixels - min(c.LivePixels, CounterSrv.Load(int2(4, 0)));
    return c;
}

// What the panels make of one pixel. The look-up tables are read once, at
// the end of VisPS, and not where each panel decides: each place a table is
// indexed by a per-pixel value costs every pixel of the rasteriser's block,
// whichever branch the pixel takes. Colour applies unless RampStep picks a
// ramp colour; a glyph's lit bit then draws text over either. The glyph is
// Labels[Label] when Label is not negative, else Glyph.
struct PanelPixel
{
    float3 Colour;
    int RampStep;
    int Label;
    uint Glyph;
    int2 InCell;
};

// A label's glyph at index: a place in Labels, or a space past its end.
void SetLabel(inout PanelPixel p, uint start, uint length, uint index)
{
    if (index < length)
        p.Label = int(start + index);
    else
        p.Glyph = GlyphSpace;
}

// The statistics panel: efficiency, overshading, and a bar per live-pixel
// count with its share of the quad invocations. position is in units from
// the text origin.
void InfoPanel(int2 position, int2 pixelInUnit, int unit, FrameCounters c, inout PanelPixel p)
{
    int textLine = position.y / LineHeight;
    p.InCell = int2(position.x % CellWidth, position.y % LineHeight);
    uint column = uint(position.x / CellWidth);
    bool any = c.Invocations > 0;

    // Each line's number, chosen first so that a pixel works out one ratio
    // and lays out one number rather than one per line: its neighbours in
    // the rasteriser's block may lie on other lines, and divisions by values
    // only known at run time cost the same whether a line is drawn or not.
    // Lines 3 to 6: the share of quad invocations with k + 1 live pixels.
    uint k = uint(clamp(textLine - 3, 0, 3));
    uint numerator = c.Count[k];
    uint denominator = c.Invocations;
    uint ratioDecimals = 3;
    uint shownDecimals = 1;
    uint suffix = GlyphPercent;
    uint numberColumn = PercentColumn;
    if (textLine == 0)
    {
        // Quad efficiency: kept live pixels / (4 x quad invocations), in
        // percent (a lane that discarded did no useful work).
        numerator = c.Kept;
        denominator = 4 * c.Invocations;
        numberColumn = 11;
    }
    else if (textLine == InfoLines)
    {
        // Sample efficiency: kept live samples / samples the lanes shade (a
        // discarded lane's samples were shaded for nothing, as the lane was).
        numerator = c.KeptSamples;
        denominator = c.ShadedSamples;
    }
    else if (textLine == 1)
    {
        // Overshading: lanes shaded per live pixel, 4 x quad invocations / live pixels.
        numerator = 4 * c.Invocations;
        denominator = c.LivePixels;
        ratioDecimals = 2;
        shownDecimals = 2;
        suffix = GlyphX;
        numberColumn = 12;
    }

    int lines = c.Multisampled ? InfoLines + 2 : InfoLines;
    if (textLine != 2 && textLine < lines && textLine != InfoLines + 1 && column >= numberColumn)
    {
        p.Glyph = NumberGlyph(any, RoundedRatio(numerator, denominator, ratioDecimals),
                              shownDecimals, suffix, column - numberColumn);
    }
    else if (textLine == 0)
    {
        // Multisampled, the lanes' efficiency and the samples' are told apart.
        if (c.Multisampled)
            SetLabel(p, 57, 8, column);
        else
            SetLabel(p, 0, 10, column);
    }
    else if (textLine == InfoLines && c.Multisampled)
    {
        SetLabel(p, 65, 10, column);
    }
    else if (textLine == InfoLines + 1 && c.Multisampled)
    {
        if (ModeSamplesPerLane == 1)
            SetLabel(p, 87, 13, column);
        else
            SetLabel(p, 75, 12, column);
    }
    else if (textLine == 1)
    {
        SetLabel(p, 10, 11, column);
    }
    else if (textLine == 2)
    {
        SetLabel(p, 21, 11, column);
    }
    else if (textLine < InfoLines)
    {
        if (column == 0)
            p.Glyph = k + 1;
        int barX = position.x - BarStart;
        int barY = position.y % LineHeight;
        if (barX >= 0 && barX < BarLength && barY >= 1 && barY < 6)
        {
            // Scaled to the largest counter, in pixels so small shares still show.
            float filled = c.Largest > 0 ? float(c.Count[k]) / float(c.Largest) : 0.0;
            int barPixel = barX * unit + pixelInUnit.x;
            p.Colour = float(barPixel) < filled * float(BarLength * unit) ? BarColour : TrackColour;
            p.Glyph = GlyphSpace;
        }
    }
}

// The legend: a swatch per ramp step, numbered 1 to 8+.
void LegendPanel(int2 position, inout PanelPixel p)
{
    int step = position.x / SwatchPitch;
    int inStep = position.x % SwatchPitch;
    if (position.y < LineHeight)
    {
        SetLabel(p, 32, 16, uint(position.x / CellWidth));
        p.InCell = int2(position.x % CellWidth, position.y);
    }
    else if (step >= 8)
    {
    }
    else if (position.y >= 3 * LineHeight)
    {
        // The swatch of discarded lanes, then its label.
        int y = position.y - 3 * LineHeight;
        if (position.x < 10 && y < 7)
            p.Colour = DiscardColour;
        else if (position.x >= SwatchPitch)
        {
            SetLabel(p, 48, 9, uint((position.x - SwatchPitch) / CellWidth));
            p.InCell = int2((position.x - SwatchPitch) % CellWidth, y);
        }
    }
    else if (position.y < 2 * LineHeight)
    {
        if (inStep < 10 && position.y < LineHeight + 7)
            p.RampStep = step;
    }
    else
    {
        p.InCell = int2(inStep % CellWidth, position.y - 2 * LineHeight);
        p.Glyph = inStep < CellWidth ? uint(step + 1) : (step == 7 ? GlyphPlus : GlyphSpace);
    }
}

// n / unit for n >= 0, without an integer division (which the rasteriser
// does lane by lane): the float quotient of integers below 2^24 is never
// rounded up to the next integer, so truncating it is exact.
int2 DivideByUnit(int2 n, int unit)
{
    return int2(float2(n) / float(unit));
}

float4 VisPS(float4 position : SV_Position) : SV_Target
{
    int2 pixel = int2(position.xy);
    uint quadWidth, quadHeight;
    StatsSrv1.GetDimensions(quadWidth, quadHeight);
    int2 screen = int2(quadWidth, quadHeight) * 2;
    // 1 pixel per unit up to 799 pixels, 2 at 1024, 5 at 2048.
    int unit = max(1, min(screen.x, screen.y) / 400);

    PanelPixel p;
    p.Colour = float3(0.0, 0.0, 0.0);
    p.RampStep = -1;
    p.Label = -1;
    p.Glyph = GlyphSpace;
    p.InCell = int2(0, 0);

    int2 quadPos = pixel >> 1;
    if (quadPos.x < int(quadWidth) && quadPos.y < int(quadHeight))
    {
        uint invocations = StatsSrv1.Load(int3(quadPos, 0)) >> 16;
        if (invocations > 0)
            p.RampStep = int(min(invocations, 8u)) - 1;
        uint lane = uint((pixel.x & 1) | ((pixel.y & 1) << 1));
        uint marks = StatsSrv2.Load(int3(quadPos, 0));
        if (((marks >> lane) & 1) != 0 && ((marks >> (lane + 4)) & 1) == 0)
        {
            p.RampStep = -1;
            p.Colour = DiscardColour;
        }
    }

    FrameCounters counters = ReadCounters();

    int2 info = pixel - Margin * unit;
    int infoLines = counters.Multisampled ? InfoLines + 2 : InfoLines;
    int2 infoSize = int2(InfoColumns * CellWidth - 1, infoLines * LineHeight - 2) + 2 * Padding;
    if (all(info >= 0) && all(info < infoSize * unit))
    {
        p.Colour = PanelColour;
        p.RampStep = -1;
        int2 infoUnits = DivideByUnit(info, unit);
        int2 text = infoUnits - Padding;
        if (all(text >= 0))
            InfoPanel(text, info - infoUnits * unit, unit, counters, p);
    }

    // Drawn over the statistics panel where the two meet on a tiny screen.
    int2 legendSize = int2(LegendWidth, LegendHeight) + 2 * Padding;
    int2 legend = pixel - int2(Margin * unit, screen.y - (Margin + legendSize.y) * unit);
    if (all(legend >= 0) && all(legend < legendSize * unit))
    {
        p.Colour = PanelColour;
        p.RampStep = -1;
        p.Label = -1;
        p.Glyph = GlyphSpace;
        int2 inner = DivideByUnit(legend, unit) - Padding;
        if (all(inner >= 0))
            LegendPanel(inner, p);
    }

    float3 colour = p.RampStep >= 0 ? RampColour(p.RampStep) : p.Colour;
    uint glyph = p.Label >= 0 ? LabelAt(p.Label) : p.Glyph;
    if (GlyphBit(glyph, p.InCell))
        colour = TextColour;
    return float4(colour, 1.0);
}
