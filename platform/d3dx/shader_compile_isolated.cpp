/*
 * Compiles one shader to SPIR-V in a child process and brings the result back as a flat stream of
 * bytes. CompileIsolated hands CompileInChild to RunIsolated, which gathers what the child writes,
 * and Parse takes those bytes apart in the parent. Writer and reader must agree on order and
 * width: status (4 bytes), error count (8), message length (8), message, code length (8), code. A
 * change to one side needs the same change to the other.
 */
#include "platform/d3dx/shader_compile_isolated.h"

#include "platform/isolation/isolated_call.h"

#include <cstring>

namespace shadercompile {
namespace {

using isolation::WriteAll;
using isolation::WriteValue;

// A compilation that takes longer than this is taken for a hang.
constexpr int kTimeoutMs = 120'000;

// The child: compile and send the result through fd.
bool CompileInChild(int fd, const std::string& source, shaderc_shader_kind kind,
                    const std::string& fileName, const std::string& entryPoint,
                    const shaderc_compile_options_t options) {
    shaderc_compiler_t compiler = shaderc_compiler_initialize();
    // Without a compiler the result stays null: nothing is written, the child reports failure, and
    // the parent finds no result to parse.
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
        // Each length goes ahead of its bytes so that Parse knows where they end. The chain stops
        // at the first failed write, which leaves a short stream that Parse refuses.
        ok = WriteValue<uint32_t>(fd, status) && WriteValue<uint64_t>(fd, errors) &&
             WriteValue<uint64_t>(fd, messageLength) &&
             WriteAll(fd, messages ? messages : "", messageLength) &&
             WriteValue<uint64_t>(fd, codeLength) &&
             WriteAll(fd, shaderc_result_get_bytes(result), codeLength);
    }
    return ok;
}

// Takes the result apart; false when it is cut short or does not add up.
bool Parse(const std::vector<uint8_t>& bytes, Outcome* out) {
    size_t at = 0;
    auto take = [&](void* dst, size_t size) {
        // at never passes bytes.size(), so the subtraction cannot wrap, whereas at + size could
        // with a huge length.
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
    out->Messages.assign(reinterpret_cast<const char*>(bytes.data()) + at, size_t(messageLength));
    at += size_t(messageLength);
    // The code must fill the rest exactly, so surplus bytes are refused too. A 10-byte message and
    // 100 bytes of code make 4 + 8 + 8 + 10 + 8 + 100 = 138 bytes. Messages is already set when
    // this fails, so callers go by Ran.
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
    const isolation::ChildOutcome child = isolation::RunIsolated(
        [&](int fd) { return CompileInChild(fd, source, kind, fileName, entryPoint, options); },
        kTimeoutMs);
    if (!child.Started()) {
        outcome.Failure = "cannot start the compiler (" + child.StartFailure + ")";
    } else if (child.TimedOut) {
        outcome.Failure =
            "the compiler did not finish within " + std::to_string(kTimeoutMs / 1000) + " seconds";
    } else if (child.Signal != 0) {
        outcome.Failure =
            "the compiler crashed on this file (signal " + std::to_string(child.Signal) + ")";
    } else if (!child.Finished() || !Parse(child.Bytes, &outcome)) {
        outcome.Failure = "the compiler ended without a result";
    } else {
        // Set for a shader with errors as well: Ran says that a result came back, Succeeded what
        // it was.
        outcome.Ran = true;
    }
    return outcome;
}

} // namespace shadercompile
