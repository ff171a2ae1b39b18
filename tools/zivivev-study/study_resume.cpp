/*
 * Decides whether a model's earlier result can be used again. SaveResult stores the row with the
 * files it came from and a key; EarlierResult rebuilds the key from those files as they are now,
 * with the present options and tools, and takes the row only if both keys are equal. ChangedSince
 * asks instead whether the inputs changed after a given moment.
 */
#include "tools/zivivev-study/study_resume.h"

#include "tools/json/json_text.h"
#include "tools/sdkmesh-convert/model_files.h"
#include "tools/zivivev-study/study_inputs.h"

#include <sys/stat.h>

namespace zvstudy {

namespace {

std::vector<std::string> Strings(const zvjson::Json& list) {
    std::vector<std::string> out;
    for (const zvjson::Json& item : zvjson::ItemsOf(list))
        out.push_back(zvjson::TextOf(item));
    return out;
}

// Equal times count as later, so a file written at the very moment of since is taken as changed.
bool Later(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

} // namespace

std::string ResultKey(const ResultInputs& inputs, const std::string& options,
                      const std::string& tools, std::string& error) {
    std::string key;
    for (const std::string& path : inputs.Read) {
        struct stat s {};
        std::string hash;
        // Regular files only: a name in a copied result never makes this
        // read a device or wait on a pipe.
        if (stat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode) || !FileHash(path, hash)) {
            error = "cannot read " + path;
            return "";
        }
        // Time and size count beside the hash: a file touched but otherwise the same still gets a
        // new key.
        key += path + " size=" + std::to_string(s.st_size) +
               " mtime=" + std::to_string(s.st_mtim.tv_sec) + "." +
               std::to_string(s.st_mtim.tv_nsec) + " hash=" + hash + "\n";
    }
    // If a file that was absent appears, its line turns from missing to present and the old key no
    // longer matches.
    for (const std::string& path : inputs.Missing) {
        struct stat s {};
        key += path + (stat(path.c_str(), &s) == 0 ? " present\n" : " missing\n");
    }
    return key + options + " tools: " + tools;
}

bool ChangedSince(const ResultInputs& inputs, const timespec& since) {
    struct stat s {};
    // A read file that has gone counts as changed.
    for (const std::string& path : inputs.Read)
        if (stat(path.c_str(), &s) != 0 || Later(s.st_mtim, since)) return true;
    for (const std::string& path : inputs.Missing)
        if (stat(path.c_str(), &s) == 0) return true;
    return false;
}

bool EarlierResult(const std::string& resultFile, const std::string& options,
                   const std::string& tools, StudyRow& row) {
    // A result may have come from a shard: read only as much as ours take.
    constexpr uint64_t MaxResultBytes = uint64_t(16) << 20;
    std::string text, error;
    if (!objconvert::ReadBoundedFile(resultFile, MaxResultBytes, text, error)) return false;
    zvjson::Json saved;
    if (!zvjson::Parse(text, saved, error)) return false;
    const ResultInputs inputs{Strings(zvjson::Member(saved, "files_read")),
                              Strings(zvjson::Member(saved, "files_missing"))};
    // Without files the key would rest on options and tools alone, and no change to a model could
    // undo it.
    if (inputs.Read.empty()) return false;
    const std::string key = ResultKey(inputs, options, tools, error);
    if (key.empty() || zvjson::TextOf(zvjson::Member(saved, "key")) != key) return false;
    row = RowFromJson(zvjson::Member(saved, "row"));
    return !row.empty();
}

bool SaveResult(const std::string& resultFile, const std::string& key, const ResultInputs& inputs,
                const StudyRow& row, std::string& error) {
    // EarlierResult looks these members up by name, so both must change together.
    const zvjson::Json saved = {{"key", key},
                                {"files_read", inputs.Read},
                                {"files_missing", inputs.Missing},
                                {"row", RowJson(row)}};
    return WriteFileAtomically(resultFile, zvjson::Dump(saved) + "\n", error);
}

} // namespace zvstudy
