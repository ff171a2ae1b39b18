// Arbitrary files through sdkmesh-convert, run as a user runs it (the first
// byte picks the file's extension, so every importer gets its turn): whatever
// assimp does in the converter's import child, the converter ends with a
// loadable SDKMESH or one line and exit code 1, never a signal or a hang. The
// converter runs as a program of its own, so nothing of this fuzzer's run
// time reaches the import child. The same bytes also go straight to the
// decoder of the import child's message, which must refuse anything that does
// not add up, and to the format checks the child makes before assimp reads.
#include "mesh/sdk_mesh.h"
#include "tools/sdkmesh-convert/assimp_import.h"
#include "tools/sdkmesh-convert/format_checks.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const Extensions[] = {"glb", "gltf", "ply", "stl", "fbx",
                                  "dae", "3ds",  "off", "x",   "ase"};

// A folder of its own, removed at exit (kept alive until then).
const std::string& Folder() {
    static const std::string* folder = [] {
        auto* f = new std::string(
            (std::filesystem::temp_directory_path() / "zv-fuzz-import-XXXXXX").string());
        if (!mkdtemp(f->data())) std::abort();
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return f;
    }();
    return *folder;
}

void CheckModel(const objconvert::ObjModel& model) {
    if (model.Indices.size() % 3 != 0) __builtin_trap();
    for (uint32_t i : model.Indices)
        if (i >= model.Vertices.size()) __builtin_trap();
    uint64_t next = 0;
    for (const objconvert::SubsetInfo& s : model.Subsets) {
        if (s.FirstIndex != next || s.IndexCount % 3 != 0) __builtin_trap();
        if (s.Material >= int(model.Materials.size())) __builtin_trap();
        next += s.IndexCount;
    }
    if (next != model.Indices.size()) __builtin_trap();
    for (const objconvert::MaterialInfo& m : model.Materials)
        if (m.EmbeddedTexture >= int(model.Textures.size())) __builtin_trap();
    for (const objconvert::Vertex& v : model.Vertices)
        for (float c : v.Position)
            if (!std::isfinite(c)) __builtin_trap();
}

// Runs the converter; its stderr in `err`. The wait status.
int Convert(const std::string& input, const std::string& output, std::string& err) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const std::string converter = ZV_SDKMESH_CONVERT;
    std::string timeoutOption = "--import-timeout", timeout = "2";
    std::string in = input, out = output;
    char* argv[] = {const_cast<char*>(converter.c_str()),
                    timeoutOption.data(),
                    timeout.data(),
                    in.data(),
                    out.data(),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, converter.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        err.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    objconvert::ObjModel model;
    objconvert::ImportReport report;
    std::string error;
    if (objconvert::DecodeMessage(std::vector<uint8_t>(data, data + size), model, report, error))
        CheckModel(model);
    else if (error.empty() || error.find('\n') != std::string::npos)
        __builtin_trap();
    if (size == 0) return 0;

    const std::string path =
        Folder() + "/in." + Extensions[data[0] % (sizeof Extensions / sizeof Extensions[0])];
    const std::string out = Folder() + "/out.sdkmesh";
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    // The checks of what assimp leaves unchecked run in the import child,
    // where a fault would pass for a crash of the importer: here they run
    // under this fuzzer's eyes.
    if (objconvert::FormatViolation(path).find('\n') != std::string::npos) __builtin_trap();
    std::remove(out.c_str());
    std::string err;
    const int status = Convert(path, out, err);
    if (!WIFEXITED(status)) __builtin_trap(); // a signal reached the converter
    if (WEXITSTATUS(status) == 0) {
        // Warnings (dropped points and lines) are allowed; the file must load.
        std::ifstream file(out, std::ios::binary);
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
        CSdkMesh mesh;
        if (mesh.LoadFromMemory(nullptr, nullptr, bytes.data(), UINT(bytes.size()), false, true,
                                nullptr, nullptr) != S_OK)
            __builtin_trap();
    } else if (WEXITSTATUS(status) != 1 || std::count(err.begin(), err.end(), '\n') != 1 ||
               err.rfind("sdkmesh-convert: " + path + ": ", 0) != 0 ||
               std::filesystem::exists(out)) {
        __builtin_trap(); // not one line naming the file, or a partial output
    }
    std::remove(path.c_str());
    return 0;
}
