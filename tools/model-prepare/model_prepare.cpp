// Conversion through the sdkmesh-convert executable, run as a child process
// with its output collected, and the copying of a model with its textures.
#include "tools/model-prepare/model_prepare.h"

#include "mesh/sdkmesh_records.h"
#include "platform/isolation/child_program.h"
#include "tools/texture-path/texture_path.h"
#include "tools/json/utf8.h"
#include "tools/temp-files/signal_cleanup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zvprepare {

namespace {

namespace fs = std::filesystem;

bool IsSdkMesh(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".sdkmesh";
}

// The last non-empty line of a program's output, without its name prefix.
std::string LastLine(const std::string& text) {
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    const size_t begin = text.rfind('\n', end);
    std::string line = text.substr(begin == std::string::npos ? 0 : begin + 1,
                                   end - (begin == std::string::npos ? 0 : begin + 1) + 1);
    const std::string prefix = "sdkmesh-convert: ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    return line;
}

// Runs the program with the arguments, its stdout and stderr into `output`.
// Returns its exit code, or -1 (with `error` set) when it did not run or
// ended on a signal.
int Run(const std::vector<std::string>& args, std::string& output, std::string& error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "cannot start " + args[0] + ": " + std::strerror(errno);
        return -1;
    }
    isolation::ProgramStart start;
    start.Argv = args;
    start.Stdout = start.Stderr = fds[1];
    // A signal that removes our temporary folders ends the child first.
    start.Started = zvtemp::SetSignalChild;
    int spawned = 0;
    const pid_t pid = isolation::StartProgram(start, spawned);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        error = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    zvtemp::SetSignalChild(0);
    if (!WIFEXITED(status)) {
        error = args[0] + " ended on signal " + std::to_string(WTERMSIG(status));
        return -1;
    }
    return WEXITSTATUS(status);
}

// A texture name as the loader reads it: relative to the model's folder,
// with either slash; empty when it would leave that folder.
fs::path SafeRelative(const std::string& name) {
    std::string s = name;
    std::replace(s.begin(), s.end(), '\\', '/');
    const fs::path p = fs::path(s).lexically_normal();
    if (p.empty() || p.is_absolute() || *p.begin() == "..") return {};
    return p;
}

// Copies the textures `model` names from `from` into `folder`. A texture
// that is a symbolic link out of `from` is not copied (nor its bytes read).
bool CopyTextures(const fs::path& model, const fs::path& from, const fs::path& folder,
                  std::string& error) {
    std::vector<std::string> names;
    if (!TextureNames(model.string(), names, error)) return false;
    std::error_code ec;
    const fs::path resolvedFrom = fs::canonical(from.empty() ? "." : from, ec);
    for (const std::string& name : names) {
        const fs::path rel = SafeRelative(name);
        if (rel.empty()) continue;
        const fs::path source = from / rel, target = folder / rel;
        if (!fs::is_regular_file(source, ec)) continue; // the program reports a missing texture
        if (!zvtexture::InsideFolder(resolvedFrom, source)) continue;
        // Already there in the fresh folder: written by the converter out of
        // the model itself, never replaced by a file of the same name beside it.
        if (fs::exists(target, ec)) continue;
        fs::create_directories(target.parent_path(), ec);
        if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec)) {
            error = target.string() + ": cannot copy the texture: " + ec.message();
            return false;
        }
    }
    return true;
}

// A path as a program's argument that no option parser takes for an option.
std::string AsArgument(const std::string& path) {
    return path.starts_with("-") ? "./" + path : path;
}

// Whether the program's own file functions can name the file: they take
// backslashes for separators, UTF-8, and paths below MAX_PATH (260).
bool ProgramCanName(const fs::path& path) {
    std::error_code ec;
    const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
    return !ec && absolute.find('\\') == std::string::npos && absolute.size() < 240 &&
           zvjson::IsValidUtf8(absolute);
}

} // namespace

std::string ConverterPath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path("sdkmesh-convert") : exe.parent_path() / "sdkmesh-convert").string();
}

bool TextureNames(const std::string& sdkmeshPath, std::vector<std::string>& names,
                  std::string& error) {
    names.clear();
    std::ifstream in(sdkmeshPath, std::ios::binary);
    MeshFileHeader header{};
    if (!in || !in.read(reinterpret_cast<char*>(&header), sizeof header)) {
        error = sdkmeshPath + ": cannot read the model";
        return false;
    }
    std::set<std::string> seen;
    for (uint32_t m = 0; m < header.MaterialCount; ++m) {
        MaterialRecord record{};
        in.seekg(std::streamoff(header.MaterialTableOffset + uint64_t(m) * sizeof record));
        if (!in.read(reinterpret_cast<char*>(&record), sizeof record)) {
            error = sdkmeshPath + ": the material table is cut short";
            return false;
        }
        for (const char* field : {record.TextureFile0, record.TextureFile1, record.TextureFile2}) {
            const std::string name(field, strnlen(field, TextureNameBytes));
            if (!name.empty() && seen.insert(name).second) names.push_back(name);
        }
    }
    return true;
}

bool StageModel(const std::string& sdkmeshPath, const std::string& folder, const std::string& name,
                std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path target = fs::path(folder) / name;
    if (!(fs::exists(target, ec) && fs::equivalent(sdkmeshPath, target, ec)) &&
        !fs::copy_file(sdkmeshPath, target, fs::copy_options::overwrite_existing, ec)) {
        error = sdkmeshPath + ": cannot copy the model to " + target.string() + ": " + ec.message();
        return false;
    }
    return CopyTextures(sdkmeshPath, fs::path(sdkmeshPath).parent_path(), folder, error);
}

bool PrepareModel(const std::string& model, const std::string& workFolder,
                  const std::vector<std::string>& converterOptions, std::string& sdkmeshPath,
                  std::string& error, std::string* converterOutput) {
    std::error_code ec;
    const fs::path path(model);
    if (fs::is_directory(path, ec)) {
        error = model + ": is a folder, not a model file";
        return false;
    }
    if (!fs::exists(path, ec)) {
        error = model + ": no such file";
        return false;
    }
    fs::create_directories(workFolder, ec);
    if (!fs::is_directory(workFolder, ec)) {
        error = workFolder + ": cannot make the work folder";
        return false;
    }
    // The program gets a name of ours (short, no backslash) whatever the
    // user's file is called.
    const fs::path out = fs::path(workFolder) / "model.sdkmesh";
    if (IsSdkMesh(path)) {
        // Used as it is: an option for the converter would be dropped.
        if (!converterOptions.empty()) {
            error = model + ": " + converterOptions[0] +
                    ": converter options do not apply to an .sdkmesh, which is used as it is";
            return false;
        }
        if (ProgramCanName(path)) {
            sdkmeshPath = model;
            return true;
        }
        if (!StageModel(model, workFolder, out.filename().string(), error)) return false;
        sdkmeshPath = out.string();
        return true;
    }
    std::vector<std::string> args = {ConverterPath(), "--fit", "9"};
    args.insert(args.end(), converterOptions.begin(), converterOptions.end());
    // "--" would be taken for a file name by a converter option parser that
    // stops at it; the two paths go last in any case, never as options.
    args.push_back(AsArgument(model));
    args.push_back(AsArgument(out.string()));
    std::string output;
    const int code = Run(args, output, error);
    if (code < 0) return false;
    if (code != 0) {
        error = LastLine(output);
        if (error.empty())
            error = model + ": the converter failed (exit code " + std::to_string(code) + ")";
        return false;
    }
    if (converterOutput) *converterOutput = output;
    // From where the model really is: the converter looked for the textures
    // there (a model reached through a symbolic link).
    const fs::path from = fs::weakly_canonical(fs::absolute(path, ec), ec).parent_path();
    if (!CopyTextures(out, from, workFolder, error)) return false;
    sdkmeshPath = out.string();
    return true;
}

bool CheckMaterialOption(const std::string& option, const std::string& value, std::string& error) {
    if (value == "auto" || value == "off") return true;
    if (option == "--alpha-test") {
        char* end = nullptr;
        const double cutoff = std::strtod(value.c_str(), &end);
        if (!value.empty() && *end == 0 && cutoff >= 0 && cutoff <= 1) return true;
        error = "--alpha-test: '" + value + "' is not auto, off or a cutoff from 0 to 1";
    } else {
        error = option + ": '" + value + "' is not auto or off";
    }
    return false;
}

std::vector<std::string> ConverterOptions(const std::string& up, const std::string& alphaTest,
                                          const std::string& twoSided) {
    std::vector<std::string> options;
    if (!up.empty()) options.insert(options.end(), {"--up", up});
    if (!alphaTest.empty()) options.insert(options.end(), {"--alpha-test", alphaTest});
    if (!twoSided.empty()) options.insert(options.end(), {"--two-sided", twoSided});
    return options;
}

} // namespace zvprepare
