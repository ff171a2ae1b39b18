// All-or-nothing output: temporary files beside the targets, renamed into
// place once all of them are complete.
#include "tools/sdkmesh-convert/obj_model.h"

#include "platform/isolation/isolated_call.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace objconvert {

namespace {

namespace fs = std::filesystem;

// Writes the bytes into a new temporary file beside `path`; its name in `temp`.
bool WriteTemporary(const std::string& path, const std::vector<uint8_t>& bytes, std::string& temp,
                    std::string& error) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = path + ": is a folder";
        return false;
    }
    const fs::path target(path);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string name = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = path + ": cannot create the file: " + std::strerror(errno);
        return false;
    }
    temp = name;
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && isolation::WriteAll(fd, bytes.data(), bytes.size());
    const int writeErrno = errno;
    ok = (fsync(fd) == 0) && ok;
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        error = path + ": write error: " + std::strerror(writeErrno ? writeErrno : errno);
        unlink(name.c_str());
        temp.clear();
        return false;
    }
    return true;
}

} // namespace

bool WriteFilesAtomically(const std::vector<OutputFile>& files, std::string& error) {
    std::vector<std::string> temps;
    bool ok = true;
    for (const OutputFile& f : files) {
        std::string temp;
        if (!WriteTemporary(f.Path, *f.Bytes, temp, error)) {
            ok = false;
            break;
        }
        temps.push_back(temp);
    }
    // The last file (the model, which names the others) goes into place last.
    for (size_t i = 0; ok && i < temps.size(); ++i)
        if (std::rename(temps[i].c_str(), files[i].Path.c_str()) != 0) {
            error = files[i].Path + ": cannot put the file in place: " + std::strerror(errno);
            ok = false;
        } else {
            temps[i].clear();
        }
    for (const std::string& t : temps)
        if (!t.empty()) unlink(t.c_str());
    return ok;
}

} // namespace objconvert
