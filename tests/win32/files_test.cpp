/*
 * Checks the Win32 path, file handle, attribute and module name calls against the real host file
 * system. Path strings are compared directly, while the file tests run in a fixture that makes a
 * temporary folder the current directory, so relative names passed to the calls land inside it.
 * Expected paths are built as host paths and turned into backslash form before they are compared.
 * Many checks read the last error straight after the failing call, since another call in between
 * could replace it.
 */
#include "platform/win32/win32.h"
#include "platform/win32/win32_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using win32host::FromHostPath;
using win32host::ToHostPath;

namespace {

// A fresh folder per test; the current directory is moved into it and back.
class Win32Files : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zvw32-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the folder, so it needs the string's
        // own writable buffer.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The temporary folder may be reached through a symbolic link. The current directory is
        // reported with links resolved, so expected paths compare equal only when built from the
        // canonical form.
        root = fs::canonical(pattern);
        oldCwd = fs::current_path();
        fs::current_path(root);
    }
    void TearDown() override {
        // Step out before deleting: a process whose current directory is gone gets an error from
        // current_path(), which the next SetUp calls.
        fs::current_path(oldCwd);
        fs::remove_all(root);
    }
    std::u16string Win(const fs::path& p) { return FromHostPath(p.string()); }
    fs::path root, oldCwd;
};

// Resolves a path into a MAX_PATH buffer and checks the returned length on the way. A null file
// part and one that points at an empty string both leave `last` empty, so `hasLast` is what tells
// them apart.
std::u16string FullPath(const std::u16string& in, std::u16string* last = nullptr,
                        bool* hasLast = nullptr) {
    WCHAR buf[MAX_PATH];
    LPWSTR part = nullptr;
    DWORD n = GetFullPathNameW(in.c_str(), MAX_PATH, buf, &part);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, DWORD(MAX_PATH));
    // On success the returned length leaves out the terminator, so it must equal the string
    // length.
    EXPECT_EQ(n, wcslen16(buf));
    if (hasLast)
        *hasLast = part != nullptr;
    // The part pointer points into the local buffer, so its text has to be copied out before
    // returning.
    if (last)
        *last = part ? std::u16string(part) : std::u16string();
    return buf;
}

} // namespace

TEST(Win32Paths, BackslashesMapToSlashes) {
    EXPECT_EQ(ToHostPath(u"\\home\\u\\x"), "/home/u/x");
    // U+00E9 must come out as the two UTF-8 bytes C3 A9, and the space passes through unchanged.
    EXPECT_EQ(ToHostPath(u"media\\a b\\\u00E9.dds"), "media/a b/\xC3\xA9.dds");
    EXPECT_EQ(ToHostPath(u"..\\..\\hebe.sdkmesh"), "../../hebe.sdkmesh");
    EXPECT_EQ(ToHostPath(nullptr), "");
    EXPECT_EQ(FromHostPath("/home/u/x"), u"\\home\\u\\x");
    EXPECT_EQ(FromHostPath("rel/a"), u"rel\\a");
}

// Dots are resolved on the text alone. The last case names folders that need not exist and still
// yields a result, so a lookup on disk must not become part of this.
TEST(Win32Paths, FullPathCollapsesDotsByName) {
    std::u16string last;
    bool hasLast = false;
    struct Case {
        std::u16string in, out, last;
    };
    const Case cases[] = {
        {u"\\a\\b\\..\\c", u"\\a\\c", u"c"},
        {u"\\a\\.\\b\\.", u"\\a\\b", u"b"},
        {u"\\a\\b\\..\\..", u"\\", u""},
        {u"\\..\\..\\x", u"\\x", u"x"},        // nothing goes above the root
        {u"\\a\\\\b", u"\\a\\b", u"b"},        // doubled separators collapse
        {u"/a/b/../c.txt", u"\\a\\c.txt", u"c.txt"}, // slashes are accepted too
        {u"\\does\\not\\exist\\..", u"\\does\\not", u"not"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FullPath(c.in, &last, &hasLast), c.out) << ToHostPath(c.in.c_str());
        // Even the case that collapses to the root must give a non-null file part; there it points
        // at an empty string.
        EXPECT_TRUE(hasLast);
        EXPECT_EQ(last, c.last) << ToHostPath(c.in.c_str());
    }
}

TEST(Win32Paths, RootHasEmptyLastComponent) {
    // Starts as "?" so that an empty result proves that the helper stored one.
    std::u16string last = u"?";
    bool hasLast = false;
    EXPECT_EQ(FullPath(u"\\", &last, &hasLast), u"\\");
    EXPECT_TRUE(hasLast);
    EXPECT_EQ(last, u"");
    EXPECT_EQ(FullPath(u"\\..", &last, &hasLast), u"\\");
    EXPECT_EQ(last, u"");
    // A path ending in a separator names no last component.
    EXPECT_EQ(FullPath(u"\\a\\b\\", &last, &hasLast), u"\\a\\b\\");
    EXPECT_FALSE(hasLast);
}

// Relative names are joined to the current directory, which the fixture has set to `root`; "."
// therefore resolves to `root` itself, with the folder's own name as the last component.
TEST_F(Win32Files, FullPathOfRelativeNames) {
    fs::create_directories(root / "sub");
    std::u16string last;
    EXPECT_EQ(FullPath(u".", &last), Win(root));
    EXPECT_EQ(last, Win(root.filename()));
    EXPECT_EQ(FullPath(u"sub\\..\\sub\\f.x", &last), Win(root / "sub" / "f.x"));
    EXPECT_EQ(last, u"f.x");
    EXPECT_EQ(FullPath(u".\\..", &last), Win(root.parent_path()));
    // Walking up from "." reaches the root and ends there.
    std::u16string folder = FullPath(u".", &last);
    int steps = 0;
    // The empty last component marks the root and ends the walk. The limit of 100 stops the test
    // if the root is not reached.
    while (!last.empty() && steps < 100) {
        folder = FullPath(folder + u"\\..", &last);
        ++steps;
    }
    EXPECT_EQ(folder, u"\\");
    // Iterating a path yields the root directory and then each name. For /tmp/x that is "/", "tmp"
    // and "x", three elements, and two steps up reach the root.
    EXPECT_EQ(steps, int(std::distance(root.begin(), root.end())) - 1);
}

TEST_F(Win32Files, FullPathBufferTooSmall) {
    std::u16string full = Win(root / "name.txt");
    WCHAR buf[MAX_PATH];
    // A known fill shows whether the call with the short buffer wrote anything.
    std::fill(std::begin(buf), std::end(buf), u'#');
    LPWSTR part = buf;
    DWORD small = DWORD(full.size()); // one short: the terminator does not fit
    // When the buffer is too small the result is the size needed with the terminator; when it
    // fits, the result is the length without it. The two differ by one, so a caller tells them
    // apart by comparing with the size it passed.
    EXPECT_EQ(GetFullPathNameW(u"name.txt", small, buf, &part), DWORD(full.size() + 1));
    EXPECT_EQ(buf[0], u'#');
    // Size zero with a null buffer is the usual way to ask how much room is needed.
    EXPECT_EQ(GetFullPathNameW(u"name.txt", 0, nullptr, nullptr), DWORD(full.size() + 1));
    EXPECT_EQ(GetFullPathNameW(u"name.txt", small + 1, buf, &part), DWORD(full.size()));
    EXPECT_EQ(std::u16string(buf), full);
    EXPECT_EQ(std::u16string(part), u"name.txt");
    EXPECT_EQ(GetFullPathNameW(u"", MAX_PATH, buf, &part), 0u);
}

TEST_F(Win32Files, WriteReadSizeSeek) {
    const std::string data = "0123456789abcdef";
    HANDLE out = CreateFileW(u"sub-less.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(out, data.data(), DWORD(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(CloseHandle(out));
    // Closing the handle ends its validity, so a second close has to fail with an error and not
    // touch a released object.
    EXPECT_FALSE(CloseHandle(out));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // Written through a relative name and reopened through the absolute one: both must reach the
    // same file.
    std::u16string abs = Win(root / "sub-less.bin");
    HANDLE in = CreateFileW(abs.c_str(), FILE_READ_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(in, &size));
    EXPECT_EQ(size.QuadPart, LONGLONG(data.size()));
    // Four bytes longer than the file, so the read comes up short and `got` must say 16, not the
    // 20 asked for.
    std::string whole(data.size() + 4, '\0');
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(in, whole.data(), DWORD(whole.size()), &got, nullptr));
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(whole.substr(0, got), data);
    ASSERT_TRUE(ReadFile(in, whole.data(), 4, &got, nullptr)); // at the end: success, nothing read
    EXPECT_EQ(got, 0u);

    struct Seek {
        LONGLONG distance;
        DWORD method;
        LONGLONG position;
        char next;
    };
    // The cases depend on their order, because each check reads one byte and moves the position
    // on. Seeking to 4 and reading '4' leaves 5; 2 further is 7; 3 back from the end of 16 is 13,
    // which holds 'd'.
    const Seek seeks[] = {{4, FILE_BEGIN, 4, '4'}, {2, FILE_CURRENT, 7, '7'}, {-3, FILE_END, 13, 'd'}};
    for (const Seek& s : seeks) {
        LARGE_INTEGER d, pos{};
        d.QuadPart = s.distance;
        ASSERT_TRUE(SetFilePointerEx(in, d, &pos, s.method));
        EXPECT_EQ(pos.QuadPart, s.position);
        char c = 0;
        ASSERT_TRUE(ReadFile(in, &c, 1, &got, nullptr));
        EXPECT_EQ(c, s.next);
    }
    LARGE_INTEGER before;
    // The last read left the position at 14, so moving back by 100 would land at -86.
    before.QuadPart = -100;
    EXPECT_FALSE(SetFilePointerEx(in, before, nullptr, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_TRUE(CloseHandle(in));
    EXPECT_FALSE(ReadFile(in, whole.data(), 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Win32Files, MissingFilesAndFolders) {
    fs::create_directories(root / "media");
    // The temporary stream closes at the end of the statement, so the byte is on disk before the
    // checks.
    std::ofstream(root / "media" / "a.dds") << "x";
    struct Case {
        std::u16string name;
        DWORD error;
    };
    // A missing last name and a missing folder on the way give different errors, which callers can
    // use to tell the two apart.
    const Case missing[] = {{u"nope.sdkmesh", ERROR_FILE_NOT_FOUND},
                            {u"media\\nope.dds", ERROR_FILE_NOT_FOUND},
                            {u"nofolder\\a.dds", ERROR_PATH_NOT_FOUND},
                            {u"media", ERROR_ACCESS_DENIED}}; // a folder is not a file
    for (const Case& c : missing) {
        // Cleared so that an error left by the previous case cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(CreateFileW(c.name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error) << ToHostPath(c.name.c_str());
    }
    EXPECT_EQ(GetFileAttributesW(u"media"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    // INVALID_FILE_ATTRIBUTES has all bits set, so this check also fails if the call itself did.
    EXPECT_EQ(GetFileAttributesW(u"media\\a.dds") & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_NE(GetFileAttributesW(u"media\\..\\media\\a.dds"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"media\\b.dds"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(u""), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(Win(root).c_str()), INVALID_FILE_ATTRIBUTES);

    // CREATE_NEW refuses an existing file; OPEN_ALWAYS reports that it existed.
    EXPECT_EQ(CreateFileW(u"media\\a.dds", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    HANDLE h = CreateFileW(u"media\\a.dds", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The error is set although the open succeeded. The refused CREATE_NEW left a different code,
    // so this value must come from this call.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CloseHandle(h);
}

TEST_F(Win32Files, OnlyRegularFilesOpen) {
    // A FIFO would block the open until a writer came, and a device never
    // ends. The FIFO is held open for writing here, so that an open which
    // does not refuse it returns a handle (a failure) instead of waiting.
    ASSERT_EQ(mkfifo("model.sdkmesh", 0644), 0);
    // On Linux, opening a FIFO for both reading and writing does not wait for a peer.
    const int writer = open("model.sdkmesh", O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    std::ofstream("skin.png") << "x";
    // A link is judged by its target, so one that leads to a regular file must open.
    ASSERT_EQ(symlink("skin.png", "link.png"), 0);
    struct Case {
        std::u16string name;
        DWORD access, creation;
        bool opens;
    };
    // The write cases use CREATE_ALWAYS and OPEN_ALWAYS, so the refusal must hold for modes that
    // may create or truncate as well as for plain opens.
    const Case cases[] = {{u"model.sdkmesh", FILE_READ_DATA, OPEN_EXISTING, false},
                          {u"model.sdkmesh", GENERIC_WRITE, CREATE_ALWAYS, false},
                          {u"\\dev\\null", GENERIC_READ, OPEN_EXISTING, false},
                          {u"\\dev\\zero", GENERIC_READ, OPEN_EXISTING, false},
                          {u"\\dev\\null", GENERIC_WRITE, OPEN_ALWAYS, false},
                          {u"skin.png", GENERIC_READ, OPEN_EXISTING, true},
                          {u"link.png", GENERIC_READ, OPEN_EXISTING, true}};
    for (const Case& c : cases) {
        SetLastError(0);
        HANDLE h = CreateFileW(c.name.c_str(), c.access, FILE_SHARE_READ, nullptr, c.creation,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << ToHostPath(c.name.c_str());
        if (h == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << ToHostPath(c.name.c_str());
            continue;
        }
        // If a case that should be refused did open, the read is skipped, because reading a FIFO
        // or device could wait or give endless data.
        if (c.opens) {
            // A regular file reads in blocking mode: all of it in one call.
            char buffer[4] = {};
            DWORD read = 0;
            EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
            EXPECT_EQ(read, 1u);
        }
        CloseHandle(h);
    }
    close(writer);
}

TEST(Win32ModuleFile, OverrideAndTruncation) {
    WCHAR buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    ASSERT_GT(n, 0u);
    // Without an override the name is the running test program's own absolute path, in backslash
    // form.
    EXPECT_EQ(buf[0], u'\\');
    EXPECT_NE(std::u16string(buf).find(u"win32_tests"), std::u16string::npos);

    win32host::SetModuleFileNameOverride("/opt/zv/bin/Zivivev.exe");
    // The override is given as a host path and reported with backslashes; its 23 characters are
    // counted without the terminator.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, MAX_PATH), 23u);
    EXPECT_EQ(std::u16string(buf), u"\\opt\\zv\\bin\\Zivivev.exe");
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buf, MAX_PATH), 23u);
    // Too small: truncated, terminated, the buffer size returned.
    WCHAR small[8];
    // Eight units hold the seven characters of "\opt\zv" and the terminator. The result equals the
    // buffer size, which tells a caller that the name was cut.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(small), u"\\opt\\zv");
    // The override applies to the whole process, so it is undone here before other tests ask for
    // the name.
    win32host::SetModuleFileNameOverride("");
    GetModuleFileNameW(nullptr, buf, MAX_PATH);
    EXPECT_NE(std::u16string(buf).find(u"win32_tests"), std::u16string::npos);
}
