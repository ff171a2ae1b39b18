// The textures a converted model names, checked beside the model. No pass of
// the program binds a material texture, so a texture that is missing, that
// our image loader cannot read or that leads out of the model's folder never
// refuses the model: it is counted and named in one warning line.
#pragma once

#include "tools/sdkmesh-convert/model_files.h"
#include "tools/sdkmesh-convert/obj_model.h"

#include <filesystem>
#include <string>
#include <vector>

namespace objconvert {

struct TextureCheck {
    size_t Found = 0; // distinct textures the program can read (embedded and converted included)
    size_t Converted = 0;                // of those, read through FreeImage and added as PNG
    std::vector<std::string> Missing;    // no such file, each once, as the model writes them
    std::vector<std::string> Unreadable; // a file no reader of ours decodes, each once
};

// Looks up each material's texture in `folder` (the model's own folder, with
// symbolic links resolved): by its name relative to the folder, then by its
// file name alone (a path written for another machine, or a folder the
// textures did not come along in). A found name is rewritten as it was
// found; a missing one keeps its relative form, so that it loads once the
// file is put there (with `keepMissingNames`, the name as written: OBJ's are
// taken relative to the output, where a texture may still be put); one that
// leads out of the folder through a symbolic link, or whose name does not fit
// the model's field, is cleared. A found file in a format only FreeImage
// reads (SGI, TIFF, OpenEXR) is decoded in a child process and added to the
// model's textures as PNG, written beside the output like an embedded one.
// `files`, when given, gets each texture file looked at and each place
// looked in vain.
TextureCheck CheckTextures(const std::filesystem::path& folder, ObjModel& model,
                           bool keepMissingNames = false, SourceFiles* files = nullptr);

// "N of M textures are missing or unreadable: 'a.png', 'b.rgb', ... (the
// model is drawn without them)", or empty when none is.
std::string TextureWarning(const TextureCheck& check);

} // namespace objconvert
