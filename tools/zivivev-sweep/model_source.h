// The model a sweep runs on: which file, its name for the rows, and its
// geometry read and checked before the start-up, so that a model that does
// not load fails with one line of ours rather than an empty sweep.
#pragma once

#include "tools/model-geometry/model_geometry.h"
#include "tools/temp-files/temp_folder.h"

#include <string>
#include <vector>

struct ModelSource {
    ModelSource() = default;
    ModelSource(const ModelSource&) = delete;
    ModelSource& operator=(const ModelSource&) = delete;

    std::string Name; // the file's name, for the rows
    // The .sdkmesh to load in the program's form of a path, for the
    // renderer's model-file override; empty: the program's own search.
    std::basic_string<WCHAR> Path;
    // Where the model was made ready (converted, or copied under a name the
    // program can open); removed once the start-up has loaded it.
    zvtemp::TempFolder WorkFolder;
    ModelGeometry Geometry;
};

// modelFile: a path given by the user (any format the converter imports, or
// an .sdkmesh used as it is), or empty for the file the program's media
// search finds. False with a one-line reason when it cannot be used.
// `converterOptions`: passed on to its conversion (--up, --alpha-test...).
bool FindModel(const std::string& modelFile, ModelSource& source, std::string& error,
               const std::vector<std::string>& converterOptions = {});

// Why a model load failed, in a few words.
const char* ModelLoadFailure(HRESULT hr);
