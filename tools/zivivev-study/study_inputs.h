// The models of a study: the inputs expanded (folders searched, @LIST files
// read), each model once, in a stable order, and the slice of a shard.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace zvstudy {

// FNV-1a, 64 bits.
uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 0xcbf29ce484222325ull);
// The file's content hash as 16 hex digits; false when it cannot be read.
bool FileHash(const std::string& path, std::string& hex);

// The file's extension in lower case, without the dot ("" when none).
std::string LowerExtension(const std::string& path);

// The extensions (lower case, without the dot) a folder search takes.
std::set<std::string> ModelExtensions();

// Inputs to absolute, normalised model paths, sorted, each once. Errors
// (a missing input, an unreadable list) fail the whole expansion: a study
// of less than was asked for is no answer.
bool CollectModels(const std::vector<std::string>& inputs, const std::set<std::string>& extensions,
                   std::vector<std::string>& models, std::string& error);

// Whether path belongs to shard index (1-based) of count: by the hash of the
// path, so the slices do not depend on which other models there are.
bool InShard(const std::string& path, int index, int count);

// A short stable folder name for a model: its file name sanitised to
// letters, digits, '-', '_' and '.', and 8 hex digits of the path's hash.
std::string ModelId(const std::string& path);

} // namespace zvstudy
