// The compiled-shader cache behind D3DX11CompileFromFileW: a cached
// compilation returns exactly what the compiler returns, anything wrong with
// an entry or its folder costs a fresh compilation and never the result, and
// processes running at once never see half an entry.
#include "tests/shader/shader_test_util.h"

#include "platform/d3dx/shader_cache.h"
#include "platform/d3dx/shader_cache_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using shadertest::Compile;
using shadertest::CompileResult;
using shadertest::TempCurrentDir;

struct EntryPoint {
    const char* Name;
    const char* Profile;
};
constexpr EntryPoint kEntryPoints[] = {{"SceneVS", "vs_5_0"},
                                       {"SceneDepthPS", "ps_5_0"},
                                       {"ScenePS", "ps_5_0"},
                                       {"VisVS", "vs_5_0"},
                                       {"VisPS", "ps_5_0"}};

std::vector<fs::path> Entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Each test gets its own cache folder through XDG_CACHE_HOME, and a current
// folder with the effect in it.
class ShaderCache : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* previous = std::getenv("XDG_CACHE_HOME");
        if (previous) previousCacheHome_ = previous;
        hadCacheHome_ = previous != nullptr;
        unsetenv("ZIVIVEV_SHADER_CACHE");
        SetCacheHome(dir_.Path() / "cache");
        dir_.Write("Zivivev.fx", shadertest::kEffect);
    }
    void TearDown() override {
        if (hadCacheHome_)
            setenv("XDG_CACHE_HOME", previousCacheHome_.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        unsetenv("ZIVIVEV_SHADER_CACHE");
    }
    void SetCacheHome(const fs::path& home) {
        cacheHome_ = home;
        setenv("XDG_CACHE_HOME", home.c_str(), 1);
    }
    fs::path Folder() const { return cacheHome_ / "zivivev"; }

    // What the compiler itself returns, the cache off.
    static CompileResult Uncached(const std::u16string& file, const char* entry,
                                  const char* profile, UINT flags = D3D10_SHADER_ENABLE_STRICTNESS,
                                  const D3D10_SHADER_MACRO* defines = nullptr) {
        setenv("ZIVIVEV_SHADER_CACHE", "0", 1);
        CompileResult r = Compile(file, entry, profile, flags, defines);
        unsetenv("ZIVIVEV_SHADER_CACHE");
        return r;
    }

    static void ExpectSame(const CompileResult& got, const CompileResult& want) {
        EXPECT_EQ(got.Hr, want.Hr);
        EXPECT_EQ(got.ReportedHr, want.ReportedHr);
        EXPECT_TRUE(got.Code == want.Code) << "code blobs differ";
        EXPECT_EQ(got.Errors, want.Errors);
        EXPECT_TRUE(got.ErrorsTerminated);
    }

    TempCurrentDir dir_;
    fs::path cacheHome_;

  private:
    std::string previousCacheHome_;
    bool hadCacheHome_ = false;
};

TEST_F(ShaderCache, CachedCompilationsReturnWhatTheCompilerReturns) {
    ASSERT_EQ(std::getenv("ZIVIVEV_SHADER_CACHE"), nullptr);
    // The effect's entry points, a compilation with warnings, and one with
    // defines and flags.
    dir_.Write("warn.fx", "#pragma once\nfloat4 PS() : SV_Target { return LEVEL; }\n");
    const D3D10_SHADER_MACRO defines[] = {{"LEVEL", "3"}, {nullptr, nullptr}};
    struct Case {
        std::u16string File;
        const char* Entry;
        const char* Profile;
        UINT Flags;
        const D3D10_SHADER_MACRO* Defines;
    };
    std::vector<Case> cases;
    for (const EntryPoint& e : kEntryPoints)
        cases.push_back(
            {u"Zivivev.fx", e.Name, e.Profile, D3D10_SHADER_ENABLE_STRICTNESS, nullptr});
    cases.push_back({u"warn.fx", "PS", "ps_5_0",
                     D3D10_SHADER_PACK_MATRIX_ROW_MAJOR | D3D10_SHADER_DEBUG, defines});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Entry);
        const CompileResult want = Uncached(c.File, c.Entry, c.Profile, c.Flags, c.Defines);
        ASSERT_EQ(want.Hr, S_OK) << want.Errors;
        const CompileResult cold = Compile(c.File, c.Entry, c.Profile, c.Flags, c.Defines);
        const CompileResult warm = Compile(c.File, c.Entry, c.Profile, c.Flags, c.Defines);
        ExpectSame(cold, want);
        ExpectSame(warm, want);
    }
    EXPECT_EQ(Entries(Folder()).size(), cases.size());
    EXPECT_NE(Uncached(u"warn.fx", "PS", "ps_5_0", 0, defines).Errors.find("warn.fx(1): warning"),
              std::string::npos);
}

// A hit really skips the compiler: an entry whose messages were changed
// (and re-sealed) is what comes back.
TEST_F(ShaderCache, AHitIsServedFromTheEntry) {
    ASSERT_EQ(Compile(u"Zivivev.fx", "VisPS", "ps_5_0").Hr, S_OK);
    const std::vector<fs::path> entries = Entries(Folder());
    ASSERT_EQ(entries.size(), 1u);
    contenthash::Digest key;
    ASSERT_TRUE(shadercache::MakeKey({ReadBytes("Zivivev.fx"), "Zivivev.fx", nullptr, "VisPS",
                                      "ps_5_0", D3D10_SHADER_ENABLE_STRICTNESS},
                                     &key));
    ASSERT_EQ(shadercache::EntryPath(Folder().string(), key), entries[0].string());
    shadercache::Entry entry;
    ASSERT_TRUE(shadercache::Load(Folder().string(), key, &entry));
    entry.Messages = "marker\n";
    shadercache::Store(Folder().string(), key, entry);
    EXPECT_EQ(Compile(u"Zivivev.fx", "VisPS", "ps_5_0").Errors, "marker\n");
}

// Everything the result depends on is part of the key: each change gives an
// entry of its own, and the cache off writes nothing.
TEST_F(ShaderCache, EveryInputOfTheCompilationIsInTheKey) {
    dir_.Write("a.fx",
               "float4 PS() : SV_Target { return V; }\nfloat4 QS() : SV_Target { return V; }\n");
    dir_.Write("b.fx", ReadBytes("a.fx"));
    const D3D10_SHADER_MACRO one[] = {{"V", "1"}, {nullptr, nullptr}};
    const D3D10_SHADER_MACRO two[] = {{"V", "2"}, {nullptr, nullptr}};
    struct Case {
        const char* What;
        std::u16string File;
        const char* Entry;
        const char* Profile;
        UINT Flags;
        const D3D10_SHADER_MACRO* Defines;
    } cases[] = {
        {"first", u"a.fx", "PS", "ps_5_0", 0, one},
        {"define value", u"a.fx", "PS", "ps_5_0", 0, two},
        {"entry point", u"a.fx", "QS", "ps_5_0", 0, one},
        {"profile", u"a.fx", "PS", "ps_4_0", 0, one},
        {"flags", u"a.fx", "PS", "ps_5_0", D3D10_SHADER_SKIP_OPTIMIZATION, one},
        {"file name, same text", u"b.fx", "PS", "ps_5_0", 0, one},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const CompileResult r = Compile(c.File, c.Entry, c.Profile, c.Flags, c.Defines);
        ASSERT_EQ(r.Hr, S_OK) << r.Errors;
        EXPECT_EQ(Entries(Folder()).size(), ++expected);
    }
    // The source's bytes: an edit is compiled afresh, not served stale.
    dir_.Write("a.fx", "float4 PS() : SV_Target { return V + 1; }\n");
    ExpectSame(Compile(u"a.fx", "PS", "ps_5_0", 0, one), Uncached(u"a.fx", "PS", "ps_5_0", 0, one));
    EXPECT_EQ(Entries(Folder()).size(), ++expected);

    setenv("ZIVIVEV_SHADER_CACHE", "0", 1);
    EXPECT_EQ(Compile(u"a.fx", "PS", "ps_5_0", 0, two).Hr, S_OK);
    unsetenv("ZIVIVEV_SHADER_CACHE");
    EXPECT_EQ(Entries(Folder()).size(), expected);
}

// Failures are not kept: their messages always come from the compiler.
TEST_F(ShaderCache, FailedCompilationsAreNotKept) {
    dir_.Write("bad.fx", "float4 PS() : SV_Target\n{\n    return 1\n}\n");
    const CompileResult first = Compile(u"bad.fx", "PS", "ps_5_0");
    EXPECT_EQ(first.Hr, E_FAIL);
    EXPECT_NE(first.Errors.find("bad.fx("), std::string::npos) << first.Errors;
    ExpectSame(Compile(u"bad.fx", "PS", "ps_5_0"), first);
    EXPECT_EQ(Compile(u"Zivivev.fx", "NoSuchPS", "ps_5_0").Hr, E_FAIL);
    EXPECT_TRUE(Entries(Folder()).empty());
}

// Whatever lies in an entry's place, the compilation comes out as the
// compiler makes it, and a good entry replaces a bad one.
TEST_F(ShaderCache, DamagedTruncatedAndForeignEntriesAreCompiledAfresh) {
    const CompileResult want = Uncached(u"Zivivev.fx", "ScenePS", "ps_5_0");
    ASSERT_EQ(want.Hr, S_OK);
    ASSERT_EQ(Compile(u"Zivivev.fx", "SceneVS", "vs_5_0").Hr, S_OK);
    const fs::path other = Entries(Folder()).at(0);
    ASSERT_EQ(Compile(u"Zivivev.fx", "ScenePS", "ps_5_0").Hr, S_OK);
    fs::path entry;
    for (const fs::path& p : Entries(Folder()))
        if (p != other) entry = p;
    ASSERT_FALSE(entry.empty());
    const std::string good = ReadBytes(entry);
    const std::string otherBytes = ReadBytes(other);
    ASSERT_GT(good.size(), 200u);

    auto flip = [](std::string s, size_t at) {
        s[at] ^= 0x20;
        return s;
    };
    struct Case {
        const char* What;
        std::string Bytes;
    } cases[] = {
        {"a byte of the code changed", flip(good, good.size() - 40)},
        {"a byte of the checksum changed", flip(good, 60)},
        {"the key changed", flip(good, 20)},
        {"the format version changed", flip(good, 8)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"cut by one byte", good.substr(0, good.size() - 1)},
        {"one byte too many", good + '\0'},
        {"header only", good.substr(0, 88)},
        {"empty", ""},
        {"another compilation's entry", otherBytes},
        {"not an entry at all", std::string(good.size(), 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        WriteBytes(entry, c.Bytes);
        ExpectSame(Compile(u"Zivivev.fx", "ScenePS", "ps_5_0"), want);
        EXPECT_TRUE(ReadBytes(entry) == good) << "the entry was not replaced";
    }

    // Not a regular file: a FIFO must not block, a folder must not break the
    // compilation.
    for (bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a folder");
        fs::remove(entry);
        if (fifo)
            ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
        else
            fs::create_directory(entry);
        ExpectSame(Compile(u"Zivivev.fx", "ScenePS", "ps_5_0"), want);
        fs::remove(entry);
    }
}

// A compilation in a child process with its standard error in a file:
// whether it matched want, and the lines it wrote.
struct ChildOutcome {
    bool Matched = false;
    std::vector<std::string> ErrorLines;
};

template <class Prepare>
ChildOutcome CompileInChild(const fs::path& errFile, const CompileResult& want, Prepare prepare) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* err = std::freopen(errFile.c_str(), "w", stderr);
        if (!err || !prepare()) _exit(3);
        bool matched = true;
        // Several compilations, so that a line per compilation would show.
        for (int i = 0; i < 3; ++i) {
            const CompileResult got = Compile(u"Zivivev.fx", "ScenePS", "ps_5_0");
            matched =
                matched && got.Hr == want.Hr && got.Code == want.Code && got.Errors == want.Errors;
        }
        std::fflush(stderr);
        _exit(matched ? 0 : 1);
    }
    ChildOutcome outcome;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot run the child";
        return outcome;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "the child could not start";
    outcome.Matched = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(ReadBytes(errFile));
    for (std::string line; std::getline(lines, line);)
        outcome.ErrorLines.push_back(line);
    return outcome;
}

// An unusable location costs at most one line and never the compilation.
TEST_F(ShaderCache, AnUnusableLocationCostsOneLineAndNeverTheCompilation) {
    const CompileResult want = Uncached(u"Zivivev.fx", "ScenePS", "ps_5_0");
    ASSERT_EQ(want.Hr, S_OK);
    const fs::path root = dir_.Path();
    WriteBytes(root / "plain-file", "not a folder");
    fs::create_directories(root / "home-with-file");
    WriteBytes(root / "home-with-file" / "zivivev", "not a folder");
    fs::create_directories(root / "locked" / "zivivev");
    fs::permissions(root / "locked" / "zivivev", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directories(root / "small");

    struct Case {
        const char* What;
        fs::path Home;
        bool Unprivileged;    // as a user the folder's permissions apply to
        rlim_t FileSizeLimit; // RLIM_INFINITY: none; else a disk that fills up
    } cases[] = {
        {"the cache home is a file", root / "plain-file", false, RLIM_INFINITY},
        {"the cache folder is a file", root / "home-with-file", false, RLIM_INFINITY},
        {"no permission to write", root / "locked", true, RLIM_INFINITY},
        {"the disk fills up while writing", root / "small", false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const ChildOutcome outcome = CompileInChild(root / "stderr.txt", want, [&] {
            setenv("XDG_CACHE_HOME", c.Home.c_str(), 1);
            if (c.FileSizeLimit != RLIM_INFINITY) {
                // Writes past the limit fail with EFBIG instead of a signal.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{c.FileSizeLimit, c.FileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
            }
            // Root passes every permission check: run as nobody instead.
            if (c.Unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                return false;
            return true;
        });
        EXPECT_TRUE(outcome.Matched);
        ASSERT_EQ(outcome.ErrorLines.size(), 1u);
        EXPECT_NE(outcome.ErrorLines[0].find("zivivev: shader cache in " + c.Home.string()),
                  std::string::npos)
            << outcome.ErrorLines[0];
    }
    // Nothing half-written is left behind.
    EXPECT_TRUE(Entries(root / "small" / "zivivev").empty());
}

// Runs work(0) ... work(count - 1), each in a child process of its own, all
// at once; a child whose work returns false fails the test.
void ExpectEveryChildSucceeds(int count, const std::function<bool(int)>& work,
                              const char* failure) {
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) _exit(work(i) ? 0 : 1);
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failure;
    }
}

// Writers replacing an entry while readers read it: every read finds the
// whole entry (a rename, never a file being written in place).
TEST_F(ShaderCache, ConcurrentWritersNeverShowHalfAnEntry) {
    // A large entry, so that writing one takes a while.
    shadercontainer::Reflection reflection;
    reflection.ShaderStage = shadercontainer::Stage::Pixel;
    reflection.EntryPoint = "PS";
    reflection.Spirv.assign(1 << 20, 0);
    reflection.Spirv[0] = 0x07230203;
    shadercache::Entry entry{"warning\n", shadercontainer::Write(reflection)};
    contenthash::Digest key{};
    key[0] = 1;
    const std::string folder = Folder().string();
    shadercache::Store(folder, key, entry);

    // Three writers and three readers.
    ExpectEveryChildSucceeds(6, [&](int i) {
        const bool writer = i % 2 == 0;
        bool ok = true;
        for (int n = 0; n < (writer ? 20 : 60) && ok; ++n) {
            if (writer) {
                shadercache::Store(folder, key, entry);
            } else {
                shadercache::Entry read;
                ok = shadercache::Load(folder, key, &read) && read.Code == entry.Code &&
                     read.Messages == entry.Messages;
            }
        }
        return ok;
    }, "a reader saw a bad entry");
    EXPECT_EQ(Entries(Folder()).size(), 1u) << "temporary files left behind";

    // Whole compilations started at once on an empty cache agree.
    fs::remove_all(Folder());
    const CompileResult want = Uncached(u"Zivivev.fx", "VisPS", "ps_5_0");
    ExpectEveryChildSucceeds(4, [&](int) {
        bool ok = true;
        for (int n = 0; n < 3 && ok; ++n)
            ok = Compile(u"Zivivev.fx", "VisPS", "ps_5_0").Code == want.Code;
        return ok;
    }, "");
    EXPECT_EQ(Entries(Folder()).size(), 1u);
}

} // namespace
