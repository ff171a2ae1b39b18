#include "tools/zivivev-study/study_run.h"

#include "tools/zivivev-study/folder_lock.h"
#include "tools/zivivev-study/model_study.h"
#include "tools/zivivev-study/recorded_options.h"
#include "tools/zivivev-study/relative_path.h"
#include "tools/zivivev-study/report_page.h"
#include "tools/zivivev-study/study_inputs.h"
#include "tools/zivivev-study/study_progress.h"
#include "tools/zivivev-study/study_resume.h"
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

} // namespace

// comparison: the page links the comparison beside it.
bool WriteOutputs(const std::string& out, const StudyHeader& header, std::vector<StudyRow> rows,
                  bool comparison, std::string& error) {
    std::sort(rows.begin(), rows.end(),
              [](const StudyRow& a, const StudyRow& b) { return a.at("path") < b.at("path"); });
    return WriteFileAtomically((fs::path(out) / "study.csv").string(), TableCsv(rows), error) &&
           WriteFileAtomically((fs::path(out) / "study.json").string(), TableJson(header, rows),
                               error) &&
           WriteFileAtomically((fs::path(out) / "study-data.js").string(), ReportData(rows),
                               error) &&
           WriteFileAtomically((fs::path(out) / "index.html").string(),
                               ReportPage(rows, "Zivivev study", header, comparison), error);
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

namespace {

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

int RunStudy(const StudyOptions& options, const GatePlan& gate) {
    // Before anything else: a stop signal while the tools' --help runs (their
    // output in temporary files) ends those runs and leaves nothing behind.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGHUP, &stop, nullptr);

    std::string error;
    ToolSet tools;
    if (!tools.Find(Stop, error) || !tools.CheckOptions(options, Stop, error)) return Fail(error);
    if (Stop.load()) {
        std::fprintf(stderr, "zivivev-study: interrupted before any model was studied\n");
        return 130;
    }
    std::vector<std::string> models;
    if (!CollectModels(options.Inputs, ModelExtensions(), models, error)) return Fail(error);
    std::vector<ModelTask> tasks;
    for (const std::string& model : models) {
        if (!InShard(model, options.ShardIndex, options.ShardCount)) continue;
        ModelTask task;
        task.Path = model;
        task.Id = ModelId(model);
        task.Folder = (fs::absolute(options.OutFolder) / "models" / task.Id).string();
        task.RelativePath = RelativeToInputs(options.Inputs, model);
        tasks.push_back(task);
    }
    if (models.empty()) return Fail("no models found in the inputs");
    // One study in a folder at a time: another's would remove this one's
    // model folders while its tools write there.
    FolderLock folderLock;
    if (!folderLock.Take(options.OutFolder, error)) return Fail(error);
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
    std::vector<size_t> todo;
    size_t reused = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (!options.Force && EarlierResult((fs::path(tasks[i].Folder) / "result.json").string(),
                                            resultOptions, tools.Version, rows[i])) {
            ++reused;
            rows[i]["relative_path"] = tasks[i].RelativePath;
            continue;
        }
        todo.push_back(i);
    }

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
            ResultInputs inputs;
            StudyOutcome outcome =
                StudyModel(tools, options, lpThreads, tasks[index], Stop, row, inputs);
            // A failure as the study is being stopped may be the stop's own
            // doing (a batch system's cancel reaches the tools too).
            if (Stop.load() && row["status"] == "failed") outcome = StudyOutcome::Stopped;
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
            const std::string key = outcome == StudyOutcome::Done
                                        ? ResultKey(inputs, resultOptions, tools.Version, saveError)
                                        : "";
            if (!key.empty())
                SaveResult((fs::path(tasks[index].Folder) / "result.json").string(), key, inputs,
                           row, saveError);
            std::lock_guard<std::mutex> guard(lock);
            rows[index] = row;
            rows[index]["relative_path"] = tasks[index].RelativePath;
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
    const StudyHeader header{RecordedOptions(options), options.ShardIndex, options.ShardCount,
                             !Stop.load()};
    if (!WriteOutputs(options.OutFolder, header, finished, options.Gate.Comparing(), error))
        return Fail(error);
    std::printf("zivivev-study: %s (%zu studied, %zu reused); %s\n", SummaryLine(finished).c_str(),
                computed, reused, (fs::path(options.OutFolder) / "index.html").c_str());
    if (Stop.load()) {
        std::fprintf(stderr, "zivivev-study: interrupted: %zu of %zu models not studied\n",
                     tasks.size() - finished.size(), tasks.size());
        return 130;
    }
    return options.Gate.Any()
               ? FinishGate(options, gate, finished, options.ShardCount > 1 || options.Gate.Partial)
               : 0;
}

} // namespace zvstudy
