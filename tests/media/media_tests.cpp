#include "mesh/media_search.h"
#include "platform/win32/win32_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using win32host::FromHostPath;
using win32host::Narrow;
using win32host::Widen;

namespace {

// A temporary tree; the current directory and the executable path are moved
// into it for the test and restored afterwards.
class MediaSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zv-media-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = fs::canonical(tmpl);
        oldCwd_ = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(oldCwd_);
        win32host::SetModuleFileNameOverride("");
        fs::remove_all(root_);
    }
    fs::path Touch(const fs::path& rel) {
        fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    void Cd(const fs::path& rel) {
        fs::create_directories(root_ / rel);
        fs::current_path(root_ / rel);
    }
    void Exe(const fs::path& rel) {
        fs::create_directories((root_ / rel).parent_path());
        win32host::SetModuleFileNameOverride((root_ / rel).string());
    }
    // The Windows form of an absolute host path.
    std::string Win(const fs::path& p) { return Narrow(FromHostPath(p.string())); }

    // Runs the search; returns the destination as UTF-8.
    std::string Find(const std::u16string& name, HRESULT expected = S_OK) {
        WCHAR dest[MAX_PATH] = {};
        EXPECT_EQ(FindMediaFile(dest, name.c_str()), expected) << Narrow(name);
        return Narrow(dest);
    }

    fs::path root_;
    fs::path oldCwd_;
};

} // namespace

TEST_F(MediaSearch, RelativeCandidatesKeepTheirForm) {
    Exe("bin/zivivev");
    Touch("a/b/c/here.sdkmesh");
    Touch("a/b/up1.sdkmesh");
    Touch("a/up2.sdkmesh");
    Touch("a/b/c/media/m.sdkmesh");
    Cd("a/b/c");
    EXPECT_EQ(Find(u"here.sdkmesh"), "here.sdkmesh");
    EXPECT_EQ(Find(u"up1.sdkmesh"), "..\\up1.sdkmesh");
    EXPECT_EQ(Find(u"up2.sdkmesh"), "..\\..\\up2.sdkmesh");
    EXPECT_EQ(Find(u"m.sdkmesh"), "media\\m.sdkmesh");
}

TEST_F(MediaSearch, ExecutableFolderCandidates) {
    Exe("x/y/bin/Zivivev.exe");
    Cd("elsewhere");
    Touch("x/y/bin/e0.sdkmesh");
    Touch("x/y/e1.sdkmesh");
    Touch("x/y/media/hebe.sdkmesh");
    Touch("x/y/Zivivev/named.sdkmesh");
    Touch("x/Zivivev/named2.sdkmesh");
    std::string bin = Win(root_ / "x/y/bin");
    EXPECT_EQ(Find(u"e0.sdkmesh"), bin + "\\e0.sdkmesh");
    EXPECT_EQ(Find(u"e1.sdkmesh"), bin + "\\..\\e1.sdkmesh");
    // The media folder one level above the executable's folder.
    EXPECT_EQ(Find(u"hebe.sdkmesh"), bin + "\\..\\media\\hebe.sdkmesh");
    // A folder named like the executable (without its extension), beside and
    // one level above the executable's folder.
    EXPECT_EQ(Find(u"named.sdkmesh"), bin + "\\..\\Zivivev\\named.sdkmesh");
    EXPECT_EQ(Find(u"named2.sdkmesh"), bin + "\\..\\..\\Zivivev\\named2.sdkmesh");
}

TEST_F(MediaSearch, MediaTwoLevelsAboveTheExecutable) {
    Exe("p/q/r/zivivev");
    Cd("elsewhere");
    Touch("p/media/hebe.sdkmesh");
    EXPECT_EQ(Find(u"hebe.sdkmesh"), Win(root_ / "p/q/r") + "\\..\\..\\media\\hebe.sdkmesh");
}

TEST_F(MediaSearch, ParentWalksGiveAbsolutePaths) {
    Exe("bin/zivivev");
    Touch("deep/found.sdkmesh");
    Touch("deep/media/mfound.sdkmesh");
    Cd("deep/1/2/3/4");
    EXPECT_EQ(Find(u"found.sdkmesh"), Win(root_ / "deep/found.sdkmesh"));
    EXPECT_EQ(Find(u"mfound.sdkmesh"), Win(root_ / "deep/media/mfound.sdkmesh"));
    // The executable's folder is walked up as well.
    Exe("exe/a/b/c/d/bin2/zivivev");
    Touch("exe/fromexe.sdkmesh");
    EXPECT_EQ(Find(u"fromexe.sdkmesh"), Win(root_ / "exe/fromexe.sdkmesh"));
}

TEST_F(MediaSearch, FolderCountsAsFound) {
    Exe("bin/zivivev");
    fs::create_directories(root_ / "w/adir");
    Cd("w");
    EXPECT_EQ(Find(u"adir"), "adir");
}

TEST_F(MediaSearch, ArgumentsAndNotFound) {
    Exe("bin/zivivev");
    Cd("w");
    WCHAR dest[MAX_PATH];
    dest[0] = u'Q';
    dest[1] = 0;
    EXPECT_EQ(FindMediaFile(dest, u""), E_INVALIDARG);
    EXPECT_EQ(FindMediaFile(dest, nullptr), E_INVALIDARG);
    EXPECT_EQ(dest[0], u'Q');
    EXPECT_EQ(FindMediaFile(nullptr, u"x"), E_INVALIDARG);
    EXPECT_EQ(Find(u"nowhere-at-all.sdkmesh", MediaNotFound), "nowhere-at-all.sdkmesh");
}

TEST_F(MediaSearch, OverlongPathsAreSkippedWithoutOverrun) {
    // An executable path near the limit: its candidates do not fit and are
    // skipped; a short relative name is still found in the current folder.
    std::string longDir(200, 'd');
    Exe(longDir + "/" + std::string(50, 'e') + "/zivivev");
    Touch("w/short.sdkmesh");
    Cd("w");
    EXPECT_EQ(Find(u"short.sdkmesh"), "short.sdkmesh");

    // A name that alone fills the buffer: not found, destination terminated.
    std::u16string huge(300, u'n');
    WCHAR dest[MAX_PATH + 8];
    for (auto& c : dest) c = u'#';
    EXPECT_EQ(FindMediaFile(dest, huge.c_str()), MediaNotFound);
    EXPECT_EQ(dest[MAX_PATH - 1], 0);
    for (int i = MAX_PATH; i < MAX_PATH + 8; ++i) EXPECT_EQ(dest[i], u'#');

    // A name that fits but whose formatted candidates do not.
    std::u16string name250(250, u'k');
    EXPECT_EQ(FindMediaFile(dest, name250.c_str()), MediaNotFound);
    EXPECT_EQ(Narrow(dest), Narrow(name250));
}

TEST_F(MediaSearch, WalkNeverProbesTheRoot) {
    // The walk stops below the host root: a start folder of "\" has no last
    // component and probes nothing.
    WCHAR dest[MAX_PATH] = {};
    EXPECT_FALSE(WalkUpFolders(u"\\", u"tmp", dest));
    EXPECT_EQ(dest[0], 0);
}
