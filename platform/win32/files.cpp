// Files and paths over POSIX. Paths arrive in Windows form and are mapped at
// this boundary: each backslash becomes a slash.
#include "platform/win32/win32.h"
#include "platform/win32/win32_host.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// Implements the Win32 file calls on POSIX descriptors. CreateFileW turns access and creation
// modes into open flags, wraps the descriptor in a FileObject and registers its address as the
// handle. Reading, writing, sizing and seeking look the handle up before they touch the
// descriptor, and CloseHandle unregisters and frees it. Failures are reported by return value plus
// a per-thread last error; on success only CreateFileW sets that error. The attribute and
// full-path calls work from names and need no handle.
thread_local DWORD g_lastError = ERROR_SUCCESS;

struct FileObject {
    int fd;
};

// Handles are checked against this set so that a stale or foreign handle is
// refused instead of being dereferenced.
std::mutex& HandleMutex() {
    static std::mutex m;
    return m;
}
// Guarded by HandleMutex. The set does not own its objects: CloseHandle deletes them after taking
// them out.
std::unordered_set<FileObject*>& Handles() {
    static std::unordered_set<FileObject*> set;
    return set;
}

// The cast pointer is only compared until it is found in the set, so null and INVALID_HANDLE_VALUE
// are refused like any unknown value. The lock ends on return, so the caller must keep the handle
// open for as long as it uses the result.
FileObject* Lookup(HANDLE h) {
    std::lock_guard lock(HandleMutex());
    auto* f = static_cast<FileObject*>(h);
    return Handles().count(f) ? f : nullptr;
}

// Lets ErrorFromErrno tell a missing file from a missing folder: for "/data/a.txt" it checks that
// "/data" is a directory.
bool ParentExists(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return true; // the current directory
    // For "/a.txt" the slash is at 0 and substr would give an empty name, so the root is named
    // outright.
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes the error by value because the stat in ParentExists may overwrite errno. Callers that hold
// only a descriptor pass an empty path.
DWORD ErrorFromErrno(int err, const std::string& path) {
    switch (err) {
    case ENOENT:
        // The empty test comes first because ParentExists finds no slash in an empty path and
        // would answer true.
        return (!path.empty() && ParentExists(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    // Anything not listed, such as EINVAL or EIO, ends up here.
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

} // namespace

DWORD GetLastError() { return g_lastError; }
void SetLastError(DWORD error) { g_lastError = error; }

namespace win32host {

// Null gives an empty string. Only separators change, so "C:\a" becomes "C:/a" with its drive
// prefix kept.
std::string ToHostPath(LPCWSTR windowsPath) {
    if (!windowsPath)
        return {};
    std::string s = Narrow(std::u16string(windowsPath));
    // Replacing byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80
    // or above, so none can look like a backslash.
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

std::u16string FromHostPath(const std::string& hostPath) {
    std::u16string s = Widen(hostPath);
    for (char16_t& c : s)
        if (c == u'/')
            c = u'\\';
    return s;
}

} // namespace win32host

// Failure is INVALID_HANDLE_VALUE, not null, with the reason in the last error. The arguments are
// checked before the file system is touched.
HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    bool read = access & (GENERIC_READ | FILE_READ_DATA);
    bool write = access & GENERIC_WRITE;
    // With neither access asked for, the file is still opened read-only, since open needs one of
    // the three modes.
    int mode = (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (creation) {
    case CREATE_NEW:
        // O_EXCL makes the existence check and the creation one step; a file already there gives
        // EEXIST and so ERROR_FILE_EXISTS.
        mode |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        mode |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        mode |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        // Truncation changes the file, so it is refused without write access before anything is
        // opened.
        if (!write) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        mode |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = win32host::ToHostPath(fileName);
    struct stat before;
    // Recorded before open, because afterwards a file just created could not be told from one that
    // was there. A failed stat is no error yet: open reports the real one.
    bool existed = stat(path.c_str(), &before) == 0;
    if (existed && !S_ISREG(before.st_mode)) {
        // Only regular files are files here: a folder cannot be opened as
        // one, and a FIFO or device would block or never end.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Without blocking, in case the name became a FIFO since the check; the
    // descriptor is checked again below and made blocking once it is known
    // to be a regular file.
    int fd;
    do
        fd = open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A FIFO opened only for writing, without blocking and with no reader, fails with ENXIO;
        // it gets the same answer as other files that are not regular.
        SetLastError(errno == ENXIO ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat opened;
    // fstat examines the descriptor, not the name, so the answer is about the very file that was
    // opened. Clearing one bit of the current flags keeps the others.
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto* f = new FileObject{fd};
    {
        std::lock_guard lock(HandleMutex());
        Handles().insert(f);
    }
    // Win32 reports an existing file replaced or opened by these modes.
    SetLastError((existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS))
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    // The object's address is the handle. It is registered before it is returned, so Lookup knows
    // it at once, and it lives until CloseHandle.
    return f;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped) {
    // Cleared first, so that the early failures below report zero bytes.
    if (bytesRead)
        *bytesRead = 0;
    FileObject* f = Lookup(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A null buffer is accepted only when no bytes are asked for.
    if (!buffer && bytesToRead) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A file read returns everything asked for unless the end comes first.
    DWORD done = 0;
    auto* out = static_cast<char*>(buffer);
    // With 100 bytes asked for and 60 left, the first read gives 60, the next gives 0, and the
    // call succeeds with a count of 60.
    while (done < bytesToRead) {
        ssize_t n = read(f->fd, out + done, bytesToRead - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes read before the error are still reported, since the file position has already
            // moved past them.
            SetLastError(ErrorFromErrno(errno, {}));
            if (bytesRead)
                *bytesRead = done;
            return FALSE;
        }
        // The end of the file is a success with a short count, not an error.
        if (n == 0)
            break;
        done += DWORD(n);
    }
    if (bytesRead)
        *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               void* overlapped) {
    if (bytesWritten)
        *bytesWritten = 0;
    FileObject* f = Lookup(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!buffer && bytesToWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    auto* in = static_cast<const char*>(buffer);
    while (done < bytesToWrite) {
        // write may take only part of the data, so each pass continues after the bytes already
        // accepted.
        ssize_t n = write(f->fd, in + done, bytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A full disk is mapped here because ErrorFromErrno has no case for ENOSPC and would
            // call it an invalid parameter.
            SetLastError(errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(errno, {}));
            if (bytesWritten)
                *bytesWritten = done;
            return FALSE;
        }
        done += DWORD(n);
    }
    if (bytesWritten)
        *bytesWritten = done;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    FileObject* f = Lookup(file);
    if (!f || !size) {
        // When both arguments are bad, the invalid handle is the one reported.
        SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
        SetLastError(ErrorFromErrno(errno, {}));
        return FALSE;
    }
    size->QuadPart = st.st_size;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                      DWORD moveMethod) {
    FileObject* f = Lookup(file);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int whence;
    // Used only to test for a negative target; the move itself is left to lseek through whence.
    off_t base;
    switch (moveMethod) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        base = 0;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        base = lseek(f->fd, 0, SEEK_CUR);
        break;
    case FILE_END: {
        whence = SEEK_END;
        struct stat st;
        base = fstat(f->fd, &st) == 0 ? st.st_size : 0;
        break;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Moving before the start is refused as Win32 does, leaving the position alone.
    if (distance.QuadPart < 0 && base + distance.QuadPart < 0) {
        // At position 10 a move of -20 would end at -10 and is refused. From the end of a 100-byte
        // file, -100 ends at 0 and is allowed.
        SetLastError(ERROR_NEGATIVE_SEEK);
        return FALSE;
    }
    // A target beyond the end is allowed and does not lengthen the file until something is written
    // there.
    off_t pos = lseek(f->fd, distance.QuadPart, whence);
    if (pos < 0) {
        SetLastError(ErrorFromErrno(errno, {}));
        return FALSE;
    }
    if (newPointer)
        newPointer->QuadPart = pos;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    auto* f = static_cast<FileObject*>(handle);
    {
        std::lock_guard lock(HandleMutex());
        // Erasing under the lock lets just one of two closes of the same handle succeed. The
        // pointer is not dereferenced before this test has passed.
        if (!Handles().erase(f)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    close(f->fd);
    delete f;
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string path = win32host::ToHostPath(fileName);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    // Read-only means that this process may not write the file, not that a stored attribute is
    // set.
    return access(path.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// Success returns the length without the terminator, a missing or short buffer returns the size
// needed with it, and failure returns 0. The file need not exist.
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
    if (filePart)
        *filePart = nullptr;
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::string path = win32host::ToHostPath(fileName);
    if (path[0] != '/') {
        std::vector<char> cwd(PATH_MAX);
        while (!getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE) {
                SetLastError(ErrorFromErrno(errno, {}));
                return 0;
            }
            // ERANGE means the folder's name did not fit, so the buffer doubles until it does.
            cwd.resize(cwd.size() * 2);
        }
        // If the current directory is "/", this gives "//a"; the empty part between the slashes is
        // dropped below.
        path = std::string(cwd.data()) + "/" + path;
    }
    // Collapse "." and ".." by name, as Win32 does, without asking the file system.
    bool trailing = path.back() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    // "/a/b/../c/." leaves the parts a and c, giving "\a\c". A ".." at the root has nothing to
    // remove and is ignored.
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::u16string result;
    // Index of the last component's first character: 3 for "\a\c". It is not used when there are
    // no parts.
    size_t lastStart = 1;
    for (const std::string& part : parts) {
        result.push_back(u'\\');
        lastStart = result.size();
        result.append(win32host::Widen(part));
    }
    if (parts.empty() || trailing)
        result.push_back(u'\\');
    // "\a\c" has 4 characters and needs room for 5. A smaller buffer is left untouched and
    // filePart stays null.
    if (!buffer || result.size() + 1 > bufferLength)
        return DWORD(result.size() + 1); // the size needed, terminator included
    std::memcpy(buffer, result.data(), result.size() * sizeof(WCHAR));
    buffer[result.size()] = 0;
    if (filePart) {
        // The root has an empty last component, like a drive root; a path
        // ending in a separator has none.
        if (parts.empty())
            *filePart = buffer + result.size();
        else if (!trailing)
            *filePart = buffer + lastStart;
    }
    return DWORD(result.size());
}
