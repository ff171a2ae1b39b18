// All-or-nothing output: temporary files beside the targets, renamed into
// place once all of them are complete.
#include "tools/sdkmesh-convert/obj_model.h"

#include "tools/temp-files/replaced_file.h"

#include <cerrno>
#include <cstring>

namespace objconvert {

bool WriteFilesAtomically(const std::vector<OutputFile>& files, std::string& error) {
    // Those not put in place are removed when these go.
    std::vector<zvtemp::ReplacedFile> outputs(files.size());
    std::string ignored;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& path = files[i].Path;
        if (!outputs[i].Begin(path, ignored)) {
            const int err = outputs[i].Errno();
            error = path + (err == EISDIR ? std::string(": is a folder")
                                          : ": cannot create the file: " + std::string(std::strerror(err)));
            return false;
        }
        if (!outputs[i].Write(files[i].Bytes->data(), files[i].Bytes->size(), ignored)) {
            error = path + ": write error: " + std::strerror(outputs[i].Errno());
            return false;
        }
    }
    // The last file (the model, which names the others) goes into place last.
    for (size_t i = 0; i < files.size(); ++i)
        if (!outputs[i].Commit(ignored)) {
            error = files[i].Path + ": cannot put the file in place: " +
                    std::strerror(outputs[i].Errno());
            return false;
        }
    return true;
}

} // namespace objconvert
