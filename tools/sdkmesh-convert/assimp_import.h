// Every format assimp reads (OBJ excepted: it has a reader of its own), each
// import run in a child process. The assimp build this links keeps its
// assertions, whose handler aborts, and several of its importers misbehave
// on malformed files: in the child a crash, an abort or a hang ends only the
// child, and the converter reports it as one line naming the file.
#pragma once

#include "tools/sdkmesh-convert/model_files.h"
#include "tools/sdkmesh-convert/obj_model.h"

#include <string>
#include <vector>

namespace objconvert {

// What an import reports beside the model.
struct ImportReport {
    uint64_t DroppedPoints = 0; // points and lines in the file: not drawable here
    uint64_t DroppedLines = 0;
    char UpAxis = 'y';       // the file's axis that was turned to +y: 'x', 'y' or 'z'
    bool Reimported = false; // the first import crashed; the second flattened the nodes itself
    SourceFiles Files;       // what the import opened and looked for, also when it failed
};

// How to import.
struct ImportOptions {
    // The file's up axis: 0 for what the file declares (FBX's, Collada's;
    // y for the formats that declare none), or 'y' or 'z' whatever it says.
    char Up = 0;
    // Node transforms applied by the converter instead of assimp's step that
    // does it (which crashes on meshes no node places).
    bool OwnFlattening = false;
    // AC3D's two-sided surfaces kept apart (in copies of their materials);
    // off, the file is imported as it is.
    bool TwoSidedSurfaces = true;
};

// True for an extension (".glb", ".PLY") that the import reads.
bool IsImportedFormat(const std::string& extension);

// The extensions the import reads, for --help: "3d 3ds 3mf ac ...".
std::string ImportedFormats();

// Imports the file in a child process given `timeoutMs` to finish. The model
// comes back in this program's conventions (see ObjModel): z mirrored and
// each triangle's order swapped, texture v flipped to a top-left origin,
// node transforms applied, one subset per mesh of the file, each material
// with its diffuse or base-colour texture; a texture inside the file is
// returned in ObjModel::Textures. Files the model names outside its own
// folder are not opened. The file's up axis is turned to +y (see
// ImportOptions). When the import crashes, it is tried once more with the
// converter's own flattening. On failure returns false with one line naming
// the file and the reason.
bool ImportIsolated(const std::string& path, ObjModel& model, ImportReport& report,
                    std::string& error, int timeoutMs = 60'000,
                    const ImportOptions& options = {});

// The two halves of the exchange with the child, for the fuzz targets:
// the child's import into a message, and the parent's check and decoding of
// a message (any bytes: false with a reason when they do not make a sound
// model).
std::vector<uint8_t> ImportToMessage(const std::string& path, const ImportOptions& options = {});
bool DecodeMessage(const std::vector<uint8_t>& message, ObjModel& model, ImportReport& report,
                   std::string& error);

} // namespace objconvert
