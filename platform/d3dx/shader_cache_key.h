// The key of a compilation in the compiled-shader cache: a SHA-256 over
// everything that can change what D3DX11CompileFromFileW returns. A
// successful compilation reads the source file alone: without an include
// handler (the only form supported) #include is an error, as in D3DX, and
// failures are not cached. Supporting includes means keying by the files
// they read.
#pragma once

#include "platform/d3dx/content_hash.h"
#include "platform/d3dx/d3dx11.h"

#include <string_view>

namespace shadercache {

struct CompileInputs {
    std::string_view Source;   // the text handed to the compiler
    std::string_view FileName; // as given: it appears in messages and debug information
    const D3D10_SHADER_MACRO* Defines = nullptr;
    std::string_view EntryPoint;
    std::string_view Profile;
    uint32_t Flags = 0;
};

// False when hashing failed (the compilation then goes uncached).
bool MakeKey(const CompileInputs& inputs, contenthash::Digest* out);

} // namespace shadercache
