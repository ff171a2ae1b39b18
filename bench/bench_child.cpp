/*
 * Measures one job in the current process and prints medians under fixed names, which the driver
 * collects. Each mode parses its options first, so a bad option ends it before a window or device
 * exists. The frame, sweep and start-up modes drive the program's global renderer, while the load
 * mode creates a device of its own and the decode mode needs none. In the render modes the first
 * failure sets exitCode, which makes the later steps skip themselves, and control still reaches
 * StopRenderer. Objects holding device resources sit in inner blocks so that they are gone before
 * that call.
 */
#include "bench/bench_child.h"

#include "mesh/media_search.h"

#include "app/app.h"
#include "mesh/sdk_mesh.h"
#include "platform/d3d11/d3d11_host.h"
#include "platform/win32/win32_host.h"
#include "render/renderer.h"
#include "tools/cli/command_line.h"
#include "tools/headless-frame/headless_frame.h"
#include "tools/zivivev-sweep/model_source.h"
#include "tools/zivivev-sweep/sweep_frames.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zvbench {

namespace {

using Clock = std::chrono::steady_clock;

// The floating-point duration keeps fractions: 1500 microseconds come out as 1.5, not 1.
double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Takes a copy, so sorting leaves the caller's list in the order measured. An even count averages
// the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. An empty
// list gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// A child mode's options, those after its name ("zivivev-bench frame ...").
std::optional<int> ParseChild(CLI::App& app, int argc, char** argv) {
    zvcli::Configure(app, 18);
    // Dropping the first argument moves the mode's name, such as "frame", into the place of the
    // program name, so parsing begins at the options. A returned value is the exit code to leave
    // with at once; an empty result means go on.
    return zvcli::Parse(app, argc - 1, argv + 1);
}

// --size N (a frame of N x N) and --frames F.
std::optional<int> ParseFrameOptions(const char* mode, int argc, char** argv, int& size,
                                     int& frames) {
    // size and frames must already hold their defaults when this is called; SweepChild sets them
    // to the 1024 and 20 that the help texts name.
    CLI::App app("", std::string("zivivev-bench ") + mode);
    zvcli::AddInt(app, "--size", size, 2, 16384, "frames of N x N pixels (default 1024)");
    zvcli::AddInt(app, "--frames", frames, 1, 100000, "frames measured (default 20)");
    return ParseChild(app, argc, argv);
}

// The driver splits the line at white space, so a name must contain none. A median of 12.5 is
// printed as "frame_ms 12.500000".
void Report(const char* name, double value) {
    std::printf("%s %.6f\n", name, value);
}

// Writes to standard error, which leaves standard output to the figures, and returns 1 so that a
// caller can report and leave in one statement. E_FAIL, for instance, is shown as 0x80004005.
int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "zivivev-bench: %s: HRESULT 0x%08X\n", what, static_cast<unsigned>(hr));
    return 1;
}

using zvheadless::PumpMessages;

// The tools' counter read-back, with the staging texture released at the end.
class CounterReader {
  public:
    // Called once, before the first Read. On failure the caller sets its exit code, and that keeps
    // Read from being reached.
    HRESULT Create() { return zvheadless::CreateCounterStaging(&Staging); }
    ~CounterReader() {
        // The texture belongs to the renderer's device, so a reader has to be destroyed before
        // StopRenderer. The children enclose it in a block for this reason. The pointer is still
        // null if Create was never called.
        if (Staging) Staging->Release();
    }
    HRESULT Read(uint32_t counters[StatisticsCounterCount]) {
        return zvheadless::ReadCounters(Staging, counters);
    }

  private:
    ID3D11Texture1D* Staging = nullptr;
};

// Program frames (with their counter read-back) and another piece of work
// alternate, so that anything else running on the machine weighs on both
// alike. The child's exit code: 0, or the failure's.
template <class Work>
int AlternateWithFrames(int frames, CounterReader& reader,
                        uint32_t counters[StatisticsCounterCount], const char* workName, Work work,
                        std::vector<double>& frameTimes, std::vector<double>& workTimes) {
    // Room for every sample is set aside up front, so the loop does not stop to grow the lists.
    frameTimes.reserve(frames);
    workTimes.reserve(frames);
    for (int i = 0; i < frames; ++i) {
        // The counter read-back belongs to the timed span because it is the wait for the GPU;
        // without it only the recording and submitting of the frame would be measured. Checking
        // the result and storing the time come after the second clock reading and cost the figure
        // nothing.
        Clock::time_point start = Clock::now();
        RenderFrame();
        HRESULT hr = reader.Read(counters);
        Clock::time_point stop = Clock::now();
        if (FAILED(hr)) return Fail("reading the counters", hr);
        frameTimes.push_back(Ms(start, stop));

        start = Clock::now();
        // work must return an HRESULT and must itself wait for whatever it wants timed. A failure
        // ends the alternation at once, and the samples gathered so far stay in the caller's
        // lists, unused.
        hr = work();
        stop = Clock::now();
        if (FAILED(hr)) return Fail(workName, hr);
        workTimes.push_back(Ms(start, stop));
    }
    return 0;
}

HRESULT OpenHeadless(int width, int height) {
    // OpenMainWindow takes no size, so the host is told the wanted one here, and this has to
    // happen before the window is opened.
    win32host::SetHeadless(true, width, height);
    return OpenMainWindow(GetModuleHandleW(nullptr), SW_SHOWDEFAULT);
}

// The program's own start-up on a square headless window: the child's exit
// code on failure, 0 when the renderer is ready for frames.
int StartHeadless(int size) {
    HRESULT hr = OpenHeadless(size, size);
    if (FAILED(hr)) return Fail("opening the headless window", hr);
    hr = StartRenderer();
    if (FAILED(hr)) {
        // A failed start-up may have got through some of its stages, so the teardown runs here as
        // well. The step's name is read afterwards, as wWinMain does, which relies on StopRenderer
        // leaving it in place.
        StopRenderer();
        std::fprintf(stderr, "zivivev-bench: start-up failed: %s\n", LastFailedStep());
        return Fail("start-up", hr);
    }
    // The children run no message loop, so what the window's opening queued is dealt with here
    // instead of waiting into the measurements.
    PumpMessages();
    return 0;
}

} // namespace

// Warm-up, capture and one trial resubmission come before any timing. The timed part then
// alternates a full program frame with a resubmission of the captured one, which costs what the
// driver and GPU need without the program's own work.
int FrameChild(int argc, char** argv) {
    int size = 1024, frames = 20;
    UINT samples = 1;
    bool perSample = false;
    {
        // The option callbacks write to samples and perSample by reference. Both keep their
        // initial values, 1 and false, when the options are absent.
        CLI::App app("", "zivivev-bench frame");
        zvcli::AddInt(app, "--size", size, 2, 16384, "frames of N x N pixels (default 1024)");
        zvcli::AddInt(app, "--frames", frames, 1, 100000, "frames measured (default 20)");
        zvcli::AddChoice(
            app, "--msaa", {"1", "4"}, [&](const std::string& v) { samples = v == "4" ? 4 : 1; },
            "samples per pixel (default 1)");
        zvcli::AddChoice(
            app, "--shading", {"pixel", "sample"},
            [&](const std::string& v) { perSample = v == "sample"; },
            "shaded per pixel (default) or per sample");
        if (const std::optional<int> exit = ParseChild(app, argc, argv)) return *exit;
    }
    if (const int failed = StartHeadless(size)) return failed;
    // The mode is chosen after start-up, when the device exists, and before the warm-up, so that
    // warm-up, capture and measured frames all use the same one.
    HRESULT modeResult = SetRenderMode(samples, perSample);
    if (FAILED(modeResult)) {
        std::fprintf(stderr, "zivivev-bench: %s\n", LastFailedStep());
        StopRenderer();
        return Fail("choosing the multisampling mode", modeResult);
    }

    int exitCode = 0;
    {
        // This block ends before StopRenderer, which releases the reader's texture while its
        // device is still there.
        CounterReader reader;
        uint32_t counters[StatisticsCounterCount] = {};
        HRESULT hr = reader.Create();
        if (FAILED(hr)) {
            exitCode = Fail("creating the counter read-back", hr);
        }
        // Warm-up: pipelines, caches, the driver's threads.
        for (int i = 0; exitCode == 0 && i < 3; ++i) {
            RenderFrame();
            hr = reader.Read(counters);
            if (FAILED(hr)) exitCode = Fail("reading the counters", hr);
        }
        if (exitCode == 0) {
            // Asking for the capture only after the warm-up means that a settled frame is
            // recorded. The read-back that follows lets this frame finish before its commands are
            // submitted again.
            d3d11host::CaptureNextFrame(RendererState.Device);
            RenderFrame();
            hr = reader.Read(counters);
            if (FAILED(hr)) exitCode = Fail("reading the counters", hr);
        }
        if (exitCode == 0) {
            // One resubmission goes untimed, so the first measured one is not also the first ever
            // made.
            hr = d3d11host::ResubmitCapturedFrame(RendererState.Device, 1);
            if (FAILED(hr)) exitCode = Fail("resubmitting the captured frame", hr);
        }
        std::vector<double> frameTimes, limitTimes;
        if (exitCode == 0)
            exitCode = AlternateWithFrames(
                frames, reader, counters, "resubmitting the captured frame",
                [] { return d3d11host::ResubmitCapturedFrame(RendererState.Device, 1); },
                frameTimes, limitTimes);
        if (exitCode == 0) {
            // Printed only after every step has succeeded. The counters are those of the last
            // program frame, since each read-back goes into the same array, and the driver looks
            // them up as counter0 to counter3.
            Report("frame_ms", Median(frameTimes));
            Report("limit_ms", Median(limitTimes));
            for (int k = 0; k < 4; ++k)
                Report(("counter" + std::to_string(k)).c_str(), counters[k]);
        }
    }
    StopRenderer();
    return exitCode;
}

int SweepChild(int argc, char** argv) {
    int size = 1024, frames = 20;
    if (const std::optional<int> exit = ParseFrameOptions("sweep", argc, argv, size, frames))
        return *exit;
    // The model as the sweep reads it, before its start-up.
    ModelSource source;
    std::string error;
    // The model is read before the window opens, so a missing or unreadable one ends the child
    // with nothing to tear down.
    if (!FindModel("", source, error)) {
        std::fprintf(stderr, "zivivev-bench: %s\n", error.c_str());
        return 1;
    }
    if (const int failed = StartHeadless(size)) return failed;

    int exitCode = 0;
    {
        SweepFrames sweep;
        CounterReader reader;
        uint32_t counters[StatisticsCounterCount] = {};
        // The geometry is moved into the sweep, and source must not be used for it afterwards.
        // Prepare puts its explanation in error, which is printed ahead of the HRESULT line.
        HRESULT hr = sweep.Prepare(std::move(source.Geometry), {1.0}, error);
        if (FAILED(hr)) {
            std::fprintf(stderr, "zivivev-bench: %s\n", error.c_str());
            exitCode = Fail("preparing the sweep", hr);
        }
        if (exitCode == 0) {
            hr = reader.Create();
            if (FAILED(hr)) exitCode = Fail("creating the counter read-back", hr);
        }
        // One row serves the warm-up and all timed steps, so its FrameMs must be copied out after
        // each step.
        SweepRow row;
        // Warm-up: pipelines, caches, the driver's threads.
        for (int i = 0; exitCode == 0 && i < 3; ++i) {
            // The warm-up goes through both kinds of work that are measured later. If the step
            // fails the frame is skipped, and the same check below reports either failure.
            hr = sweep.Step(0, 16.0, row);
            if (SUCCEEDED(hr)) {
                RenderFrame();
                hr = reader.Read(counters);
            }
            if (FAILED(hr)) exitCode = Fail("warming up", hr);
        }
        // Sweep steps at the start view; each step's own frame time is kept too.
        std::vector<double> frameTimes, stepTimes, rowTimes;
        // The step's callback appends to this list inside the timed span, so growing it there
        // would count as sweep time.
        rowTimes.reserve(frames);
        if (exitCode == 0)
            exitCode = AlternateWithFrames(
                frames, reader, counters, "a sweep step",
                [&] {
                    // The frame time the sweep measured for itself is kept only for a step that
                    // worked. The result is passed on, so a failed step also ends the alternation.
                    const HRESULT step = sweep.Step(0, 16.0, row);
                    if (SUCCEEDED(step)) rowTimes.push_back(row.FrameMs);
                    return step;
                },
                frameTimes, stepTimes);
        if (exitCode == 0) {
            Report("frame_ms", Median(frameTimes));
            Report("sweep_step_ms", Median(stepTimes));
            Report("sweep_frame_ms", Median(rowTimes));
        }
    }
    StopRenderer();
    return exitCode;
}

// Instead of calling StartRenderer it runs the stages itself, to read the clock between them. A
// change to the stages or their order there has to be repeated here.
int StartupChild(int argc, char** argv) {
    bool noCompiles = false;
    CLI::App app("", "zivivev-bench startup");
    app.add_flag("--no-compiles", noCompiles,
                 "start-up and the first frame only (peak memory of a load)");
    if (const std::optional<int> exit = ParseChild(app, argc, argv)) return *exit;
    const bool compiles = !noCompiles;
    // The clock starts once the options are parsed, so parsing is in no figure.
    const Clock::time_point begin = Clock::now();
    HRESULT hr = OpenHeadless(1024, 1024);
    if (FAILED(hr)) return Fail("opening the headless window", hr);
    const Clock::time_point windowDone = Clock::now();

    // StartRenderer's stages, in its order, each timed.
    hr = CreateDeviceAndTargets();
    const Clock::time_point deviceDone = Clock::now();
    // After a failure the remaining stages are skipped while the clock is still read. The
    // near-zero spans this gives are never printed, because the failure returns below.
    if (SUCCEEDED(hr)) hr = CreateShaders();
    const Clock::time_point shadersDone = Clock::now();
    if (SUCCEEDED(hr)) hr = CreateTechniqueObjects();
    const Clock::time_point objectsDone = Clock::now();
    if (FAILED(hr)) {
        StopRenderer();
        std::fprintf(stderr, "zivivev-bench: start-up failed: %s\n", LastFailedStep());
        return Fail("start-up", hr);
    }
    LoadModelAndSetUpCamera();
    const Clock::time_point modelDone = Clock::now();
    // Runs after the model's clock reading, so the time spent on messages is in no stage.
    PumpMessages();

    int exitCode = 0;
    {
        CounterReader reader;
        hr = reader.Create();
        if (FAILED(hr)) exitCode = Fail("creating the counter read-back", hr);
        // The read-back texture is not part of start-up.
        const Clock::time_point frameStart = Clock::now();
        uint32_t counters[StatisticsCounterCount];
        if (exitCode == 0) {
            RenderFrame();
            hr = reader.Read(counters);
            if (FAILED(hr)) exitCode = Fail("reading the counters", hr);
        }
        const Clock::time_point frameDone = Clock::now();
        if (exitCode == 0) {
            Report("window_ms", Ms(begin, windowDone));
            Report("device_ms", Ms(windowDone, deviceDone));
            Report("shaders_ms", Ms(deviceDone, shadersDone));
            Report("objects_ms", Ms(shadersDone, objectsDone));
            Report("model_ms", Ms(objectsDone, modelDone));
            Report("first_frame_ms", Ms(frameStart, frameDone));
            // Adding two spans leaves out the message handling and the read-back texture between
            // them. With 900 ms up to the model and 40 ms for the frame the total is 940 ms, even
            // if 5 ms passed in between.
            Report("total_ms", Ms(begin, modelDone) + Ms(frameStart, frameDone));
        }
    }

    // The five compilations alone (the compiler is warm by now, as it is for
    // every compilation but the first during start-up).
    static const char* const entryPoints[][2] = {{"SceneVS", "vs_5_0"},
                                                 {"ScenePS", "ps_5_0"},
                                                 {"SceneDepthPS", "ps_5_0"},
                                                 {"VisVS", "vs_5_0"},
                                                 {"VisPS", "ps_5_0"}};
    for (const auto& entry : entryPoints) {
        // With --no-compiles, or after an earlier failure, the first pass leaves the loop and no
        // compile figure is printed.
        if (exitCode != 0 || !compiles) break;
        ID3DBlob* code = nullptr;
        const Clock::time_point start = Clock::now();
        hr = CompileEntryPoint(entry[0], entry[1], &code);
        const Clock::time_point stop = Clock::now();
        // Released before the result is checked, so success and failure both free the blob, and
        // after the clock is read, so freeing it is not timed.
        if (code) code->Release();
        if (FAILED(hr)) {
            exitCode = Fail("compiling an entry point", hr);
            break;
        }
        // SceneVS becomes compile_SceneVS_ms. The driver builds the same names from a list of its
        // own and requires each of them, so the two lists must agree.
        Report(("compile_" + std::string(entry[0]) + "_ms").c_str(), Ms(start, stop));
    }
    StopRenderer();
    return exitCode;
}

namespace {

// What a load needs at the least: the file in memory with one read, and a
// vertex and an index buffer made from its bytes.
HRESULT PlainLoad(ID3D11Device* device, const WCHAR* name, const uint64_t layout[4],
                  ID3D11Buffer** vertexBuffer, ID3D11Buffer** indexBuffer) {
    // layout holds the vertex offset and size, then the index offset and size, all in bytes from
    // the start of the file. The two output pointers must be null on entry, because the caller
    // releases whatever is not null, even after a failure.
    HANDLE file = CreateFileW(name, FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return MediaNotFound;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    const DWORD bytes = size.u.LowPart;
    BYTE* block = new (std::nothrow) BYTE[bytes];
    if (!block) {
        CloseHandle(file);
        return E_OUTOFMEMORY;
    }
    DWORD read = 0;
    const BOOL ok = ReadFile(file, block, bytes, &read, nullptr);
    CloseHandle(file);
    // A short read is refused, and so is a range that runs past the end. In a file of 1000 bytes,
    // vertices at 200 with 600 bytes fit, while indices at 800 with 300 bytes would end at 1100
    // and fail.
    if (!ok || read != bytes || layout[0] + layout[1] > bytes || layout[2] + layout[3] > bytes) {
        delete[] block;
        return E_FAIL;
    }
    D3D11_BUFFER_DESC desc{};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    desc.ByteWidth = static_cast<UINT>(layout[1]);
    D3D11_SUBRESOURCE_DATA initial{};
    initial.pSysMem = block + layout[0];
    HRESULT hr = device->CreateBuffer(&desc, &initial, vertexBuffer);
    if (SUCCEEDED(hr)) {
        // The same description serves both buffers; only the binding, the size and the source
        // change. If this second creation fails, the vertex buffer is already with the caller, who
        // releases it.
        desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
        desc.ByteWidth = static_cast<UINT>(layout[3]);
        initial.pSysMem = block + layout[2];
        hr = device->CreateBuffer(&desc, &initial, indexBuffer);
    }
    // The loader keeps its block for the model's life; freeing ours is not
    // timed work it does at load.
    delete[] block;
    return hr;
}

// Waits until the device has done everything submitted so far (buffer
// uploads included), so that one load's GPU work never lands in the next.
void WaitForDevice(ID3D11Device* device, ID3D11DeviceContext* context) {
    // The buffer exists only to be mapped, and its contents are not looked at. If it cannot be
    // made or mapped the function just returns, and the load is not counted as failed.
    D3D11_BUFFER_DESC desc{};
    desc.ByteWidth = 16;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Buffer* staging = nullptr;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging))) return;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) context->Unmap(staging, 0);
    staging->Release();
}

} // namespace

int LoadChild(int argc, char** argv) {
    std::string file;
    int repeats = 5;
    uint64_t layout[4] = {};
    CLI::App app("", "zivivev-bench load");
    zvcli::AddFile(app, "--file", "NAME", file, "the .sdkmesh loaded")->required();
    app.add_option_function<std::string>(
           "--layout",
           [&layout](const std::string& v) {
               // The extra character catches text after the fourth number: "10,20,30,40" converts
               // four items and passes, "10,20,30,40x" converts five and "10,20" only two, and
               // both of those are refused.
               char tail = 0;
               if (std::sscanf(v.c_str(), "%lu,%lu,%lu,%lu%c", &layout[0], &layout[1], &layout[2],
                               &layout[3], &tail) != 4)
                   throw zvcli::Bad("--layout", v, "VOFF,VBYTES,IOFF,IBYTES");
           },
           "where its vertex and index data lie")
        ->type_name("VOFF,VBYTES,IOFF,IBYTES")
        ->required();
    zvcli::AddInt(app, "--repeats", repeats, 1, 10000, "loads of each kind (default 5)");
    if (const std::optional<int> exit = ParseChild(app, argc, argv)) return *exit;
    std::u16string wide(file.begin(), file.end());

    static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                               D3D_FEATURE_LEVEL_10_0};
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3D_FEATURE_LEVEL obtained{};
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 3,
                                   D3D11_SDK_VERSION, &device, &obtained, &context);
    // A machine with no usable hardware device is measured on the software one. Only the second
    // failure ends the child.
    if (FAILED(hr))
        hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 3,
                               D3D11_SDK_VERSION, &device, &obtained, &context);
    if (FAILED(hr)) return Fail("creating the device", hr);

    std::vector<double> loadTimes, plainTimes;
    int exitCode = 0;
    for (int i = 0; exitCode == 0 && i < repeats; ++i) {
        ID3D11Buffer* vertexBuffer = nullptr;
        ID3D11Buffer* indexBuffer = nullptr;
        Clock::time_point start = Clock::now();
        hr = PlainLoad(device, wide.c_str(), layout, &vertexBuffer, &indexBuffer);
        Clock::time_point stop = Clock::now();
        // Releasing comes after the clock reading and is not timed. After a failure part of the
        // way, one pointer or both may still be null.
        if (vertexBuffer) vertexBuffer->Release();
        if (indexBuffer) indexBuffer->Release();
        WaitForDevice(device, context);
        if (FAILED(hr)) {
            exitCode = Fail("reading the model and creating its buffers", hr);
            break;
        }
        plainTimes.push_back(Ms(start, stop));

        {
            // The mesh lives in a block of its own, so it is destroyed before the wait below and
            // before the next pass starts.
            CSdkMesh mesh;
            start = Clock::now();
            hr = mesh.LoadFromFile(device, nullptr, wide.c_str(), false, nullptr, nullptr);
            stop = Clock::now();
            // A mesh with buffers still pending has not done the work being compared, so it counts
            // as a failure. E_FAIL stands in there because hr itself would be a success code.
            if (FAILED(hr) || mesh.PendingBufferCount() != 0) {
                exitCode = Fail("CSdkMesh::LoadFromFile", FAILED(hr) ? hr : E_FAIL);
                break;
            }
            loadTimes.push_back(Ms(start, stop));
        }
        WaitForDevice(device, context);
    }
    if (exitCode == 0) {
        Report("load_ms", Median(loadTimes));
        Report("plain_ms", Median(plainTimes));
    }
    // The meshes and buffers of all passes are gone by now, so the context and the device are the
    // last to go.
    context->Release();
    device->Release();
    return exitCode;
}

int DecodeChild(int argc, char** argv) {
    std::string file;
    int repeats = 5;
    CLI::App app("", "zivivev-bench decode");
    zvcli::AddFile(app, "--file", "NAME", file, "the image decoded")->required();
    zvcli::AddInt(app, "--repeats", repeats, 1, 10000, "decodes (default 5)");
    if (const std::optional<int> exit = ParseChild(app, argc, argv)) return *exit;
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    // A file that could not be opened and one with no bytes both end up here. The exit code is 2,
    // against 1 for a decode that fails.
    if (bytes.empty()) {
        std::fprintf(stderr, "zivivev-bench: decode needs --file with an image\n");
        return 2;
    }
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        int w = 0, h = 0, components = 0;
        const Clock::time_point start = Clock::now();
        // The file is already in memory, so no disk access is timed. The last argument asks for
        // four channels whatever the image holds; its own channel count goes to components and is
        // not used.
        stbi_uc* pixels =
            stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &components, 4);
        const Clock::time_point stop = Clock::now();
        if (!pixels) return Fail("decoding the image", E_FAIL);
        // Freed between the timed spans, so just one decoded image is held at a time.
        stbi_image_free(pixels);
        times.push_back(Ms(start, stop));
    }
    Report("decode_ms", Median(times));
    return 0;
}

} // namespace zvbench
