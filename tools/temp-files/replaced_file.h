// Output files that are replaced only when they are complete: written under
// a temporary name beside them and renamed over them at the end, so that a
// run that fails leaves whatever was there before. The temporary file is
// removed should a stop signal end the program first (signal_cleanup.h).
#pragma once

#include <cstddef>
#include <string>

namespace zvtemp {

// Writes bytes as file, each write, the flush to disk and the close checked:
// a failure leaves whatever was there before. A device or FIFO is written in
// place (on Windows every name goes through a temporary file). On failure
// returns false and sets error to one line.
bool WriteWholeFile(const std::string& file, const void* bytes, size_t size, std::string& error);

#ifndef _WIN32
class ReplacedFile {
  public:
    ReplacedFile() = default;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
    ~ReplacedFile(); // Abandon()

    // Makes the temporary file .NAME.tmp-XXXXXX (empty, with the permissions
    // a new file gets) beside path, or beside the file a symbolic link names,
    // so that the link stays. Something else that exists (a device such as
    // /dev/null, a FIFO) is written in place. False with a one-line reason
    // when it cannot be written.
    bool Begin(const std::string& path, std::string& error);
    // Where to write until Commit.
    const std::string& WritePath() const { return Writing; }
    // Writes bytes as the whole content of WritePath(), flushed to disk.
    bool Write(const void* bytes, size_t size, std::string& error);
    // The temporary file renamed over the file.
    bool Commit(std::string& error);
    // The temporary file removed; the file is as it was.
    void Abandon();
    // The errno of the last failure, for callers with messages of their own.
    int Errno() const { return Err; }

  private:
    bool Fail(int err, std::string& error);

    std::string Path, Target, Writing;
    bool Temporary = false;
    int Entry = -1;
    int Err = 0;
};
#endif

} // namespace zvtemp
