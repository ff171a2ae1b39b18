// Writing a whole file so that it is either complete or not there at all.
#pragma once

#include <cstddef>
#include <string>

// Writes bytes as file. A regular file (or a new one) is written under a
// temporary name beside it, each write, the flush to disk and the close
// checked, then renamed over it: a failure leaves whatever was there before.
// Anything else that exists (a device such as /dev/stdout, a FIFO) is written
// in place. On failure returns false and sets error to one line.
bool WriteWholeFile(const std::string& file, const void* bytes, size_t size, std::string& error);
