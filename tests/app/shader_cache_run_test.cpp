// The compiled-shader cache seen from the outside: the default model's
// picture and counters are the same from a cold cache, a warm one and with
// the cache off, and a warm start compiles nothing.
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace zvrun;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct CaptureOutcome {
    int Status = -1;
    std::string Counters, Err, Picture;
};

CaptureOutcome Capture(const RunCopy& copy, const fs::path& cacheHome, const std::string& picture,
                       const std::vector<std::string>& environment) {
    std::vector<std::string> env = environment;
    env.push_back("XDG_CACHE_HOME=" + cacheHome.string());
    Child child(copy.Path(), copy.Path() / "zivivev-capture",
                {"--size", "256x256", "--json", "--out", picture}, env);
    CaptureOutcome r;
    const std::optional<int> status = child.Wait(120s);
    EXPECT_TRUE(status.has_value()) << "zivivev-capture still running";
    if (status && WIFEXITED(*status)) r.Status = WEXITSTATUS(*status);
    std::smatch m;
    const std::string out = child.Stdout();
    if (std::regex_search(out, m, std::regex("\"counters\": \\[[0-9, ]+\\]"))) r.Counters = m[0];
    r.Err = child.Stderr();
    r.Picture = copy.Read(picture);
    return r;
}

// Inode and modification time of every entry: a rewritten entry changes.
std::map<std::string, std::pair<ino_t, int64_t>> Stamps(const fs::path& folder) {
    std::map<std::string, std::pair<ino_t, int64_t>> stamps;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        struct stat info {};
        if (stat(e.path().c_str(), &info) == 0)
            stamps[e.path().filename()] = {info.st_ino, int64_t(info.st_mtim.tv_sec) * 1000000000 +
                                                            info.st_mtim.tv_nsec};
    }
    return stamps;
}

TEST(ShaderCacheRun, SamePictureAndCountersColdWarmAndOff) {
    RunCopy copy;
    ASSERT_TRUE(copy.Valid());
    const fs::path cacheHome = copy.Path() / "cache";
    const CaptureOutcome cold = Capture(copy, cacheHome, "cold.png", {});
    ASSERT_EQ(cold.Status, 0) << cold.Err;
    const auto stamps = Stamps(cacheHome / "zivivev");
    EXPECT_EQ(stamps.size(), 5u) << "one entry per entry point";
    const CaptureOutcome warm = Capture(copy, cacheHome, "warm.png", {});
    const CaptureOutcome off = Capture(copy, cacheHome, "off.png", {"ZIVIVEV_SHADER_CACHE=0"});
    for (const CaptureOutcome* r : {&warm, &off}) {
        ASSERT_EQ(r->Status, 0) << r->Err;
        EXPECT_EQ(r->Err, "");
        EXPECT_FALSE(r->Counters.empty());
        EXPECT_EQ(r->Counters, cold.Counters);
        EXPECT_FALSE(r->Picture.empty());
        EXPECT_TRUE(r->Picture == cold.Picture) << "the pictures differ";
    }
    // The warm start read the entries and wrote none.
    EXPECT_EQ(Stamps(cacheHome / "zivivev"), stamps);
}

} // namespace
