// All-or-nothing output: temporary files beside the targets, renamed into
// place once all of them are complete.
#include "tools/sdkmesh-convert/obj_model.h"

#include "platform/isolation/isolated_call.h"
#include "tools/cleanup/remove_on_signal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace objconvert {

namespace {

namespace fs = std::filesystem;

// A temporary file, removed should a stop signal (Ctrl-C) end the program
// before it is renamed into place.
struct Temporary {
    std::string Name;
    int Entry = -1;
};

void Discard(Temporary& t) {
    if (!t.Name.empty()) unlink(t.Name.c_str());
    cleanup::Forget(t.Entry);
    t = Temporary{};
}

// Writes the bytes into a new temporary file beside `path`.
bool WriteTemporary(const std::string& path, const std::vector<uint8_t>& bytes, Temporary& temp,
                    std::string& error) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = path + ": is a folder";
        return false;
    }
    const fs::path target(path);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string name = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    int fd;
    {
        const cleanup::HoldSignals held; // no moment when the file is made but not entered
        fd = mkstemp(name.data());
        if (fd >= 0) temp = {name, cleanup::RemoveOnSignal(name)};
    }
    if (fd < 0) {
        error = path + ": cannot create the file: " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the output gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0 && isolation::WriteAll(fd, bytes.data(), bytes.size());
    const int writeErrno = errno;
    ok = (fsync(fd) == 0) && ok;
    ok = (close(fd) == 0) && ok;
    if (!ok) {
        error = path + ": write error: " + std::strerror(writeErrno ? writeErrno : errno);
        Discard(temp);
        return false;
    }
    return true;
}

} // namespace

bool WriteFilesAtomically(const std::vector<OutputFile>& files, std::string& error) {
    std::vector<Temporary> temps;
    bool ok = true;
    for (const OutputFile& f : files) {
        Temporary temp;
        if (!WriteTemporary(f.Path, *f.Bytes, temp, error)) {
            ok = false;
            break;
        }
        temps.push_back(temp);
    }
    // The last file (the model, which names the others) goes into place last.
    for (size_t i = 0; ok && i < temps.size(); ++i)
        if (std::rename(temps[i].Name.c_str(), files[i].Path.c_str()) != 0) {
            error = files[i].Path + ": cannot put the file in place: " + std::strerror(errno);
            ok = false;
        } else {
            temps[i].Name.clear(); // in place: only forgotten
            Discard(temps[i]);
        }
    for (Temporary& t : temps)
        Discard(t);
    return ok;
}

} // namespace objconvert
