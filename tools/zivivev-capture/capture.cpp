// The capture run. It uses the program's own pieces in the program's order:
// OpenMainWindow (headless; hidden on Windows), StartRenderer, messages
// through MainWindowProc, RenderFrame, StopRenderer. Files are found exactly
// as the program finds them, from the current directory.
#include "capture.h"

#include "tools/zivivev-capture/bare_picture.h"

#include "app/app.h"
#include "camera/model_viewer_camera.h"
#include "mesh/media_search.h"
#include "mesh/sdk_mesh.h"
#include "platform/d3d11.h"
#include "render/renderer.h"
#include "tools/coverage-mask/coverage_mask.h"
#include "tools/headless-frame/headless_frame.h"
#include "tools/headless-frame/subset_report.h"
#include "tools/cli/command_line.h"
#include "tools/json/json_text.h"
#include "tools/temp-files/replaced_file.h"
#ifndef _WIN32
#include "platform/win32/win32_host.h"
#endif
#ifdef ZV_CAPTURE_MODEL_OPTION
#include "tools/model-prepare/model_prepare.h"
#include "tools/sdkmesh-convert/convert_options.h"
#include "tools/temp-files/temp_folder.h"
#endif

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <type_traits>

namespace {

// "A<sep>B<sep>..." into exactly count integers.
bool ParseInts(const char* text, char separator, int* values, int count) {
    // The caller must use values only after a true return: numbers are stored as they are parsed,
    // so a failure at the third field leaves the first two already overwritten.
    std::string s(text);
    size_t start = 0;
    for (int i = 0; i < count; ++i) {
        // The last field runs to the end of the string instead of to a separator, so with count 4
        // the text "1,2,3,4,5" hands "4,5" to zvcli::Int as one field.
        size_t stop = i + 1 < count ? s.find(separator, start) : s.size();
        // Too few separators end here. A found separator lies inside the string, so the next start
        // is at most s.size() and substr cannot throw; "1," gives an empty second field.
        if (stop == std::string::npos) return false;
        const std::optional<int> value = zvcli::Int(s.substr(start, stop - start));
        if (!value) return false;
        values[i] = *value;
        start = stop + 1;
    }
    return true;
}

#ifdef _WIN32
// Windows has no headless windows: the main window stays hidden, resized to
// the asked client area (which the system keeps within the screen's reach).
HRESULT OpenCaptureWindow(int width, int height) {
    // Created hidden and at its own size first; the asked size is applied below, once there is a
    // window to resize.
    HRESULT hr = OpenMainWindow(GetModuleHandleW(nullptr), SW_HIDE);
    if (FAILED(hr)) return hr;
    // SetWindowPos takes the outer size, so the client rectangle is first grown by the borders and
    // caption. AdjustWindowRect moves left and top below zero, which is why the differences are
    // passed and not right and bottom.
    RECT frame = {0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    if (!SetWindowPos(MainWindow, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return HRESULT_FROM_WIN32(GetLastError());
    // A successful SetWindowPos does not prove the size, so the client area is measured again.
    // Going on with another size would give pictures and statistics that don't match the width and
    // height reported in the JSON.
    RECT client{};
    GetClientRect(MainWindow, &client);
    if (client.right == width && client.bottom == height) return S_OK;
    std::fprintf(stderr, "zivivev-capture: the window's client area stays %ldx%ld, not %dx%d\n",
                 static_cast<long>(client.right), static_cast<long>(client.bottom), width, height);
    return E_INVALIDARG;
}
#else
HRESULT OpenCaptureWindow(int width, int height) {
    // The headless mode and the client size are set before OpenMainWindow, so the window is opened
    // with them and needs no resizing or measuring afterwards.
    win32host::SetHeadless(true, width, height);
    return OpenMainWindow(GetModuleHandleW(nullptr), SW_SHOWDEFAULT);
}
#endif

using zvheadless::PumpMessages;
using zvheadless::ReadCounters;

// Only queues the messages; the camera sees the drag when RunCapture next calls PumpMessages.
// Several drags therefore play one after the other, in the order they were posted.
void PostDrag(const CaptureOptions::Drag& drag) {
    constexpr int steps = 8;
    PostMessageW(MainWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(drag.X0, drag.Y0));
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing keeps the path even and makes the last step land exactly on
        // the end point: from 100 to 200 the moves go to 112, 125, 137 and so on up to 200. With
        // 16-bit coordinates the product stays far within an int.
        const int x = drag.X0 + (drag.X1 - drag.X0) * i / steps;
        const int y = drag.Y0 + (drag.Y1 - drag.Y0) * i / steps;
        PostMessageW(MainWindow, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
    }
    // The button's release carries no MK_LBUTTON, since by then the button is no longer down.
    PostMessageW(MainWindow, WM_LBUTTONUP, 0, MAKELPARAM(drag.X1, drag.Y1));
}

// Negative notches turn toward the user. Like PostDrag this only queues, so the turns take effect
// after the drags posted before them.
void PostWheel(int notches) {
    // One message per notch: positive turns away from the user.
    const int step = notches > 0 ? WHEEL_DELTA : -WHEEL_DELTA;
    const LPARAM centre =
        MAKELPARAM(static_cast<int>(ClientWidth / 2), static_cast<int>(ClientHeight / 2));
    // The step travels in the high word of wParam as 16 bits: -120 is stored as 0xFF88 and reads
    // back as -120 when the word is taken as signed.
    for (int i = 0; i < std::abs(notches); ++i)
        PostMessageW(MainWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(step)), centre);
}

// Copies a resource into a staging twin and maps it; waiting for the map is
// what makes a frame's time include the GPU's work.
template <class Texture, class Desc>
HRESULT MakeStaging(ID3D11Device* device, Texture* source, Texture** staging) {
    // This makes the staging twin only; the callers do the copy and the map. Size, format, mip
    // levels and sample count are kept from the source, because CopyResource needs both textures
    // to match.
    Desc desc;
    source->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    // Direct3D 11 refuses a staging resource with bind flags, so the source's flags must not be
    // carried over along with the rest of its description.
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    if constexpr (std::is_same_v<Texture, ID3D11Texture1D>)
        return device->CreateTexture1D(&desc, nullptr, staging);
    else
        return device->CreateTexture2D(&desc, nullptr, staging);
}

// The callback stb hands its encoded bytes to; context is the vector given to
// stbi_write_png_to_func. Appending keeps the result right however many pieces arrive.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Builds messages such as "cannot get the back buffer: HRESULT 0x80004005". The suffix is 20
// characters and a terminator, so it fits the 32 bytes.
std::string WithResult(const char* what, HRESULT hr) {
    char text[32];
    std::snprintf(text, sizeof text, ": HRESULT 0x%08X", static_cast<unsigned>(hr));
    return what + std::string(text);
}

// Encoded in memory first: stb's own file writer checks only the open.
bool WritePng(const std::string& file, const std::vector<unsigned char>& rgba, int width,
              int height, std::string& error) {
    std::vector<unsigned char> png;
    // The last argument is the row stride in bytes: rgba must hold height rows of width x 4 bytes
    // with no padding between them. stb returns 0 on failure.
    if (!stbi_write_png_to_func(AppendBytes, &png, width, height, 4, rgba.data(), width * 4)) {
        error = "cannot encode the picture as PNG";
        return false;
    }
    // The file is touched only after the encoding has succeeded, so a failed encoding leaves an
    // existing file as it was.
    return zvtemp::WriteWholeFile(file, png.data(), png.size(), error);
}

// Takes the pointer by reference so that it can be cleared: a second call does nothing, which lets
// PictureTarget be released by hand and again by its destructor.
template <class T> void ReleaseObject(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// The last frame's picture, drawn into a texture of our own in place of the
// back buffer: the swap chain's discard effect leaves the back buffer
// undefined once presented (black under Wine), and RenderFrame presents.
class PictureTarget {
  public:
    // Covers the ways out on which nobody called Release; after an explicit Release the pointers
    // are null and this does nothing.
    ~PictureTarget() { Release(); }

    // A twin of the back buffer to draw into, and one to read it back through.
    bool Create(std::string& error) {
        // Needs a started renderer, as it reads the swap chain and the device from RendererState.
        // On failure the objects made so far stay in the members until Release.
        ID3D11Texture2D* backBuffer = nullptr;
        HRESULT hr = RendererState.SwapChain->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                                        reinterpret_cast<void**>(&backBuffer));
        if (FAILED(hr)) {
            error = WithResult("cannot get the back buffer", hr);
            return false;
        }
        D3D11_TEXTURE2D_DESC desc;
        backBuffer->GetDesc(&desc);
        // GetBuffer added a reference. Only the description is needed, so the reference is given
        // back at once and doesn't hold on to the swap chain's buffer.
        backBuffer->Release();
        // Size, format and sample count stay those of the back buffer, so the new view can be
        // bound together with the renderer's own depth view.
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET;
        desc.CPUAccessFlags = 0;
        desc.MiscFlags = 0;
        ID3D11Device* device = RendererState.Device;
        hr = device->CreateTexture2D(&desc, nullptr, &texture_);
        // Each step runs only when the one before succeeded, so hr holds the first failure and the
        // single check below reports it.
        if (SUCCEEDED(hr)) hr = device->CreateRenderTargetView(texture_, nullptr, &view_);
        if (SUCCEEDED(hr))
            hr = MakeStaging<ID3D11Texture2D, D3D11_TEXTURE2D_DESC>(device, texture_, &staging_);
        if (FAILED(hr)) {
            error = WithResult("cannot create the picture's texture", hr);
            return false;
        }
        return true;
    }

    // From Bind to Unbind this target stands for the back buffer in the
    // frame; afterwards the back buffer is bound again, as a frame leaves it.
    void Bind() {
        // The renderer's view is borrowed, with no reference added. Each Bind needs its Unbind
        // before the next one: a second Bind would save view_ as if it were the back buffer's, and
        // the real view would be lost.
        backBufferView_ = RendererState.BackBufferView;
        RendererState.BackBufferView = view_;
    }
    void Unbind() {
        RendererStateRecord& r = RendererState;
        r.BackBufferView = backBufferView_;
        // Restoring the field alone would leave the output stage drawing into view_, so the back
        // buffer and the depth view are bound again as well.
        r.Context->OMSetRenderTargets(1, &r.BackBufferView, r.DepthView);
    }

    // The picture as a PNG file; on failure error says what and why.
    bool Write(const std::string& file, std::string& error) {
        // Call this after the bound frame has been drawn and before Release, since it reads
        // texture_ through staging_.
        ID3D11DeviceContext* context = RendererState.Context;
        context->CopyResource(staging_, texture_);
        D3D11_TEXTURE2D_DESC desc;
        staging_->GetDesc(&desc);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // With no flag against waiting, Map blocks until the GPU has finished the frame and the
        // copy, so the bytes read below are complete.
        HRESULT hr = context->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped);
        if (FAILED(hr)) {
            error = WithResult("cannot map the read-back texture", hr);
            return false;
        }
        // R8G8B8A8_UNORM, as the back buffer: the PNG's byte order already.
        std::vector<unsigned char> pixels(static_cast<size_t>(desc.Width) * desc.Height * 4);
        // Rows are copied one at a time because RowPitch may be larger than the row itself: a
        // picture 100 pixels wide keeps 400 bytes of each row and leaves out any padding behind
        // them.
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(&pixels[static_cast<size_t>(y) * desc.Width * 4],
                        static_cast<const unsigned char*>(mapped.pData) +
                            static_cast<size_t>(y) * mapped.RowPitch,
                        static_cast<size_t>(desc.Width) * 4);
        // mapped.pData is invalid from here on; the alpha pass and the encoder work on the copy in
        // pixels.
        context->Unmap(staging_, 0);

        // The picture is shown opaque whatever the effect writes into alpha.
        for (size_t i = 3; i < pixels.size(); i += 4)
            pixels[i] = 255;
        return WritePng(file, pixels, static_cast<int>(desc.Width), static_cast<int>(desc.Height),
                        error);
    }

    // Before StopRenderer, so that the device goes with the renderer's objects.
    void Release() {
        // Harmless when Create was never called or failed half-way, since null members are
        // skipped. backBufferView_ is left out because it belongs to the renderer.
        ReleaseObject(staging_);
        ReleaseObject(view_);
        ReleaseObject(texture_);
    }

  private:
    ID3D11Texture2D* texture_ = nullptr;
    ID3D11RenderTargetView* view_ = nullptr;
    ID3D11Texture2D* staging_ = nullptr;
    // Meaningful only between Bind and Unbind; no reference is held through it.
    ID3D11RenderTargetView* backBufferView_ = nullptr;
};

// A statistics texture of the last frame, read back whole.
bool ReadStatsTexture(ID3D11Texture2D* texture, std::vector<uint32_t>& texels, UINT& width,
                      UINT& height, std::string& error) {
    // Used for the per-quad statistics textures, whose texels are taken as 32 bits each. The
    // outputs are filled only on success; on failure error is set and the staging texture doesn't
    // outlive the call.
    ID3D11Texture2D* staging = nullptr;
    HRESULT hr = MakeStaging<ID3D11Texture2D, D3D11_TEXTURE2D_DESC>(RendererState.Device, texture,
                                                                    &staging);
    if (FAILED(hr)) {
        error = WithResult("cannot read the quad statistics back", hr);
        return false;
    }
    ID3D11DeviceContext* context = RendererState.Context;
    context->CopyResource(staging, texture);
    D3D11_TEXTURE2D_DESC desc;
    staging->GetDesc(&desc);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    hr = context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        // The staging texture is a plain COM pointer with no owner object, so this way out has to
        // release it itself.
        staging->Release();
        error = WithResult("cannot map the quad statistics", hr);
        return false;
    }
    // The size comes from the texture itself, so callers learn the quad grid here and need not
    // derive it from the client size.
    width = desc.Width, height = desc.Height;
    texels.resize(static_cast<size_t>(width) * height);
    for (UINT y = 0; y < height; ++y)
        std::memcpy(&texels[static_cast<size_t>(y) * width],
                    static_cast<const unsigned char*>(mapped.pData) +
                        static_cast<size_t>(y) * mapped.RowPitch,
                    static_cast<size_t>(width) * 4);
    context->Unmap(staging, 0);
    staging->Release();
    return true;
}

// The last frame's shaded quads, as the picture shows them, into a bare
// picture file: its crop into bounds.
bool WriteBarePicture(const std::string& file, int bounds[4], std::string& error) {
    // Both textures are read before anything is built, so a failure on either leaves bounds and
    // the file untouched. Only the first one's size is passed on: the marks are read on the same
    // quad grid.
    std::vector<uint32_t> invocations, marks;
    UINT width = 0, height = 0, markWidth = 0, markHeight = 0;
    if (!ReadStatsTexture(RendererState.StatsTexture1, invocations, width, height, error) ||
        !ReadStatsTexture(RendererState.StatsTexture2, marks, markWidth, markHeight, error))
        return false;
    // High 16 bits: the quad's invocations.
    for (uint32_t& texel : invocations)
        texel >>= 16;
    const BarePicture bare =
        MakeBarePicture(invocations, marks, static_cast<int>(width), static_cast<int>(height),
                        static_cast<int>(ClientWidth), static_cast<int>(ClientHeight));
    // Stored before the check for an empty crop, so that CaptureJson can tell from the zero width
    // that there was no picture.
    bounds[0] = bare.X, bounds[1] = bare.Y, bounds[2] = bare.Width, bounds[3] = bare.Height;
    // A frame without shaded quads counts as success: no file is written and the run goes on to
    // its other outputs.
    if (bare.Width == 0) return true;
    return WritePng(file, bare.Rgba, bare.Width, bare.Height, error);
}

// The last frame's covered quads: the statistics pass's per-quad texture
// read back, a quad covered when any of its invocations had a live pixel.
bool WriteCoverage(const std::string& file, std::string& error) {
    std::vector<uint32_t> texels;
    UINT width = 0, height = 0;
    // There is no call whose result could be reported when the texture does not exist, so E_FAIL
    // stands in to give the message the same form as the others.
    if (!RendererState.StatsTexture1) {
        error = WithResult("cannot read the covered quads back", E_FAIL);
        return false;
    }
    if (!ReadStatsTexture(RendererState.StatsTexture1, texels, width, height, error)) return false;
    zvcoverage::CoverageMask mask;
    mask.Width = static_cast<int>(width);
    mask.Height = static_cast<int>(height);
    // One entry per quad, row by row as in the texture. Only the low 16 bits decide: 0x00020003 is
    // covered, while 0x00010000 was invoked once with no live pixel and stays uncovered.
    mask.Bits.resize(texels.size());
    for (size_t i = 0; i < texels.size(); ++i)
        mask.Bits[i] = (texels[i] & 0xFFFFu) != 0;
    const std::string bytes = zvcoverage::PbmBytes(mask);
    return zvtemp::WriteWholeFile(file, bytes.data(), bytes.size(), error);
}

} // namespace

// Returns the exit status when the program should end here, or nothing when options is filled in
// and the capture can run. Options are written while parsing, so use them only in the second case.
std::optional<int> ParseCaptureOptions(int argc, char** argv, CaptureOptions& options) {
    CLI::App app("Runs Zivivev's start-up and frames without a window, in the current directory\n"
                 "(Zivivev.fx there, the model found by the media search), and writes the picture\n"
                 "and the last frame's quad statistics.",
                 "zivivev-capture");
    zvcli::Configure(app, 23);
    zvcli::AddSize(app, options.Width, options.Height, "client size (default 1024x1024)");
    zvcli::AddInt(app, "--frames", options.Frames, 1, 100000,
                  "frames to render (default 1); frame_ms is their median,\n"
                  "and the first frame also builds the pipelines");
    // A vector option would by default swallow every value that follows it. Here each --drag takes
    // one value and repeated ones are all kept, so the callback sees the whole list in
    // command-line order.
    app.add_option_function<std::vector<std::string>>(
           "--drag",
           [&](const std::vector<std::string>& drags) {
               for (const std::string& v : drags) {
                   int p[4];
                   // ParseInts must come first, as p is filled only when it succeeds. The range is
                   // that of the 16-bit halves PostDrag packs the coordinates into: 32768 would
                   // read back as -32768.
                   if (!ParseInts(v.c_str(), ',', p, 4) ||
                       std::any_of(p, p + 4, [](int c) { return c < -32768 || c > 32767; }))
                       throw zvcli::Bad("--drag", v, "X0,Y0,X1,Y1");
                   options.Drags.push_back({p[0], p[1], p[2], p[3]});
               }
           },
           "left-button drag before the frames (may repeat)")
        ->type_name("X0,Y0,X1,Y1")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    zvcli::AddInt(app, "--wheel", options.WheelNotches, -10000, 10000,
                  "mouse-wheel notches before the frames (+ away, - toward)",
                  "-10000 to 10000 notches");
    zvcli::AddFile(app, "--out", "FILE.png", options.OutFile,
                   "write the last frame's picture as PNG");
    zvcli::AddFile(app, "--bare", "FILE.png", options.BareFile,
                   "write the last frame's picture without the panel and the\n"
                   "legend, cropped to the shaded quads with a margin (not\n"
                   "written when nothing was shaded)");
    zvcli::AddFile(app, "--coverage", "FILE.pbm", options.CoverageFile,
                   "write which 2 x 2 quads the last frame covered, one bit\n"
                   "each, as a PBM bitmap");
    app.add_flag("--json", options.Json, "print one JSON object with the statistics on stdout");
    app.add_flag("--by-subset", options.BySubset,
                 "the statistics of each subset as well: a table on stdout,\n"
                 "worst first by wasted lanes (with --json: a \"subsets\"\n"
                 "array instead)");
    zvcli::AddFile(app, "--subset", "NAME|INDEX", options.OnlySubset,
                   "count only that subset's quads (the whole model still in\n"
                   "the depth pre-pass, so what it hides stays hidden)",
                   "a subset's name or index");
    zvcli::AddFile(app, "--model", "FILE", options.ModelFile,
                   "draw FILE instead of the program's model: an .sdkmesh\n"
                   "as it is, any other format converted first (centred,\n"
                   "9 units across, as the default model)");
    zvcli::AddUp(app, options.Up, "the --model file's up axis, whatever it declares");
#ifdef ZV_CAPTURE_MODEL_OPTION
    objconvert::AddMaterialOptions(
        app, options.AlphaTest, options.TwoSided,
        "the --model file's cut-outs (see sdkmesh-convert --help)",
        "the --model file's two-sided materials (see sdkmesh-convert --help)");
#else
    // Without --model's conversion there is nothing to pass them on to.
    app.add_option("--alpha-test", options.AlphaTest, "the --model file's cut-outs")
        ->type_name("auto|off|CUTOFF");
    app.add_option("--two-sided", options.TwoSided, "the --model file's two-sided materials")
        ->type_name("auto|off");
#endif
    zvcli::AddChoice(
        app, "--msaa", {"1", "4"}, [&](const std::string& v) { options.Msaa = v == "4" ? 4 : 1; },
        "samples per pixel (default 1); at 4 the depth pre-pass and\n"
        "the statistics pass draw at the standard sample positions");
    zvcli::AddChoice(
        app, "--shading", {"pixel", "sample"},
        [&](const std::string& v) { options.PerSample = v == "sample"; },
        "the statistics shaded once per pixel (default) or once\n"
        "per sample (needs --msaa 4)");
    app.footer("An option's value never starts with \"--\".\n"
               "Exit status: 0 done; 1 failed (one line on standard error says why); 2 bad\n"
               "options; 3 the picture and statistics are written, but the model was not\n"
               "loaded (\"model_loaded\": false), so they show an empty scene.");
    // Nothing below may run after a status from Parse, since options may then be filled only in
    // part.
    if (const std::optional<int> exit = zvcli::Parse(app, argc, argv)) return exit;
    // Checked after the whole line is parsed, so --shading and --msaa may come in either order.
    if (options.PerSample && options.Msaa != 4)
        return zvcli::UsageError(app, "--shading sample needs --msaa 4");
    return std::nullopt;
}

// Figures that have no meaning for this frame are written as null rather than 0, so a reader can
// tell "nothing drawn" from a real zero. Reads stats as RunCapture leaves them after the last
// frame.
std::string CaptureJson(const CaptureOptions& options, const CaptureStatistics& stats) {
    zvjson::Json out;
    out["width"] = options.Width;
    out["height"] = options.Height;
    out["frames"] = options.Frames;
    out["model_loaded"] = stats.ModelLoaded;
    // The histogram's four; the counters after them feed the lane figures.
    out["counters"] = std::vector<uint32_t>(stats.Counters, stats.Counters + 4);
    // Summed from the same counters RunCapture uses for QuadInvocations and LivePixels, so the
    // figures taken from totals and from stats agree.
    const zvheadless::QuadTotals totals = zvheadless::SumCounters(stats.Counters);
    out["quad_invocations"] = stats.QuadInvocations;
    out["live_pixels"] = stats.LivePixels;
    // Only kept lanes are useful: a discarded one was shaded for nothing.
    out["quad_efficiency"] = zvheadless::RatioOrNull(stats.QuadInvocations > 0,
                                                     stats.QuadInvocations ? totals.Efficiency() : 0.0);
    // Lanes shaded per live pixel, four to a quad: 300 invocations for 800 live pixels give 1200 /
    // 800 = 1.5. The quotient is worked out even for 0 live pixels; floating-point division then
    // gives no usable number, and the condition beside it is false.
    out["overshading"] = zvheadless::RatioOrNull(stats.LivePixels > 0,
                                                 4.0 * static_cast<double>(stats.QuadInvocations) /
                                                     static_cast<double>(stats.LivePixels));
    out["discarded_pixels"] = totals.DiscardedPixels;
    out["quads_all_discarded"] = totals.QuadsAllDiscarded;
    out["back_face_share"] =
        zvheadless::RatioOrNull(stats.LivePixels > 0, stats.LivePixels ? totals.BackFaceShare() : 0.0);
    out["msaa"] = options.Msaa;
    out["shading"] = options.PerSample ? "sample" : "pixel";
    out["live_samples"] = stats.Samples.Live;
    out["discarded_samples"] = stats.Samples.Discarded;
    // Kept samples only, as kept lanes only in the quad efficiency.
    const double lanes = 4.0 * static_cast<double>(stats.QuadInvocations) *
                         (options.PerSample ? 1.0 : static_cast<double>(options.Msaa));
    // Shaded per pixel, an invocation stands for 4 lanes times the samples per pixel; shaded per
    // sample, for 4 samples. With 100 invocations at 4 samples that is 1600 or 400, so 1200 kept
    // samples in the first case give 0.75.
    out["sample_efficiency"] = zvheadless::RatioOrNull(
        stats.QuadInvocations > 0,
        stats.QuadInvocations ? static_cast<double>(stats.Samples.Kept()) / lanes : 0.0);
    out["frame_ms"] = zvjson::Number("%.6g", stats.FrameMilliseconds);
    out["first_frame_ms"] = zvjson::Number("%.6g", stats.FirstFrameMilliseconds);
    out["startup_ms"] = zvjson::Number("%.6g", stats.StartupMilliseconds);
    out["front_triangles"] = stats.FrontTriangles;
    // With no front-facing triangle there is no mean to give, and a 0 would read as triangles of
    // no area.
    out["mean_triangle_area"] = stats.FrontTriangles == 0
                                    ? zvjson::Json()
                                    : zvjson::Number("%.10g", stats.MeanTriangleArea);
    out["empty_reason"] =
        stats.EmptyReason.empty() ? zvjson::Json() : zvjson::Json(stats.EmptyReason);
    // The key is there only when --bare was asked for; null in it means that WriteBarePicture
    // found no shaded quad and wrote no file.
    if (!options.BareFile.empty()) {
        const int* b = stats.BareBounds;
        out["bare_bounds"] = b[2] == 0 ? zvjson::Json() : zvjson::Json({b[0], b[1], b[2], b[3]});
    }
    // Subsets stays null unless MeasureTriangles filled it for --by-subset, so the key is left out
    // of other runs.
    if (!stats.Subsets.is_null()) out["subsets"] = stats.Subsets;
    return zvjson::Dump(out);
}

namespace {

#ifdef ZV_CAPTURE_MODEL_OPTION
// --model: the file made ready (converted into a temporary folder when it is
// not an .sdkmesh) and loaded in place of the program's model. The folder
// goes once the start-up has loaded it, and on SIGINT or SIGTERM before.
class ModelOverride {
  public:
    // Also clears up after a Prepare that failed half-way, and on RunCapture's early returns.
    ~ModelOverride() { Loaded(); }
    bool Prepare(const CaptureOptions& options, std::string& error) {
        const std::string& model = options.ModelFile;
        const std::vector<std::string> converterOptions =
            zvprepare::ConverterOptions(options.Up, options.AlphaTest, options.TwoSided);
        // The folder is made before the file's format is looked at, so it exists for an .sdkmesh
        // too, and Loaded removes it in both cases.
        if (!folder_.Make({}, "zivivev-model", error)) return false;
        std::string sdkmesh, output;
        if (!zvprepare::PrepareModel(model, folder_.Path(), converterOptions, sdkmesh, error,
                                     &output))
            return false;
        // The preparation's output goes to standard error, because standard output is kept for the
        // JSON object or the subset table.
        std::fputs(output.c_str(), stderr);
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(sdkmesh, ec);
        // This global is what puts the file in place of the program's model; LoadedModelGeometry
        // reads it too. It has to be set before StartRenderer, and the path is made absolute so
        // that it doesn't depend on the current directory.
        ModelFileOverride = win32host::FromHostPath(absolute.string());
        return true;
    }
    // Call it only when both StartRenderer and LoadedModelGeometry are done: it takes away the
    // path and the file they read. It runs a second time from the destructor.
    void Loaded() {
        ModelFileOverride.clear();
        folder_.Remove();
    }

  private:
    zvtemp::TempFolder folder_;
};
#else
// This build has no converter: --model is refused.
class ModelOverride {
  public:
    // RunCapture prints this error and returns 1 before it opens a window.
    bool Prepare(const CaptureOptions& options, std::string& error) {
        error = "--model " + options.ModelFile + ": this build cannot convert models";
        return false;
    }
    // Kept so that RunCapture can make the same call in either build.
    void Loaded() {}
};
#endif

// The file the start-up loaded the model from, found as the loader finds it.
bool LoadedModelGeometry(ModelGeometry& geometry, std::string& error) {
    // Zero-filled, so the path copied in below is terminated without writing the terminator by
    // hand.
    WCHAR found[MAX_PATH] = {};
    if (!ModelFileOverride.empty()) {
        // A length equal to MAX_PATH is refused as well, since it would leave no room for the
        // terminating zero.
        if (ModelFileOverride.size() >= MAX_PATH) {
            error = "the model file's path is too long";
            return false;
        }
        std::copy(ModelFileOverride.begin(), ModelFileOverride.end(), found);
    } else if (FAILED(FindMediaFile(found, ModelFileName))) {
        error = "the model file is no longer found";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadModelFile(found, bytes)) {
        error = "the model file can no longer be read";
        return false;
    }
    // Model is passed along with the file's bytes, so this function is of use only once the
    // renderer has loaded a model; RunCapture checks Model.Header first.
    return ReadModelGeometry(bytes, Model, geometry, error);
}

double Milliseconds(std::chrono::steady_clock::time_point start,
                    std::chrono::steady_clock::time_point stop) {
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

// The model's triangles in the last frame's view, each subset's figures and
// why nothing was drawn, into stats.
void MeasureTriangles(const CaptureOptions& options, const ModelGeometry& geometry,
                      const zvheadless::SubsetCounters* subsets, int onlyEntry,
                      CaptureStatistics& stats) {
    // Must run after the last frame and before StopRenderer, as it uses the camera's view matrix
    // and the loaded Model. indices and ranges come from the same geometry, so the ranges can be
    // applied to this index list.
    const std::vector<uint32_t> indices = geometry.DrawnIndices();
    const std::vector<ModelGeometry::DrawRange> ranges = geometry.DrawRanges(Model);
    // The projection is built again from the client area's aspect ratio; only the view matrix is
    // taken from the camera.
    D3DXMATRIX projection;
    BuildFixedProjection(static_cast<float>(ClientWidth) / static_cast<float>(ClientHeight),
                         &projection);
    // The positions are projected once, and the meter then counts triangles for the whole model
    // here and for the subsets in CollectSubsets.
    TriangleMeter meter(geometry.Positions.size());
    meter.Project(geometry.Positions, Camera.ViewMatrix, projection, ClientWidth, ClientHeight);
    const ScreenTriangles whole = meter.Count(indices.data(), indices.size());
    stats.FrontTriangles = whole.Front;
    stats.MeanTriangleArea = whole.MeanArea;

    std::vector<zvheadless::SubsetFigures> figures;
    // Without subsets the list stays empty; RunCapture creates them for --by-subset and --subset,
    // the two cases that read figures below.
    if (subsets) zvheadless::CollectSubsets(*subsets, ranges, indices.data(), meter, figures);
    const uint64_t frameWasted = zvheadless::WastedLanes(stats.Counters);
    if (options.BySubset) {
        stats.Subsets = zvheadless::SubsetsJson(figures, frameWasted);
        // With --json the table is left out, so standard output holds one JSON object and nothing
        // else.
        if (!options.Json)
            std::fputs(zvheadless::SubsetTable(figures, frameWasted).c_str(), stdout);
    }
    if (stats.QuadInvocations == 0) {
        if (onlyEntry >= 0) {
            // onlyEntry is 0 or more only after Find succeeded on the subsets, so they exist here
            // and figures has been filled. It is a position in the list, not the subset's own
            // Index.
            const zvheadless::SubsetFigures& f = figures[static_cast<size_t>(onlyEntry)];
            stats.EmptyReason = zvheadless::EmptyReason(f.Triangles, f.Screen) +
                                " (or are hidden behind the rest of the model)";
        } else {
            // The list holds three indices per triangle: 36 of them are 12 triangles.
            stats.EmptyReason = zvheadless::EmptyReason(indices.size() / 3, whole);
        }
    }
}

} // namespace

// Up to the render mode a failure returns at once, stopping the renderer if its start was tried.
// After that, failures only set exitCode: the later steps check it and are skipped, and control
// still reaches the shared teardown at the end, which every new step must keep to.
int RunCapture(const CaptureOptions& options) {
    // Declared first so that it outlives all the rest; its destructor restores the program's own
    // model choice on each return.
    ModelOverride model;
    if (!options.ModelFile.empty()) {
        std::string error;
        if (!model.Prepare(options, error)) {
            std::fprintf(stderr, "zivivev-capture: %s\n", error.c_str());
            return 1;
        }
    }
    HRESULT hr = OpenCaptureWindow(options.Width, options.Height);
    if (FAILED(hr)) {
        std::fprintf(stderr, "zivivev-capture: could not open the window: HRESULT 0x%08X\n",
                     static_cast<unsigned>(hr));
        return 1;
    }
    // The start-up time begins here, so a --model conversion and the opening of the window are not
    // counted in it.
    const auto startupBegin = std::chrono::steady_clock::now();
    UseEffectBesideExecutable();
    hr = StartRenderer();
    // Taken before the geometry is read, which is work for the report and not part of the
    // program's start-up.
    const auto startupEnd = std::chrono::steady_clock::now();
    // The model's geometry for the triangle figures, read while its file is
    // still there: a --model conversion's folder goes once it is loaded.
    ModelGeometry geometry;
    // Not printed straight away: a geometry that cannot be read matters only if the triangles are
    // measured at the end.
    std::string geometryError;
    const bool haveGeometry =
        SUCCEEDED(hr) && Model.Header && LoadedModelGeometry(geometry, geometryError);
    // Done before the result is checked, so the temporary folder goes after a failed start-up too.
    model.Loaded();
    if (FAILED(hr)) {
        StopRenderer();
        std::fprintf(stderr, "zivivev-capture: start-up failed: %s: HRESULT 0x%08X\n",
                     LastFailedStep(), static_cast<unsigned>(hr));
        return 1;
    }
    // Set before the counters' staging twin is made, because the twin is copied from whichever
    // texture ActiveCounterTexture returns at that moment.
    hr = SetRenderMode(static_cast<UINT>(options.Msaa), options.PerSample);
    if (FAILED(hr)) {
        StopRenderer();
        std::fprintf(stderr, "zivivev-capture: %s\n", LastFailedStep());
        return 1;
    }
    // Whatever the window's creation queued goes through the window procedure
    // first, then the scripted input, in order.
    PumpMessages();
    for (const CaptureOptions::Drag& drag : options.Drags)
        PostDrag(drag);
    if (options.WheelNotches != 0) PostWheel(options.WheelNotches);
    // The second pump carries the scripted input to the camera. Without it the first frame would
    // be drawn from the view before the drags and wheel turns.
    PumpMessages();

    int exitCode = 0;
    CaptureStatistics stats{};
    stats.StartupMilliseconds = Milliseconds(startupBegin, startupEnd);
    // The start-up goes on without the model, as the program's does; only the
    // exit status tells a script.
    stats.ModelLoaded = Model.Header != nullptr;
    ID3D11Texture1D* counterStaging = nullptr;
    // A missing counter texture is turned into E_FAIL, so both cases share the message below.
    hr = ActiveCounterTexture() ? MakeStaging<ID3D11Texture1D, D3D11_TEXTURE1D_DESC>(
                                      RendererState.Device, ActiveCounterTexture(), &counterStaging)
                                : E_FAIL;
    if (FAILED(hr)) {
        std::fprintf(stderr, "zivivev-capture: cannot read the counters back: HRESULT 0x%08X\n",
                     static_cast<unsigned>(hr));
        exitCode = 1;
    }

    // By subset: the statistics pass drawn subset by subset (the frame's
    // figures and picture stay the same), or only the one asked for.
    std::unique_ptr<zvheadless::SubsetCounters> subsets;
    uint32_t only = zvheadless::SubsetCounters::AllSubsets;
    // Two numbers describe the chosen subset: onlyEntry is its place in the list, for looking up
    // its figures, and only is its Index, which Render takes. Here -1 means the whole model.
    int onlyEntry = -1;
    const bool splitFrame = options.BySubset || !options.OnlySubset.empty();
    // Without a model there are no subsets to split, so the frames are drawn the ordinary way and
    // the run ends with the status for a missing model.
    if (exitCode == 0 && splitFrame && stats.ModelLoaded) {
        subsets = std::make_unique<zvheadless::SubsetCounters>();
        std::string error;
        hr = subsets->Prepare(error);
        if (FAILED(hr)) {
            std::fprintf(stderr, "zivivev-capture: %s: HRESULT 0x%08X\n", error.c_str(),
                         static_cast<unsigned>(hr));
            exitCode = 1;
        } else if (!options.OnlySubset.empty()) {
            onlyEntry = subsets->Find(options.OnlySubset, error);
            if (onlyEntry < 0) {
                std::fprintf(stderr, "zivivev-capture: --subset %s: %s\n",
                             options.OnlySubset.c_str(), error.c_str());
                // An unknown subset counts as a bad option, status 2, although it shows only now:
                // names and indices can be checked only against the loaded model.
                exitCode = 2;
            } else {
                only = subsets->Subsets()[static_cast<size_t>(onlyEntry)].Index;
            }
        }
    }

    PictureTarget picture;
    const bool writePicture = !options.OutFile.empty();
    if (exitCode == 0 && writePicture) {
        std::string error;
        if (!picture.Create(error)) {
            std::fprintf(stderr, "zivivev-capture: %s\n", error.c_str());
            exitCode = 1;
        }
    }

    std::vector<double> times;
    times.reserve(static_cast<size_t>(options.Frames));
    // A failed frame sets exitCode and so ends the loop; times is complete only when exitCode is
    // still 0.
    for (int frame = 0; exitCode == 0 && frame < options.Frames; ++frame) {
        const auto start = std::chrono::steady_clock::now();
        // Only the last frame goes into the picture's texture: with 3 frames that is frame 2. The
        // earlier ones are drawn into the back buffer as usual.
        const bool pictureFrame = writePicture && frame + 1 == options.Frames;
        if (pictureFrame) picture.Bind();
        if (subsets) {
            // Draws the frame and delivers its counters in one call, where the other branch needs
            // RenderFrame and ReadCounters. Both are given the same fields of stats, so the
            // figures used later are the last frame's.
            hr = subsets->Render(only, stats.Counters, &stats.Samples);
        } else {
            RenderFrame();
            hr = ReadCounters(counterStaging, stats.Counters, &stats.Samples);
        }
        // Comes before hr is looked at, so the renderer has its own view back even when the frame
        // failed.
        if (pictureFrame) picture.Unbind();
        const auto stop = std::chrono::steady_clock::now();
        if (FAILED(hr)) {
            std::fprintf(stderr, "zivivev-capture: cannot map the counters: HRESULT 0x%08X\n",
                         static_cast<unsigned>(hr));
            exitCode = 1;
        }
        times.push_back(Milliseconds(start, stop));
    }
    if (counterStaging) counterStaging->Release();

    // The files are written after the loop, from what the last frame left in the textures, so
    // their cost isn't in the frame times. All of it has to happen before StopRenderer.
    if (exitCode == 0 && !options.BareFile.empty()) {
        std::string error;
        if (!WriteBarePicture(options.BareFile, stats.BareBounds, error)) {
            std::fprintf(stderr, "zivivev-capture: %s\n", error.c_str());
            exitCode = 1;
        }
    }

    if (exitCode == 0 && writePicture) {
        std::string error;
        if (!picture.Write(options.OutFile, error)) {
            std::fprintf(stderr, "zivivev-capture: %s\n", error.c_str());
            exitCode = 1;
        }
    }
    if (exitCode == 0 && !options.CoverageFile.empty()) {
        std::string error;
        if (!WriteCoverage(options.CoverageFile, error)) {
            std::fprintf(stderr, "zivivev-capture: %s\n", error.c_str());
            exitCode = 1;
        }
    }

    if (exitCode == 0) {
        const zvheadless::QuadTotals totals = zvheadless::SumCounters(stats.Counters);
        stats.QuadInvocations = totals.QuadInvocations;
        stats.LivePixels = totals.LivePixels;
        // The first frame's time must be taken before the sort, which loses the order. The list is
        // not empty: the options ask for at least one frame, and with exitCode 0 each one was
        // recorded.
        stats.FirstFrameMilliseconds = times.front();
        std::sort(times.begin(), times.end());
        const size_t n = times.size();
        // For an odd count the middle time, for an even count the mean of the two middle ones: 2,
        // 5, 9 give 5, and 2, 3, 5, 9 give 4.
        stats.FrameMilliseconds = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
        // The triangles are measured for what is printed: the JSON, the
        // table, or the reason for an empty picture.
        const bool measure = options.Json || options.BySubset || stats.QuadInvocations == 0;
        if (stats.ModelLoaded && measure) {
            if (haveGeometry) {
                MeasureTriangles(options, geometry, subsets.get(), onlyEntry, stats);
            } else {
                std::fprintf(stderr, "zivivev-capture: cannot measure the model's triangles: %s\n",
                             geometryError.c_str());
                // The files asked for are already written by now, but the figures to be printed
                // would be incomplete, so the run counts as failed and no JSON follows.
                exitCode = 1;
            }
        }
    }
    if (exitCode == 0) {
        // The reason goes to standard error, so it cannot mix with the JSON, and it leaves the
        // exit status alone: an empty picture is a valid result.
        if (!stats.EmptyReason.empty())
            std::fprintf(stderr, "zivivev-capture: %s\n", stats.EmptyReason.c_str());
        if (options.Json) std::printf("%s\n", CaptureJson(options, stats).c_str());
    }

    // The objects made on the renderer's device are let go before StopRenderer; left to the
    // destructors, they would be released only after the renderer had stopped.
    subsets.reset();
    picture.Release();
    StopRenderer();
    // Replaces only a 0, so a real failure keeps its own status even when the model is missing
    // too.
    if (exitCode == 0 && !stats.ModelLoaded) exitCode = CaptureExitModelNotLoaded;
    return exitCode;
}
