// The optional report on standard error (ZIVIVEV_LIVE_REPORT=1): how many
// Direct3D objects are alive and how many frames have been rendered, at the
// points wWinMain names.
#include "app/app.h"

#include "platform/host.h"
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
    const unsigned long long frames = FramesRendered.load(std::memory_order_relaxed);
    const long live = platformhost::LiveDirect3DObjects();
    // Where the platform does not count its objects, the line leaves them out.
    if (live < 0)
        std::fprintf(stderr, "zivivev: report: %s: frames %llu\n", when, frames);
    else
        std::fprintf(stderr, "zivivev: report: %s: live objects %ld, frames %llu\n", when, live,
                     frames);
    std::fflush(stderr);
}
