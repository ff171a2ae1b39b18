// Clock, debugger output, critical sections, the executable's module and the
// built-in run-time modules.
#include "platform/win32/win32.h"
#include "platform/win32/win32_host.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Provides a tick counter that can be overridden, debug text on stderr, critical sections and a
// registry of built-in modules. RegisterModule records a name with its resolver and optional
// loader; LoadLibraryW turns that entry into a reference-counted LoadedModule whose address is the
// handle; GetProcAddress asks its resolver, and FreeLibrary drops a reference. One mutex guards
// both lists, but loaders and resolvers are called without it. The executable has a fixed handle
// outside the registry.
std::atomic<bool> g_tickOverride{false};
std::atomic<DWORD> g_tickValue{0};

std::mutex& ModuleFileMutex() {
    static std::mutex m;
    return m;
}
// Guarded by ModuleFileMutex. Empty means no override, and GetModuleFileNameW then asks the
// system.
std::string& ModuleFileOverride() {
    static std::string path;
    return path;
}

// The executable's own module: an address of ours that no other handle shares.
char g_executableModule;

// Changes only A to Z, whatever the locale; the bytes of non-ASCII UTF-8 characters pass through
// as they are.
std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return s;
}

struct ModuleEntry {
    std::string name; // lower case
    win32host::ProcResolver resolver;
    win32host::ModuleLoader loader;
};

// Holds its own copy of the resolver, so a loaded module keeps working after its registration is
// replaced or removed.
struct LoadedModule {
    std::string name;
    win32host::ProcResolver resolver;
    int references;
};

// Registration happens from other files' static constructors, so everything
// here is reached through function-local statics.
struct ModuleRegistry {
    std::mutex mutex;
    std::vector<ModuleEntry> entries;
    // Held by pointer because the address is the handle: it must not move when the vector grows.
    std::vector<std::unique_ptr<LoadedModule>> loaded;
};
ModuleRegistry& Registry() {
    static ModuleRegistry registry;
    return registry;
}

// "C:\x\XInput1_3.dll", "xinput1_3" and "xinput1_3.DLL" all name "xinput1_3.dll".
std::string ModuleKey(const std::string& fileName) {
    size_t cut = fileName.find_last_of("\\/");
    std::string base = cut == std::string::npos ? fileName : fileName.substr(cut + 1);
    // Any dot in the base name counts as an extension, so "a.b" is left without ".dll".
    if (base.find('.') == std::string::npos)
        base += ".dll";
    return LowerAscii(base);
}

} // namespace

namespace win32host {

void SetTickCountOverride(bool on, DWORD value) {
    // The value is stored before the flag, so a thread that sees the override switched on does not
    // read the value from before this call.
    g_tickValue = value;
    g_tickOverride = on;
}

void SetModuleFileNameOverride(const std::string& hostPath) {
    std::lock_guard lock(ModuleFileMutex());
    ModuleFileOverride() = hostPath;
}

// A name has at most one entry: registering it again replaces the old one, and a null resolver
// just removes it. Modules already loaded are not affected.
void RegisterModule(const char* name, ProcResolver resolver, ModuleLoader loader) {
    if (!name)
        return;
    ModuleRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    std::string key = ModuleKey(name);
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
        if (it->name == key) {
            r.entries.erase(it);
            break;
        }
    }
    if (resolver)
        r.entries.push_back({key, resolver, loader});
}

} // namespace win32host

DWORD GetTickCount() {
    if (g_tickOverride)
        return g_tickValue;
    using namespace std::chrono;
    // The steady clock is used because it does not jump when the system time is changed.
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return DWORD(static_cast<uint64_t>(ms)); // wraps at 2^32 like the Win32 counter
}

void OutputDebugStringA(LPCSTR text) {
    if (!text)
        return;
    // No line break is added; the text goes out as given.
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// Each initialized section owns a heap mutex that DeleteCriticalSection must free.
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount) {
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Win32 critical sections may be entered again by their owner.
    section->Impl = new std::recursive_mutex;
    section->SpinCount = spinCount;
    return TRUE;
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    InitializeCriticalSectionAndSpinCount(section, 0);
}

// A null section, or one already deleted, is passed over without locking anything.
void EnterCriticalSection(CRITICAL_SECTION* section) {
    if (section && section->Impl)
        static_cast<std::recursive_mutex*>(section->Impl)->lock();
}

// Must be called by the thread that entered, once for each time it entered.
void LeaveCriticalSection(CRITICAL_SECTION* section) {
    if (section && section->Impl)
        static_cast<std::recursive_mutex*>(section->Impl)->unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    if (!section)
        return;
    // No thread may still hold or wait for the section. Clearing Impl afterwards makes a second
    // delete harmless.
    delete static_cast<std::recursive_mutex*>(section->Impl);
    section->Impl = nullptr;
}

// Finds loaded modules only, not ones merely registered, and adds no reference: the handle lasts
// no longer than the references LoadLibraryW gave out.
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (!moduleName)
        return reinterpret_cast<HMODULE>(&g_executableModule);
    ModuleRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    std::string key = ModuleKey(win32host::Narrow(moduleName));
    for (auto& m : r.loaded)
        if (m->name == key)
            return reinterpret_cast<HMODULE>(m.get());
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (module && module != reinterpret_cast<HMODULE>(&g_executableModule)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path;
    {
        std::lock_guard lock(ModuleFileMutex());
        path = ModuleFileOverride();
    }
    if (path.empty()) {
        std::vector<char> buf(4096);
        // readlink writes no terminator, so the length comes from n.
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        if (n <= 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        path.assign(buf.data(), size_t(n));
    }
    std::u16string wide = win32host::FromHostPath(path);
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // With a path of 10 characters and a size of 8, 7 characters and the terminator are written
    // and 8 is returned.
    if (wide.size() + 1 > size) {
        // Truncated and terminated; the full size is reported as the result.
        std::memcpy(fileName, wide.data(), (size - 1) * sizeof(WCHAR));
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, wide.data(), wide.size() * sizeof(WCHAR));
    fileName[wide.size()] = 0;
    // Clears any earlier error, so that a result that fits can be told from a truncated one.
    SetLastError(ERROR_SUCCESS);
    return DWORD(wide.size());
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string key = ModuleKey(win32host::Narrow(fileName));
    ModuleRegistry& r = Registry();
    win32host::ProcResolver resolver = nullptr;
    win32host::ModuleLoader loader = nullptr;
    {
        std::lock_guard lock(r.mutex);
        for (auto& m : r.loaded) {
            if (m->name == key) {
                // Already loaded: the same handle is returned again and the loader is not run a
                // second time.
                ++m->references;
                return reinterpret_cast<HMODULE>(m.get());
            }
        }
        for (auto& e : r.entries) {
            if (e.name == key) {
                // Copied out because the entry may be erased once the lock is released.
                resolver = e.resolver;
                loader = e.loader;
                break;
            }
        }
    }
    if (!resolver) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The loader runs outside the lock: it may itself use the registry.
    if (loader && !loader()) {
        // A loader that returns false looks to the caller like a module that does not exist.
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(r.mutex);
    // Searched again because another thread, or the loader itself, may have loaded this name while
    // the lock was free. Sharing that entry keeps one handle per name.
    for (auto& m : r.loaded) {
        if (m->name == key) {
            ++m->references;
            return reinterpret_cast<HMODULE>(m.get());
        }
    }
    r.loaded.push_back(std::make_unique<LoadedModule>(LoadedModule{key, resolver, 1}));
    return reinterpret_cast<HMODULE>(r.loaded.back().get());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    // Small values are ordinals, which no built-in module exports.
    if (!procName || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
        SetLastError(procName ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    win32host::ProcResolver resolver = nullptr;
    {
        ModuleRegistry& r = Registry();
        std::lock_guard lock(r.mutex);
        // The handle is only compared, so a stale one matches nothing. The executable's handle is
        // not in the list either and ends as ERROR_MOD_NOT_FOUND.
        for (auto& m : r.loaded)
            if (reinterpret_cast<HMODULE>(m.get()) == module)
                resolver = m->resolver;
    }
    if (!resolver) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Called with the lock released, so a resolver may use the registry itself.
    FARPROC proc = resolver(procName);
    if (!proc)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return proc;
}

BOOL FreeLibrary(HMODULE module) {
    ModuleRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    for (auto it = r.loaded.begin(); it != r.loaded.end(); ++it) {
        if (reinterpret_cast<HMODULE>(it->get()) == module) {
            // The last reference destroys the object and ends the handle. The registration stays,
            // so a later LoadLibraryW can load the module again and runs its loader again.
            if (--(*it)->references == 0)
                r.loaded.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
