/*
 * Joins the tables and model folders of several shard studies into one study folder. MergeStudies
 * first reads and checks each shard: finished, same options, same slice count, rows that belong to
 * it. It then checks that the slices fill the whole set once and that no model id repeats. Only
 * after that does it lock the output folder, copy the model folders in and write the joined table,
 * so a failed check leaves the output as it was. Any gate is judged last, on the joined rows.
 */
#include "tools/zivivev-study/study_merge.h"

#include "tools/zivivev-study/folder_lock.h"
#include "tools/zivivev-study/study_inputs.h"
#include "tools/zivivev-study/study_run.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace zvstudy {

namespace {

// Far more than a table of a hundred thousand models takes.
constexpr uint64_t MaxTableBytes = uint64_t(128) << 20;

// Returns 1, the exit code of a failed merge, so a caller can print and leave in one statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "zivivev-study: %s\n", message.c_str());
    return 1;
}

// Prints a line and no more: a skipped entry does not fail the merge or change its exit code.
void Skipped(const fs::path& path, const char* what) {
    std::fprintf(stderr, "zivivev-study: skipped %s: %s (only a shard's own files are merged)\n",
                 path.c_str(), what);
}

// Outside text kept to one line of the terminal's.
std::string Printable(std::string text) {
    // The cast matters: where char is signed, the bytes of a UTF-8 name are negative and would all
    // fall below 0x20. As it is, they pass unchanged, while a newline or an escape becomes '?'.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// One shard as read into memory. Folder stays as given on the command line, for the messages, and
// is made absolute only for the copying.
struct Shard {
    std::string Folder;
    StudyHeader Header;
    std::vector<StudyRow> Rows;
};

// The options that differ, as "size 64x64 against 32x32".
std::string Differences(const StudyHeader& a, const StudyHeader& b) {
    // Keyed by name, so an option recorded on one side only still gets an entry, with an empty
    // value on the other. A shard made with --msaa 4 against one without gives "msaa 4 against the
    // default, shading pixel against the default".
    std::map<std::string, std::pair<std::string, std::string>> all;
    for (const auto& [name, value] : a.Options)
        all[name].first = value;
    for (const auto& [name, value] : b.Options)
        all[name].second = value;
    std::string text;
    for (const auto& [name, values] : all) {
        if (values.first == values.second) continue;
        const auto shown = [](const std::string& v) { return v.empty() ? "the default" : v; };
        text += (text.empty() ? "" : ", ") + name + " " + shown(values.first) + " against " +
                shown(values.second);
    }
    return text;
}

// A row the study could have written for its slice: its id is the one made
// from its path, and its links are that id's files.
bool RowIsOwn(const StudyRow& row, const StudyHeader& header, std::string& why) {
    const std::string& path = Cell(row, "path");
    const std::string& id = Cell(row, "id");
    if (path.empty() || !fs::path(path).is_absolute()) {
        why = "a model without an absolute path";
        return false;
    }
    // The id names the folder that MergeStudies later removes, copies and renames under models/.
    // Recomputing it from the path keeps a table from naming some other folder there.
    if (id != ModelId(path)) {
        why = "the model id '" + Printable(id) + "' is not the study's for " + Printable(path);
        return false;
    }
    if (!InShard(path, header.ShardIndex, header.ShardCount)) {
        why = Printable(path) + " is not of slice " + std::to_string(header.ShardIndex) + " of " +
              std::to_string(header.ShardCount);
        return false;
    }
    // An empty link is allowed, for a model without that file. A filled one must be exactly
    // models/ID/plot.png or its like, relative to the study folder, because that is where the
    // merge puts the copied file.
    for (const auto& [column, file] :
         {std::pair{"picture", "picture.png"}, {"plot", "plot.png"}, {"sweep_csv", "sweep.csv"}}) {
        const std::string& link = Cell(row, column);
        if (!link.empty() && link != "models/" + id + "/" + file) {
            why = "the " + std::string(column) + " link '" + Printable(link) + "' is not the study's";
            return false;
        }
    }
    return true;
}

// The shard's regular files and folders of one model, into a folder of
// ours; a symbolic link or anything else is skipped with a line.
bool CopyModelFolder(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    const fs::file_status top = fs::symlink_status(from, ec);
    // Nothing is created in this case, not even the folder to; the caller tests for its existence
    // before renaming it.
    if (ec || !fs::exists(top)) return true; // a model whose tools made nothing
    if (fs::is_symlink(top)) {
        Skipped(from, "a symbolic link");
        return true;
    }
    if (!fs::is_directory(top)) {
        Skipped(from, "not a folder");
        return true;
    }
    fs::create_directories(to, ec);
    // A folder is visited before its contents, so the parent of each target exists by the time a
    // file is copied. Links to folders are not followed by default. A failed step of the walk ends
    // the loop through ec and is reported after it, while entryError belongs to one entry.
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        const fs::file_status status = it->symlink_status(entryError);
        // The part below from is kept: from/a/b.png becomes to/a/b.png.
        const fs::path target = to / it->path().lexically_relative(from);
        if (fs::is_symlink(status)) {
            Skipped(it->path(), "a symbolic link");
        } else if (fs::is_directory(status)) {
            fs::create_directory(target, entryError);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, entryError);
        } else {
            Skipped(it->path(), "not a regular file");
        }
        if (entryError) {
            error = "cannot copy " + it->path().string() + ": " + entryError.message();
            return false;
        }
    }
    if (ec) error = "cannot copy " + from.string() + ": " + ec.message();
    return !ec;
}

} // namespace

int MergeStudies(const StudyOptions& options, const GatePlan& gate) {
    std::string error;
    const fs::path out = fs::absolute(options.OutFolder);

    // Every shard read and checked before the output is made or changed.
    std::vector<Shard> shards;
    for (const std::string& folder : options.MergeFolders) {
        std::string holder;
        // Asked before the table is read, since a study still running could change it and the
        // model folders under the merge.
        if (FolderInUse(folder, holder))
            return Fail(folder + " is in use by " + holder + ": merge it once it has finished");
        Shard shard;
        shard.Folder = folder;
        if (!ReadTable((fs::path(folder) / "study.json").string(), MaxTableBytes, shard.Header,
                       shard.Rows, error))
            return Fail(error);
        if (!shard.Header.Complete)
            return Fail(folder + " was interrupted before every model of it was studied: run it "
                                 "again, then merge");
        if (!shards.empty()) {
            // Comparing with the first shard alone is enough: if each equals the first, they equal
            // each other.
            const std::string differ = Differences(shards.front().Header, shard.Header);
            if (!differ.empty())
                return Fail(shards.front().Folder + " and " + folder +
                            " were made with other "
                            "options (" +
                            differ + ")");
            if (shard.Header.ShardCount != shards.front().Header.ShardCount)
                return Fail(shards.front().Folder + " is a slice of " +
                            std::to_string(shards.front().Header.ShardCount) + ", " + folder +
                            " of " + std::to_string(shard.Header.ShardCount));
        }
        for (const StudyRow& row : shard.Rows) {
            std::string why;
            if (!RowIsOwn(row, shard.Header, why)) return Fail(folder + ": " + why);
        }
        shards.push_back(std::move(shard));
    }
    // Needs at least one shard, which ParseStudyOptions ensures by refusing --merge without
    // folders. The loop above has made the count the same for all.
    const int count = shards.front().Header.ShardCount;
    std::vector<std::string> slices(static_cast<size_t>(count));
    for (const Shard& shard : shards) {
        std::string& holder = slices[static_cast<size_t>(shard.Header.ShardIndex - 1)];
        if (!holder.empty())
            return Fail("slice " + std::to_string(shard.Header.ShardIndex) + " of " +
                        std::to_string(count) + " is given twice: " + holder + " and " +
                        shard.Folder);
        holder = shard.Folder;
    }
    // With slices 1 and 3 of 4 given, this becomes "2, 4"; the comma then picks "slices" over
    // "slice" in the message.
    std::string missing;
    for (int i = 0; i < count; ++i)
        if (slices[static_cast<size_t>(i)].empty())
            missing += (missing.empty() ? "" : ", ") + std::to_string(i + 1);
    if (!missing.empty())
        return Fail((missing.find(',') == std::string::npos ? "slice " : "slices ") + missing +
                    " of " + std::to_string(count) + " missing: a merge of less is no whole study");

    // Slices of one set hold each model once; checked all the same.
    std::map<std::string, std::string> byId;
    // One map serves all shards, so an id repeated within a single shard is refused too. Two rows
    // with one id would claim the same folder under models/.
    for (const Shard& shard : shards)
        for (const StudyRow& row : shard.Rows)
            if (!byId.emplace(Cell(row, "id"), shard.Folder).second)
                return Fail("model " + Cell(row, "path") + " is in two shards");

    FolderLock folderLock;
    // Taken before the first change to the output folder; the checks above need no lock on it.
    if (!folderLock.Take(out.string(), error)) return Fail(error);
    std::vector<StudyRow> rows;
    std::error_code ec;
    fs::create_directories(out / "models", ec);
    if (ec) return Fail("cannot make " + (out / "models").string() + ": " + ec.message());
    for (const Shard& shard : shards) {
        const fs::path from = fs::absolute(shard.Folder);
        // The output may itself be one of the shards. Its model folders are then already in place,
        // and copying would remove the very folder it reads from; its rows are still joined.
        const bool isOut = fs::equivalent(from, out, ec);
        for (const StudyRow& row : shard.Rows) {
            const std::string& id = Cell(row, "id");
            // Made aside and swapped in: an earlier copy is replaced whole,
            // and only that id's folder is ever removed.
            if (!isOut) {
                const fs::path target = out / "models" / id;
                const fs::path aside = out / "models" / ("." + id + ".merging");
                // Clears what an interrupted merge may have left, so old files do not mix with the
                // new copy.
                fs::remove_all(aside, ec);
                if (!CopyModelFolder(from / "models" / id, aside, error)) {
                    fs::remove_all(aside, ec);
                    return Fail(error);
                }
                // Removed even when the shard has no folder for this model, so no stale pictures
                // stay beside the new row. Where there is a copy, the rename needs the way clear,
                // as a folder cannot replace one that has contents. Both names lie in models/,
                // which keeps the rename a plain move.
                fs::remove_all(target, ec);
                if (fs::exists(aside, ec)) fs::rename(aside, target, ec);
                if (ec) return Fail("cannot make " + target.string() + ": " + ec.message());
            }
            rows.push_back(row);
        }
    }
    // The options are equal in all shards, so any header would do. As slice 1 of 1 the result has
    // the numbers of a study made without --shard.
    StudyHeader header = shards.front().Header;
    header.ShardIndex = header.ShardCount = 1;
    if (!WriteOutputs(out.string(), header, rows, options.Gate.Comparing(), error))
        return Fail(error);
    std::printf("zivivev-study: %s from %zu shards; %s\n", SummaryLine(rows).c_str(), shards.size(),
                (out / "index.html").c_str());
    // Reached only once the outputs are written, so a broken rule still leaves the whole study to
    // look at.
    return options.Gate.Any() ? FinishGate(options, gate, rows, options.Gate.Partial) : 0;
}

} // namespace zvstudy
