// The model a sweep runs on: which file, its name for the rows, and its
// geometry read and checked before the start-up, so that a model that does
// not load fails with one line of ours rather than an empty sweep.
#pragma once

#include "tools/zivivev-sweep/model_geometry.h"

#include <string>

struct ModelSource {
    std::string Name;    // the file's name, for the rows
    std::u16string Path; // the program's form of the path; empty: the program's own search
    ModelGeometry Geometry;
};

// modelFile: a path given by the user, or empty for the file the program's
// media search finds. False with a one-line reason when it cannot be used.
bool FindModel(const std::string& modelFile, ModelSource& source, std::string& error);

// Why a model load failed, in a few words.
const char* ModelLoadFailure(HRESULT hr);
