/*
 * Tests the module registry, tick counter, critical sections and debug output of the Win32 layer.
 * Modules are registered by name with a resolver and an optional loader check, then reached
 * through LoadLibraryW and GetProcAddress as a program would do it. The registry and the tick
 * override are shared by the whole process, so tests that change them also undo or replace what
 * they set.
 */
#include "platform/win32/win32.h"
#include "platform/win32/win32_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// ProcA and ProcB return different numbers, so calling a resolved pointer shows which resolver
// supplied it.
int ProcA() { return 1; }
int ProcB() { return 2; }
FARPROC ResolveA(const char* name) {
    return std::strcmp(name, "Proc") == 0 ? reinterpret_cast<FARPROC>(&ProcA) : nullptr;
}
FARPROC ResolveB(const char* name) {
    return std::strcmp(name, "Proc") == 0 ? reinterpret_cast<FARPROC>(&ProcB) : nullptr;
}
// A loader check that reports failure, which makes loading the module fail.
bool Refuse() { return false; }

// Casts back to the function's real type, as a call through FARPROC's own type would be undefined.
int Call(FARPROC p) { return reinterpret_cast<int (*)()>(p)(); }

// Registered during static initialisation, as the built-in modules are.
const bool g_registeredEarly = [] {
    win32host::RegisterModule("Early_Module.dll", &ResolveA);
    return true;
}();

} // namespace

TEST(Win32Modules, RegisteredDuringStaticInitialisation) {
    ASSERT_TRUE(g_registeredEarly);
    // Module names compare without regard to case.
    HMODULE m = LoadLibraryW(u"EARLY_MODULE.DLL");
    ASSERT_NE(m, nullptr);
    FARPROC p = GetProcAddress(m, "Proc");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Call(p), 1);
    EXPECT_EQ(GetProcAddress(m, "Other"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(m));
}

TEST(Win32Modules, LoaderReplacementRemovalAndCounts) {
    win32host::RegisterModule("zvtest.dll", &ResolveA, &Refuse);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"zvtest.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

    win32host::RegisterModule("ZvTest.dll", &ResolveB); // replaces, no loader
    HMODULE a = LoadLibraryW(u"zvtest.dll");
    // A name without an extension finds the same module, and each load adds a reference.
    HMODULE b = LoadLibraryW(u"zvtest");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Call(GetProcAddress(a, "Proc")), 2);
    EXPECT_EQ(GetModuleHandleW(u"zvtest.dll"), a);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_NE(GetProcAddress(a, "Proc"), nullptr); // one reference left
    EXPECT_TRUE(FreeLibrary(b));
    // Two loads need two frees; after the second, the handle no longer resolves anything.
    EXPECT_EQ(GetProcAddress(a, "Proc"), nullptr);
    EXPECT_FALSE(FreeLibrary(a));

    // Registering a null resolver removes the module.
    win32host::RegisterModule("zvtest.dll", nullptr);
    EXPECT_EQ(LoadLibraryW(u"zvtest.dll"), nullptr);
    EXPECT_EQ(LoadLibraryW(u"never-registered.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(Win32Tick, MonotonicMillisecondsAndOverride) {
    DWORD a = GetTickCount();
    auto start = std::chrono::steady_clock::now();
    DWORD b = a;
    // Unsigned subtraction stays right even if the counter wraps between the readings. The
    // five-second limit ends the loop if the counter stands still.
    while (b - a < 20 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        b = GetTickCount();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count();
    EXPECT_GE(DWORD(b - a), 20u);
    // `a` is read just before `start` and both clocks round to whole milliseconds, so two extra
    // are allowed.
    EXPECT_LE(DWORD(b - a), DWORD(elapsed + 2));

    win32host::SetTickCountOverride(true, 0xFFFFFFF0u);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    win32host::SetTickCountOverride(false);
    EXPECT_NE(GetTickCount(), 0xFFFFFFF0u);
}

TEST(Win32Lock, ExcludesOtherThreadsAndReenters) {
    CRITICAL_SECTION cs;
    ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs); // the owner may enter again
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                // Reading and writing in separate steps would lose counts if two threads were
                // inside at once; four threads of 20000 rounds must give 80000.
                long v = counter;
                counter = v + 1;
                LeaveCriticalSection(&cs);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&cs);
    EXPECT_EQ(cs.Impl, nullptr);
}

TEST(Win32Debug, GoesToStandardError) {
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("Zivivev.fx(3,1): error X3000: oops\n");
    // Null must add nothing to the output compared below.
    OutputDebugStringA(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Zivivev.fx(3,1): error X3000: oops\n");
}
