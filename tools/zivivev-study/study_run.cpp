#include "tools/zivivev-study/study_run.h"

#include "tools/json/json_string.h"
#include "tools/zivivev-study/model_study.h"
#include "tools/zivivev-study/report_page.h"
#include "tools/zivivev-study/study_inputs.h"
#include "tools/zivivev-study/study_progress.h"
#include "tools/zivivev-study/study_table.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace zvstudy {

namespace {

std::atomic<bool> Stop{false};

void OnStop(int) {
    Stop.store(true);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "zivivev-study: %s\n", message.c_str());
    return 1;
}

// What decides whether a model's earlier result still holds.
std::string ResultKey(const std::string& path, const std::string& options,
                      const std::string& version, std::string& error) {
    struct stat s {};
    std::string hash;
    if (stat(path.c_str(), &s) != 0 || !FileHash(path, hash)) {
        error = "cannot read " + path;
        return "";
    }
    return "size=" + std::to_string(s.st_size) + " mtime=" + std::to_string(s.st_mtim.tv_sec) +
           "." + std::to_string(s.st_mtim.tv_nsec) + " hash=" + hash + " " + options +
           " tools: " + version;
}

// The earlier result of a model, when its key is the same.
bool EarlierResult(const fs::path& resultFile, const std::string& key, StudyRow& row) {
    std::string text, error;
    if (!ReadWholeFile(resultFile.string(), text)) return false;
    JsonValue saved;
    if (!JsonValue::Parse(text, saved, error) || saved["key"].String() != key) return false;
    row = RowFromJson(saved["row"]);
    return !row.empty();
}

bool WriteOutputs(const std::string& out, std::vector<StudyRow> rows, std::string& error) {
    std::sort(rows.begin(), rows.end(),
              [](const StudyRow& a, const StudyRow& b) { return a.at("path") < b.at("path"); });
    return WriteFileAtomically((fs::path(out) / "study.csv").string(), TableCsv(rows), error) &&
           WriteFileAtomically((fs::path(out) / "study.json").string(), TableJson(rows), error) &&
           WriteFileAtomically((fs::path(out) / "study-data.js").string(), ReportData(rows),
                               error) &&
           WriteFileAtomically((fs::path(out) / "index.html").string(),
                               ReportPage(rows, "Zivivev study"), error);
}

std::string SummaryLine(const std::vector<StudyRow>& rows) {
    int failed = 0, empty = 0;
    for (const StudyRow& row : rows) {
        failed += row.at("status") == "failed";
        empty += row.at("status") == "empty";
    }
    return std::to_string(rows.size()) + " models, " + std::to_string(failed) + " failed, " +
           std::to_string(empty) + " empty";
}

// A figure of /proc/meminfo in kB, 0 when there is none.
uint64_t MemoryKb(const char* name) {
    std::ifstream in("/proc/meminfo");
    for (std::string key; in >> key;) {
        uint64_t value = 0;
        in >> value;
        if (key == name) return value;
        in.ignore(256, '\n');
    }
    return 0;
}

} // namespace

int RunStudy(const StudyOptions& options) {
    std::string error;
    ToolSet tools;
    if (!tools.Find(error) || !tools.CheckOptions(options, error)) return Fail(error);
    std::vector<std::string> models;
    if (!CollectModels(options.Inputs, ModelExtensions(), models, error)) return Fail(error);
    std::vector<ModelTask> tasks;
    for (const std::string& model : models) {
        if (!InShard(model, options.ShardIndex, options.ShardCount)) continue;
        ModelTask task;
        task.Path = model;
        task.Id = ModelId(model);
        task.Folder = (fs::absolute(options.OutFolder) / "models" / task.Id).string();
        tasks.push_back(task);
    }
    if (models.empty()) return Fail("no models found in the inputs");
    std::error_code ec;
    fs::create_directories(fs::path(options.OutFolder) / "models", ec);
    if (ec) return Fail("cannot make " + options.OutFolder + ": " + ec.message());
    if (options.Lod == "auto" && !tools.SweepLodAuto)
        std::fprintf(stderr, "zivivev-study: this sweep has no --lod auto: levels 1,0.5,0.25\n");

    const int jobs = options.Jobs > 0 ? options.Jobs : DefaultJobs();
    const int lpThreads = options.LpThreads > 0 ? options.LpThreads : DefaultLpThreads(jobs);
    const std::string resultOptions = ResultOptions(options);

    // Earlier results first: what is left is the work.
    std::vector<StudyRow> rows(tasks.size());
    std::vector<std::string> keys(tasks.size());
    std::vector<size_t> todo;
    size_t reused = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        std::string keyError;
        keys[i] = ResultKey(tasks[i].Path, resultOptions, tools.Version, keyError);
        if (!options.Force && !keys[i].empty() &&
            EarlierResult(fs::path(tasks[i].Folder) / "result.json", keys[i], rows[i])) {
            ++reused;
            continue;
        }
        todo.push_back(i);
    }

    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    std::vector<bool> done(tasks.size(), true);
    for (size_t i : todo) done[i] = false;

    StudyProgress progress(todo.size());
    std::mutex lock;
    size_t next = 0, failures = 0, computed = 0;
    // A big model's tools take gigabytes: a worker starts its next model
    // only while a quarter of the machine's memory and as much as the
    // hungriest model so far took are still available (or when nothing
    // else runs), so that many workers at once do not drive the machine out
    // of memory.
    const uint64_t reserveKb = MemoryKb("MemTotal:") / 4;
    uint64_t hungriestKb = 0;
    size_t running = 0;
    auto worker = [&]() {
        while (true) {
            size_t index;
            while (true) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (Stop.load() || next >= todo.size()) return;
                    if (running == 0 || MemoryKb("MemAvailable:") >= reserveKb + hungriestKb) {
                        index = todo[next++];
                        ++running;
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            StudyRow row;
            const StudyOutcome outcome =
                StudyModel(tools, options, lpThreads, tasks[index], Stop, row);
            {
                std::lock_guard<std::mutex> guard(lock);
                --running;
                const std::string& peak = row["peak_memory_mb"];
                if (!peak.empty())
                    hungriestKb = std::max(hungriestKb, static_cast<uint64_t>(std::stod(peak) * 1024));
            }
            if (outcome == StudyOutcome::Stopped) {
                // Cut short: no result, and nothing half-made is kept.
                std::error_code removeError;
                fs::remove_all(tasks[index].Folder, removeError);
                continue;
            }
            // Saved with its key, so that a later run can take it as it is.
            std::string saveError;
            if (!keys[index].empty() && outcome == StudyOutcome::Done)
                WriteFileAtomically((fs::path(tasks[index].Folder) / "result.json").string(),
                                    "{\"key\": " + zvjson::JsonString(keys[index]) +
                                        ", \"row\": " + RowJson(row) + "}\n",
                                    saveError);
            std::lock_guard<std::mutex> guard(lock);
            rows[index] = row;
            done[index] = true;
            ++computed;
            if (row["status"] == "failed") ++failures;
            progress.Done(computed, failures);
        }
    };
    std::vector<std::thread> workers;
    for (int j = 0; j < std::min<int>(jobs, static_cast<int>(std::max<size_t>(1, todo.size())));
         ++j)
        workers.emplace_back(worker);
    for (std::thread& t : workers) t.join();
    progress.Finish();

    std::vector<StudyRow> finished;
    for (size_t i = 0; i < tasks.size(); ++i)
        if (done[i]) finished.push_back(rows[i]);
    if (!WriteOutputs(options.OutFolder, finished, error)) return Fail(error);
    std::printf("zivivev-study: %s (%zu studied, %zu reused); %s\n", SummaryLine(finished).c_str(),
                computed, reused, (fs::path(options.OutFolder) / "index.html").c_str());
    if (Stop.load()) {
        std::fprintf(stderr, "zivivev-study: interrupted: %zu of %zu models not studied\n",
                     tasks.size() - finished.size(), tasks.size());
        return 130;
    }
    return 0;
}

int MergeStudies(const StudyOptions& options) {
    std::string error;
    std::vector<StudyRow> rows;
    std::error_code ec;
    const fs::path out = fs::absolute(options.OutFolder);
    fs::create_directories(out / "models", ec);
    if (ec) return Fail("cannot make " + options.OutFolder + ": " + ec.message());
    for (const std::string& shard : options.MergeFolders) {
        std::vector<StudyRow> shardRows;
        if (!ReadTable((fs::path(shard) / "study.json").string(), shardRows, error))
            return Fail(error);
        const fs::path from = fs::absolute(shard);
        for (StudyRow& row : shardRows) {
            const std::string id = row["id"];
            for (const StudyRow& earlier : rows)
                if (earlier.at("id") == id) return Fail("model " + row["path"] + " is in two shards");
            // The model's files come along unless the shard is the output.
            if (!id.empty() && id.find('/') == std::string::npos && id != ".." &&
                fs::equivalent(from, out, ec) == false) {
                fs::remove_all(out / "models" / id, ec);
                fs::copy(from / "models" / id, out / "models" / id, fs::copy_options::recursive, ec);
                if (ec) return Fail("cannot copy " + (from / "models" / id).string() + ": " + ec.message());
            }
            rows.push_back(row);
        }
    }
    if (!WriteOutputs(options.OutFolder, rows, error)) return Fail(error);
    std::printf("zivivev-study: %s from %zu shards; %s\n", SummaryLine(rows).c_str(),
                options.MergeFolders.size(), (out / "index.html").c_str());
    return 0;
}

} // namespace zvstudy
