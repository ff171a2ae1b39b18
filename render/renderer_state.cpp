// The renderer's process-wide record and the start-up bookkeeping.
#include "render/renderer.h"

#include <cstdarg>
#include <cstdio>

RendererStateRecord RendererState{};
UINT ClientWidth = 0;
UINT ClientHeight = 0;
DWORD FirstFrameTick = 0;
float FrameTime = 0.0f;
std::atomic<uint64_t> FramesRendered{0};
RenderModeSetting RenderMode{};

namespace {
// Fixed storage: the step is recorded while start-up fails, when nothing else
// may be relied on.
char FailedStep[192] = "";
} // namespace

void SetFailedStep(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(FailedStep, sizeof FailedStep, format, args);
    va_end(args);
}

const char* LastFailedStep() {
    return FailedStep;
}
