// The converter's summary for other programs (--report FILE.json): one JSON
// object, written on success and on failure alike.
#pragma once

#include "tools/sdkmesh-convert/model_files.h"

#include <cstddef>
#include <string>
#include <vector>

namespace objconvert {

struct ConversionReport {
    std::string Source;
    std::string Format;     // the extension, lower case, without the dot
    bool Converted = false; // false: the counts are not known (null in the file)
    size_t Vertices = 0, Triangles = 0, Subsets = 0, Materials = 0;
    size_t TexturesFound = 0;
    std::vector<std::string> MissingTextures;             // no such file
    std::vector<std::string> UnreadableTextures;          // a file no reader of ours decodes
    size_t TexturesConverted = 0;                         // found ones read through FreeImage
    size_t AlphaTested = 0, SeeThrough = 0, TwoSided = 0; // materials drawn so
    std::string UpAxis = "y";
    double Scale = 1.0; // output units per unit of the source (the fit)
    std::vector<std::string> Warnings;
    SourceFiles Files; // also on failure, as far as the conversion came
    std::string Error; // empty on success
};

std::string ReportJson(const ConversionReport& report);

} // namespace objconvert
