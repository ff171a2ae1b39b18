// Structural checks of SDKMESH and animation bytes, made before anything is
// rewritten or read through the file's own offsets.
#pragma once

#include "mesh/sdkmesh_records.h"

#include <cstdint>

enum class SdkMeshCheck {
    Valid,
    WrongVersion, // FormatVersion is not 101
    Invalid,      // anything else: see ValidateSdkMesh
    OutOfMemory,  // the check's own scratch space could not be allocated
};

// Checks byteCount bytes at data as an SDKMESH file that is loaded in place:
// the header and description part fit; every table, SubsetIndices list and
// used subset record lies inside the description part, 8-byte (lists 4-byte)
// aligned, and never overlaps the header or another table (the load rewrites
// fields there); every count and index is inside its table; every raw vertex
// and index range lies inside the bytes, index data clear of the header and
// tables; every vertex stride is at most MaxVertexStride and every IndexWidth
// 0 or 1; every index the bounding boxes read is inside its index data and
// every position it selects inside the first stream; every name field ends
// inside its field; the frame links form a forest (no cycle, no frame with
// two parents) inside the frame table.
SdkMeshCheck ValidateSdkMesh(const uint8_t* data, uint64_t byteCount);

// Checks a whole animation file held at data: the 40-byte header, 40 +
// BodyBytes within byteCount, the track table inside, 8-byte aligned, every
// KeyData offset inside the body, every track name ending inside its field.
bool ValidateAnimationFile(const uint8_t* data, uint64_t byteCount);
