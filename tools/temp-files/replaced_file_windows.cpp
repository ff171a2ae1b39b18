// WriteWholeFile on Windows: a temporary file in the same folder, written,
// flushed and closed, then moved over the target in one step. Devices are
// not written in place here: every name goes through a temporary file.
#include "tools/temp-files/replaced_file.h"

#include "platform/windows.h"

namespace zvtemp {

namespace {

std::wstring Widen(const std::string& utf8) {
    // The first call only counts the wide characters, the second fills them in. The length is
    // passed, so no terminator is counted; an empty name gives 0 and skips the second call.
    const int count =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    if (count > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            count);
    return wide;
}

std::string Reason(const std::string& file, DWORD err) {
    char text[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, err, 0, text, sizeof text, nullptr);
    // System messages end in a full stop and a line break; these are cut so that the reason stays
    // on one line.
    while (length > 0 &&
           (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.'))
        text[--length] = '\0';
    if (length == 0) return "cannot write " + file + ": error " + std::to_string(err);
    return "cannot write " + file + ": " + text;
}

bool WriteAll(HANDLE handle, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
        // is written as 1, 1 and 0.5.
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, at, chunk, &written, nullptr)) return false;
        if (written == 0) {
            // Success with nothing written would loop forever. The error is set here because the
            // caller reads GetLastError.
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        at += written;
        size -= written;
    }
    return true;
}

} // namespace

bool WriteWholeFile(const std::string& file, const void* bytes, size_t size, std::string& error) {
    const std::wstring target = Widen(file);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = Reason(file, ERROR_DIRECTORY);
        return false;
    }

    const size_t slash = target.find_last_of(L"\\/");
    // The slash is kept, so "C:\a.bin" gives the root "C:\" and not "C:", the drive's current
    // folder.
    const std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash + 1);
    WCHAR temporary[MAX_PATH];
    // With 0 as the number this also creates the empty file, which reserves the name; the failure
    // paths below therefore delete it.
    if (GetTempFileNameW(folder.c_str(), L"zv", 0, temporary) == 0) {
        error = Reason(file, GetLastError());
        return false;
    }
    HANDLE handle = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Read before DeleteFileW, which may replace it.
        const DWORD err = GetLastError();
        DeleteFileW(temporary);
        error = Reason(file, err);
        return false;
    }
    bool ok = WriteAll(handle, bytes, size) && FlushFileBuffers(handle);
    DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    // Closed before the move, since a handle opened without sharing would block it. An error from
    // the write or flush is kept over one from the close.
    if (!CloseHandle(handle) && ok) {
        ok = false;
        err = GetLastError();
    }
    if (ok && !MoveFileExW(temporary, target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        err = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temporary);
        error = Reason(file, err);
    }
    return ok;
}

} // namespace zvtemp
