/*
 * Spreads the sweep's steps over forked worker processes. Start makes a shared step counter, a
 * memory file for the levels of detail and one result pipe per worker, then forks; each process
 * takes steps through Claim. ShareLevels writes the levels once and closes a pipe end, which wakes
 * the workers waiting in ReceiveLevels. A worker's Send writes a length-prefixed message, and
 * Collect in the parent drains the pipes, cuts out whole messages and files them by step number.
 * Stop ends and reaps the workers that are left.
 */
#include "tools/zivivev-sweep/sweep_jobs.h"

#include "platform/isolation/child_program.h"
#include "platform/isolation/isolated_call.h"
#include "platform/vulkan/vk_device.h"
#include "tools/zivivev-study/usable_cpus.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Appends the value's bytes as they lie in memory, so T must hold no pointers or strings; those go
// through PutString and PutIndices, which write a 64-bit count first.
template <class T> void Put(std::vector<uint8_t>& out, const T& value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

void PutString(std::vector<uint8_t>& out, const std::string& text) {
    Put(out, static_cast<uint64_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void PutIndices(std::vector<uint8_t>& out, const std::vector<uint32_t>& values) {
    Put(out, static_cast<uint64_t>(values.size()));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values.data());
    out.insert(out.end(), bytes, bytes + values.size() * sizeof(uint32_t));
}

// Reads a message written by the same program: sizes are checked all the
// same, so that a torn message cannot read past its end.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : At(data), End(data + size) {}
    template <class T> bool Get(T& value) {
        if (static_cast<size_t>(End - At) < sizeof value) return false;
        std::memcpy(&value, At, sizeof value);
        At += sizeof value;
        return true;
    }
    bool GetString(std::string& text) {
        uint64_t size = 0;
        // The size is compared with the bytes left before it is used, so a damaged one is refused
        // before any copy.
        if (!Get(size) || static_cast<uint64_t>(End - At) < size) return false;
        text.assign(reinterpret_cast<const char*>(At), size);
        At += size;
        return true;
    }
    bool GetIndices(std::vector<uint32_t>& values) {
        uint64_t count = 0;
        // Divides the bytes left instead of multiplying count, which could overflow. With 10 bytes
        // left, two indices fit and a count of 3 is refused.
        if (!Get(count) || static_cast<uint64_t>(End - At) / sizeof(uint32_t) < count)
            return false;
        values.resize(count);
        std::memcpy(values.data(), At, count * sizeof(uint32_t));
        At += count * sizeof(uint32_t);
        return true;
    }
    bool AtEnd() const { return At == End; }

  private:
    const uint8_t* At;
    const uint8_t* End;
};

// GetRow reads the fields in exactly this order and nothing in the message names them, so a field
// added or moved here must be added or moved there too.
void PutRow(std::vector<uint8_t>& out, const SweepRow& row) {
    Put(out, row.Lod);
    Put(out, row.Triangles);
    Put(out, row.Distance);
    Put(out, row.Width);
    Put(out, row.Height);
    Put(out, row.FrontTriangles);
    Put(out, row.MeanTriangleArea);
    Put(out, row.LivePixels);
    Put(out, row.QuadInvocations);
    Put(out, row.Live);
    Put(out, row.DiscardedPixels);
    Put(out, row.QuadsAllDiscarded);
    Put(out, row.BackFacePixels);
    Put(out, row.FrameMs);
    Put(out, row.Subset);
    PutString(out, row.SubsetName);
    Put(out, row.Msaa);
    Put(out, row.PerSample);
    Put(out, row.LiveSamples);
    Put(out, row.DiscardedSamples);
}

// Stops at the first field that does not fit, leaving the row partly filled; TakeMessage then
// reports the message as damaged.
bool GetRow(Reader& in, SweepRow& row) {
    return in.Get(row.Lod) && in.Get(row.Triangles) && in.Get(row.Distance) && in.Get(row.Width) &&
           in.Get(row.Height) && in.Get(row.FrontTriangles) && in.Get(row.MeanTriangleArea) &&
           in.Get(row.LivePixels) && in.Get(row.QuadInvocations) && in.Get(row.Live) &&
           in.Get(row.DiscardedPixels) && in.Get(row.QuadsAllDiscarded) &&
           in.Get(row.BackFacePixels) && in.Get(row.FrameMs) && in.Get(row.Subset) &&
           in.GetString(row.SubsetName) && in.Get(row.Msaa) && in.Get(row.PerSample) &&
           in.Get(row.LiveSamples) && in.Get(row.DiscardedSamples);
}

} // namespace

int AutoSweepJobs() {
    // Four fifths of the usable CPUs, rounded down but at least one: 8 give 6, and 1 gives 0,
    // raised to 1.
    return std::max(1, zvstudy::UsableCpus() * 4 / 5);
}

SweepWorkers::~SweepWorkers() {
    // The workers go first, while the counter and the descriptors still exist.
    Stop();
    if (Next) munmap(Next, sizeof *Next);
    for (int fd : {LevelsFd, LevelsReady[0], LevelsReady[1]})
        if (fd >= 0) close(fd);
}

bool SweepWorkers::Claim(size_t& step) {
    // The atomic add gives each step to one process only. With 3 steps the claims return 0, 1 and
    // 2, and the next gets 3 and fails. The counter keeps rising after that, which is why
    // AllClaimed tests for at least Steps. Without workers the plain LocalNext does the same.
    const uint64_t next = Next ? Next->fetch_add(1) : LocalNext++;
    step = static_cast<size_t>(next);
    return next < Steps;
}

bool SweepWorkers::AllClaimed() const {
    return (Next ? Next->load() : LocalNext) >= Steps;
}

bool SweepWorkers::Start(const std::function<int(size_t)>& work, std::string& error) {
    // A single job forks nothing, and Claim counts in LocalNext.
    if (Jobs < 2) return true;
    // The counter lives in memory the fork shares: lock-free, so the same
    // atomic in every process.
    static_assert(std::atomic<uint64_t>::is_always_lock_free);
    void* shared =
        mmap(nullptr, sizeof *Next, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        error = std::string("cannot start the workers: ") + std::strerror(errno);
        return false;
    }
    Next = new (shared) std::atomic<uint64_t>(0);
    // The memory file and the pipe must exist before the fork, as the workers reach them only
    // through inherited descriptors.
    LevelsFd = memfd_create("zivivev-sweep-levels", MFD_CLOEXEC);
    if (LevelsFd < 0 || pipe2(LevelsReady, O_CLOEXEC) != 0) {
        error = std::string("cannot start the workers: ") + std::strerror(errno);
        return false;
    }
    const size_t cores = static_cast<size_t>(zvstudy::UsableCpus());
    const size_t share = cores / Jobs;
    // Splits the cores among the jobs so that the CPU driver's threads do not outnumber them: 16
    // cores and 4 jobs give 4 threads each. A share below 2 becomes 0, which makes the driver draw
    // in the calling thread. A value already in the environment is kept.
    const std::string threads = std::to_string(share < 2 ? 0 : share);
    setenv("LP_NUM_THREADS", threads.c_str(), 0);
    // Each worker would otherwise load and relocate the drivers itself, at
    // the start of its device; loaded here, they are shared with every fork.
    zvk::LoadDrivers();
    const pid_t parent = getpid();
    // Text still buffered here would be copied by the fork and written again when the worker
    // flushes.
    std::fflush(nullptr);
    // Counts from 1 because the calling process is itself one of the jobs: 4 jobs make 3 forks.
    for (size_t k = 1; k < Jobs; ++k) {
        int fds[2];
        if (pipe(fds) != 0) {
            error = std::string("cannot start the workers: ") + std::strerror(errno);
            return false;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            error = std::string("cannot start the workers: ") + std::strerror(errno);
            return false;
        }
        if (pid == 0) {
            // A worker goes with the sweep.
            isolation::StayWithParent(parent);
            close(fds[0]);
            // The worker has to give up its copy of the write end, or its own read in
            // ReceiveLevels would never see the end of the pipe.
            close(LevelsReady[1]);
            LevelsReady[1] = -1;
            // These are the read ends of the earlier workers' pipes, inherited with the fork. Held
            // open here, they would keep such a worker from noticing that the parent has stopped
            // reading.
            for (const Worker& w : Workers)
                close(w.Fd);
            Workers.clear();
            SendFd = fds[1];
            const int code = work(k);
            close(SendFd);
            std::fflush(nullptr);
            // Not the exit-time destructions of the copy of the sweep's objects.
            _exit(code);
        }
        // With the parent's copy closed, the worker holds the only write end, so the pipe reads as
        // ended when that worker exits. It also keeps the next fork from inheriting it.
        close(fds[1]);
        Worker w;
        w.Pid = pid;
        w.Fd = fds[0];
        Workers.push_back(std::move(w));
    }
    return true;
}

bool SweepWorkers::ShareLevels(const std::vector<SimplifiedLevel>& levels, std::string& error) {
    // Nothing to hand over without workers, or once the write end has been closed.
    if (LevelsReady[1] < 0) return true;
    std::vector<uint8_t> bytes;
    Put(bytes, static_cast<uint64_t>(levels.size()));
    for (const SimplifiedLevel& level : levels) {
        Put(bytes, level.Ratio);
        Put(bytes, level.Error);
        Put(bytes, static_cast<uint64_t>(level.Meshes.size()));
        for (const SimplifiedLevel::Mesh& mesh : level.Meshes) {
            PutIndices(bytes, mesh.Indices);
            PutIndices(bytes, mesh.SubsetFirst);
            PutIndices(bytes, mesh.SubsetCount);
        }
    }
    // A worker that finds less than all of it, or nothing, stops.
    const bool written =
        levels.empty() || isolation::WriteAll(LevelsFd, bytes.data(), bytes.size());
    if (!written)
        error = std::string("cannot hand the levels of detail to the workers: ") +
                std::strerror(errno);
    // Closed whether or not the write succeeded, since the workers wait for this and would
    // otherwise hang.
    close(LevelsReady[1]);
    LevelsReady[1] = -1;
    return written;
}

bool SweepWorkers::ReceiveLevels(std::vector<SimplifiedLevel>& levels) {
    // The write end closes when the levels are there, or when the sweep's
    // process ends without them.
    char byte = 0;
    // No byte is ever sent: the read returns 0 once every copy of the write end is closed. Only an
    // interrupting signal makes it try again.
    while (read(LevelsReady[0], &byte, 1) < 0 && errno == EINTR) {
    }
    struct stat info {};
    if (fstat(LevelsFd, &info) != 0 || info.st_size <= 0) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        // Reads at an explicit offset, because the forked processes share one file position, which
        // the writing has moved and other workers would move too.
        const ssize_t n = pread(LevelsFd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    Reader in(bytes.data(), bytes.size());
    uint64_t count = 0;
    // A level takes more than one byte, so a count above the file's size must be wrong; refusing
    // it avoids a huge allocation. The mesh counts are held to the same bound.
    if (!in.Get(count) || count > bytes.size()) return false;
    levels.assign(count, {});
    for (SimplifiedLevel& level : levels) {
        uint64_t meshes = 0;
        if (!in.Get(level.Ratio) || !in.Get(level.Error) || !in.Get(meshes) ||
            meshes > bytes.size())
            return false;
        level.Meshes.resize(meshes);
        for (SimplifiedLevel::Mesh& mesh : level.Meshes)
            if (!in.GetIndices(mesh.Indices) || !in.GetIndices(mesh.SubsetFirst) ||
                !in.GetIndices(mesh.SubsetCount))
                return false;
    }
    // Bytes left over mean that the writer and the reader disagree about the layout.
    return in.AtEnd();
}

bool SweepWorkers::Send(size_t step, const StepResult& result) {
    Message.clear();
    Put(Message, uint64_t{0}); // the length, filled in below
    Put(Message, static_cast<uint64_t>(step));
    PutRow(Message, result.Row);
    Put(Message, result.Screen);
    Put(Message, static_cast<uint64_t>(result.Subsets.size()));
    for (const zvheadless::SubsetFigures& s : result.Subsets) {
        Put(Message, s.Index);
        PutString(Message, s.Name);
        Put(Message, s.Triangles);
        Put(Message, s.Screen);
        Put(Message, s.Counters);
        Put(Message, s.Samples);
    }
    // The length counts its own 8 bytes and the step number's 8, as TakeMessage expects.
    const uint64_t length = Message.size();
    std::memcpy(Message.data(), &length, sizeof length);
    return isolation::WriteAll(SendFd, Message.data(), Message.size());
}

// Does one successful read of at most 16 KiB, which may end in the middle of a message; Pending
// keeps the pieces until TakeMessage finds a whole one. The read blocks on an empty pipe, so
// Collect calls it only after poll has reported the pipe. False means the pipe has ended and the
// worker has been reaped.
bool SweepWorkers::ReadSome(size_t k) {
    Worker& w = Workers[k];
    uint8_t buffer[1 << 14];
    while (true) {
        const ssize_t got = read(w.Fd, buffer, sizeof buffer);
        if (got > 0) {
            w.Pending.insert(w.Pending.end(), buffer, buffer + got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        // Its end: the worker has exited or is about to.
        close(w.Fd);
        w.Fd = -1;
        while (waitpid(w.Pid, &w.Status, 0) < 0 && errno == EINTR) {
        }
        w.Pid = -1;
        return false;
    }
}

// False stands for two cases: the message is not complete yet, or it is damaged. Only the second
// sets error, and Collect tells them apart by that.
bool SweepWorkers::TakeMessage(size_t k, size_t& step, StepResult& result, std::string& error) {
    Worker& w = Workers[k];
    uint64_t length = 0, sent = 0;
    if (w.Pending.size() < 2 * sizeof(uint64_t)) return false;
    std::memcpy(&length, w.Pending.data(), sizeof length);
    std::memcpy(&sent, w.Pending.data() + sizeof length, sizeof sent);
    // A length below the 16 bytes of the two leading numbers would wrap around in the subtraction
    // below.
    if (length < 2 * sizeof(uint64_t)) {
        error = "worker " + std::to_string(k + 1) + " sent a damaged result";
        return false;
    }
    if (w.Pending.size() < length) return false;
    Reader in(w.Pending.data() + 2 * sizeof(uint64_t), length - 2 * sizeof(uint64_t));
    uint64_t subsets = 0;
    bool ok = sent < Steps && GetRow(in, result.Row) && in.Get(result.Screen) && in.Get(subsets);
    result.Subsets.resize(ok ? subsets : 0);
    for (zvheadless::SubsetFigures& s : result.Subsets)
        ok = ok && in.Get(s.Index) && in.GetString(s.Name) && in.Get(s.Triangles) &&
             in.Get(s.Screen) && in.Get(s.Counters) && in.Get(s.Samples);
    // Drops exactly one message, so that the next one starts at the front of Pending.
    w.Pending.erase(w.Pending.begin(), w.Pending.begin() + static_cast<ptrdiff_t>(length));
    if (!ok) error = "worker " + std::to_string(k + 1) + " sent a damaged result";
    step = static_cast<size_t>(sent);
    return ok;
}

// error must be empty on entry, since text in it is taken as a failure. Results are kept by step
// number because the workers finish them out of order.
bool SweepWorkers::Collect(std::map<size_t, StepResult>& arrived, int waitMs, std::string& error) {
    // Every pipe is drained, so that no worker blocks.
    Polls.clear();
    Which.clear();
    for (size_t j = 0; j < Workers.size(); ++j) {
        // Workers whose pipe has ended are left out, so an index into Polls is not an index into
        // Workers; Which maps one to the other.
        if (Workers[j].Fd < 0) continue;
        Polls.push_back({Workers[j].Fd, POLLIN, 0});
        Which.push_back(j);
    }
    // A wait cut short by a signal is no failure: revents are still 0, so nothing is read this
    // time.
    if (!Polls.empty() && poll(Polls.data(), Polls.size(), waitMs) < 0 && errno != EINTR) {
        error = std::string("cannot hear from the workers: ") + std::strerror(errno);
        return false;
    }
    for (size_t p = 0; p < Polls.size(); ++p)
        if (Polls[p].revents & (POLLIN | POLLHUP | POLLERR)) ReadSome(Which[p]);
    for (size_t k = 0; k < Workers.size(); ++k) {
        size_t step = 0;
        StepResult result;
        // One read can bring several messages, so all that are complete are taken now.
        while (TakeMessage(k, step, result, error))
            arrived[step] = std::move(result);
        if (!error.empty()) return false;
        if (Workers[k].Fd >= 0 || !Workers[k].Pending.empty()) continue;
        // Its end: a worker stops with success only when no step is left.
        const int status = Workers[k].Status;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && AllClaimed()) continue;
        char text[160];
        if (WIFSIGNALED(status))
            std::snprintf(text, sizeof text, "worker %zu crashed (%s)", k + 1,
                          strsignal(WTERMSIG(status)));
        else
            std::snprintf(text, sizeof text, "worker %zu ended (exit %d) without its steps", k + 1,
                          WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        error = text;
        return false;
    }
    return true;
}

void SweepWorkers::Stop() {
    for (Worker& w : Workers) {
        // Already reaped by ReadSome. The test matters, as kill with -1 would signal every process
        // it may reach.
        if (w.Pid < 0) continue;
        kill(w.Pid, SIGINT);
        // A worker blocked on a full pipe is released by this, because its write fails once nobody
        // can read.
        if (w.Fd >= 0) close(w.Fd);
        w.Fd = -1;
        // After its frame it stops; a worker that does not is ended.
        bool reaped = false;
        // Looked at every millisecond: workers stop together, and the sweep
        // waits for each in turn.
        for (int i = 0; i < 5000 && !reaped; ++i) {
            reaped = waitpid(w.Pid, &w.Status, WNOHANG) == w.Pid;
            if (!reaped) usleep(1000);
        }
        if (!reaped) {
            kill(w.Pid, SIGKILL);
            waitpid(w.Pid, &w.Status, 0);
        }
        w.Pid = -1;
    }
}
