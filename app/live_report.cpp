// The optional report on standard error (ZIVIVEV_LIVE_REPORT=1): how many
// Direct3D objects are alive and how many frames have been rendered, at the
// points wWinMain names.
#include "app/app.h"

#include "platform/d3d11/d3d11_host.h"
#include "render/renderer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool LiveReportEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZIVIVEV_LIVE_REPORT");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

void LiveReport(const char* when) {
    if (!LiveReportEnabled()) return;
    std::fprintf(stderr, "zivivev: report: %s: live objects %u, frames %llu\n", when,
                 d3d11host::LiveObjectCount(),
                 static_cast<unsigned long long>(FramesRendered.load(std::memory_order_relaxed)));
    std::fflush(stderr);
}
