// An output file that is replaced only when it is complete: it is written
// under a temporary name beside it and renamed over it at the end, so that a
// run that fails leaves whatever was there before.
#pragma once

#include <string>

class ReplacedFile {
  public:
    ReplacedFile() = default;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;
    ~ReplacedFile(); // Abandon()

    // Makes the temporary file (empty, with the permissions a new file gets)
    // beside path, or beside the file a symbolic link names, so that the link
    // stays. Something else that exists (a device such as /dev/null, a FIFO)
    // is written in place. False with a one-line reason when it cannot be
    // written.
    bool Begin(const std::string& path, std::string& error);
    // Where to write until Commit.
    const std::string& WritePath() const { return Writing; }
    // The temporary file renamed over the file.
    bool Commit(std::string& error);
    // The temporary file removed; the file is as it was.
    void Abandon();

  private:
    std::string Path, Target, Writing;
    bool Temporary = false;
};
