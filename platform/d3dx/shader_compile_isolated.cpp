#include "platform/d3dx/shader_compile_isolated.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shadercompile {
namespace {

// A compilation that takes longer than this is taken for a hang.
constexpr int kTimeoutMs = 120'000;

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

template <class T> bool WriteValue(int fd, T value) { return WriteAll(fd, &value, sizeof value); }

// The child: compile, send the result through fd, end without running the
// parent's exit-time destructions.
[[noreturn]] void RunChild(int fd, const std::string& source, shaderc_shader_kind kind,
                           const std::string& fileName, const std::string& entryPoint,
                           const shaderc_compile_options_t options) {
    // A crash here ends only this process, quietly: the parent reports it.
    // (Handlers a sanitizer or debugger installed would print reports of
    // their own.)
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, SIG_DFL);
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    shaderc_compilation_result_t result =
        compiler ? shaderc_compile_into_spv(compiler, source.data(), source.size(), kind,
                                            fileName.c_str(), entryPoint.c_str(), options)
                 : nullptr;
    bool ok = false;
    if (result) {
        const char* messages = shaderc_result_get_error_message(result);
        const size_t messageLength = messages ? std::strlen(messages) : 0;
        const size_t codeLength = shaderc_result_get_length(result);
        const uint32_t status = shaderc_result_get_compilation_status(result);
        const uint64_t errors = shaderc_result_get_num_errors(result);
        ok = WriteValue<uint32_t>(fd, status) && WriteValue<uint64_t>(fd, errors) &&
             WriteValue<uint64_t>(fd, messageLength) &&
             WriteAll(fd, messages ? messages : "", messageLength) &&
             WriteValue<uint64_t>(fd, codeLength) &&
             WriteAll(fd, shaderc_result_get_bytes(result), codeLength);
    }
    _exit(ok ? 0 : 1);
}

// Reads everything the child sends until it closes the pipe, within the
// deadline. False on a timeout.
bool ReadAll(int fd, std::string* out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        out->append(buffer, size_t(n));
    }
}

// Takes the result apart; false when it is cut short or does not add up.
bool Parse(const std::string& bytes, Outcome* out) {
    size_t at = 0;
    auto take = [&](void* dst, size_t size) {
        if (bytes.size() - at < size) return false;
        std::memcpy(dst, bytes.data() + at, size);
        at += size;
        return true;
    };
    uint32_t status = 0;
    uint64_t errors = 0, messageLength = 0, codeLength = 0;
    if (!take(&status, sizeof status) || !take(&errors, sizeof errors) ||
        !take(&messageLength, sizeof messageLength) || bytes.size() - at < messageLength)
        return false;
    out->Messages.assign(bytes.data() + at, size_t(messageLength));
    at += size_t(messageLength);
    if (!take(&codeLength, sizeof codeLength) || bytes.size() - at != codeLength) return false;
    out->Code.assign(bytes.begin() + long(at), bytes.end());
    out->Succeeded = status == shaderc_compilation_status_success;
    out->ErrorCount = size_t(errors);
    return true;
}

} // namespace

Outcome CompileIsolated(const std::string& source, shaderc_shader_kind kind,
                        const std::string& fileName, const std::string& entryPoint,
                        const shaderc_compile_options_t options) {
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        outcome.Failure = "cannot start the compiler (pipe)";
        return outcome;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        outcome.Failure = "cannot start the compiler (fork)";
        return outcome;
    }
    if (pid == 0) {
        close(fds[0]);
        RunChild(fds[1], source, kind, fileName, entryPoint, options);
    }
    close(fds[1]);
    std::string bytes;
    const bool finished = ReadAll(fds[0], &bytes);
    close(fds[0]);
    if (!finished) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!finished) {
        outcome.Failure = "the compiler did not finish within " +
                          std::to_string(kTimeoutMs / 1000) + " seconds";
    } else if (WIFSIGNALED(status)) {
        outcome.Failure = "the compiler crashed on this file (signal " +
                          std::to_string(WTERMSIG(status)) + ")";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !Parse(bytes, &outcome)) {
        outcome.Failure = "the compiler ended without a result";
    } else {
        outcome.Ran = true;
    }
    return outcome;
}

} // namespace shadercompile
