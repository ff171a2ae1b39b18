#include "tools/zivivev-sweep/sweep_jobs.h"

#include "platform/isolation/isolated_call.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A row as it crosses the pipe; the model's name is the parent's.
struct WireRow {
    uint64_t Step;
    double Lod;
    uint64_t Triangles;
    double Distance;
    int32_t Width, Height;
    uint64_t FrontTriangles;
    double MeanTriangleArea;
    uint64_t LivePixels;
    uint64_t QuadInvocations;
    uint32_t Live[4];
    double FrameMs;
};

WireRow ToWire(size_t step, const SweepRow& row) {
    WireRow w{};
    w.Step = step;
    w.Lod = row.Lod;
    w.Triangles = row.Triangles;
    w.Distance = row.Distance;
    w.Width = row.Width;
    w.Height = row.Height;
    w.FrontTriangles = row.FrontTriangles;
    w.MeanTriangleArea = row.MeanTriangleArea;
    w.LivePixels = row.LivePixels;
    w.QuadInvocations = row.QuadInvocations;
    std::copy(row.Live, row.Live + 4, w.Live);
    w.FrameMs = row.FrameMs;
    return w;
}

SweepRow FromWire(const WireRow& w) {
    SweepRow row;
    row.Lod = w.Lod;
    row.Triangles = w.Triangles;
    row.Distance = w.Distance;
    row.Width = w.Width;
    row.Height = w.Height;
    row.FrontTriangles = w.FrontTriangles;
    row.MeanTriangleArea = w.MeanTriangleArea;
    row.LivePixels = w.LivePixels;
    row.QuadInvocations = w.QuadInvocations;
    std::copy(w.Live, w.Live + 4, row.Live);
    row.FrameMs = w.FrameMs;
    return row;
}

struct Worker {
    pid_t Pid = -1;
    int Fd = -1;
    std::vector<uint8_t> Pending; // a row's bytes not complete yet
};

} // namespace

int WorkerDriverThreads(size_t jobs) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::max(1, static_cast<int>(cores / std::max<size_t>(1, jobs)));
}

int AutoSweepJobs() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::max(1u, cores / 2));
}

int RunSweepWorkers(size_t jobs, size_t steps,
                    const std::function<int(size_t, const SweepRowSink&)>& work,
                    const SweepRowSink& take, const std::function<bool()>& interrupted) {
    std::vector<Worker> workers(std::min(jobs, std::max<size_t>(1, steps)));
    const std::string driverThreads = std::to_string(WorkerDriverThreads(workers.size()));
    const pid_t parent = getpid();
    std::fflush(nullptr);
    for (size_t k = 0; k < workers.size(); ++k) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::fprintf(stderr, "zivivev-sweep: cannot start the workers: %s\n", std::strerror(errno));
            for (size_t j = 0; j < k; ++j) kill(workers[j].Pid, SIGKILL);
            return 1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            // A worker goes with the sweep.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            close(fds[0]);
            for (size_t j = 0; j < k; ++j) close(workers[j].Fd);
            setenv("LP_NUM_THREADS", driverThreads.c_str(), 0);
            const int code = work(k, [&](size_t step, const SweepRow& row) {
                const WireRow w = ToWire(step, row);
                return isolation::WriteAll(fds[1], &w, sizeof w);
            });
            close(fds[1]);
            std::fflush(nullptr);
            // No exit-time destructions of the parent's objects in a copy.
            _exit(code);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            std::fprintf(stderr, "zivivev-sweep: cannot start the workers: %s\n", std::strerror(errno));
            for (size_t j = 0; j < k; ++j) kill(workers[j].Pid, SIGKILL);
            return 1;
        }
        workers[k].Pid = pid;
        workers[k].Fd = fds[0];
    }

    std::map<size_t, SweepRow> waiting; // rows ahead of a missing step
    size_t nextStep = 0;
    bool failed = false, told = false;
    size_t open = workers.size();
    while (open > 0) {
        if (interrupted() && !told) {
            // Workers started from a terminal had the signal already.
            for (const Worker& w : workers)
                if (w.Fd >= 0) kill(w.Pid, SIGINT);
            told = true;
        }
        std::vector<pollfd> polls;
        std::vector<size_t> which;
        for (size_t k = 0; k < workers.size(); ++k) {
            if (workers[k].Fd < 0) continue;
            polls.push_back({workers[k].Fd, POLLIN, 0});
            which.push_back(k);
        }
        if (poll(polls.data(), polls.size(), 100) < 0 && errno != EINTR) break;
        for (size_t p = 0; p < polls.size(); ++p) {
            if (!(polls[p].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Worker& w = workers[which[p]];
            uint8_t buffer[4096];
            const ssize_t got = read(w.Fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                w.Pending.insert(w.Pending.end(), buffer, buffer + got);
                size_t used = 0;
                while (w.Pending.size() - used >= sizeof(WireRow)) {
                    WireRow row;
                    std::memcpy(&row, w.Pending.data() + used, sizeof row);
                    used += sizeof row;
                    waiting[row.Step] = FromWire(row);
                }
                w.Pending.erase(w.Pending.begin(), w.Pending.begin() + used);
                continue;
            }
            // The worker is done.
            close(w.Fd);
            w.Fd = -1;
            --open;
            int status = 0;
            while (waitpid(w.Pid, &status, 0) < 0 && errno == EINTR) {
            }
            const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!ok && !interrupted()) {
                failed = true;
                if (WIFSIGNALED(status))
                    std::fprintf(stderr, "zivivev-sweep: worker %zu crashed (%s)\n", which[p] + 1,
                                 strsignal(WTERMSIG(status)));
                // The others stop: their rows would not make a whole sweep.
                for (const Worker& other : workers)
                    if (other.Fd >= 0) kill(other.Pid, SIGINT);
            }
        }
        while (!failed && waiting.count(nextStep)) {
            if (!take(nextStep, waiting[nextStep])) failed = true;
            waiting.erase(nextStep++);
        }
    }
    if (failed) {
        for (const Worker& w : workers)
            if (w.Fd >= 0) {
                kill(w.Pid, SIGKILL);
                close(w.Fd);
                waitpid(w.Pid, nullptr, 0);
            }
        return 1;
    }
    if (nextStep < steps && !interrupted()) {
        std::fprintf(stderr, "zivivev-sweep: the workers left %zu of %zu steps undone\n",
                     steps - nextStep, steps);
        return 1;
    }
    return 0;
}
