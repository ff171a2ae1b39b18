// Reflection of a compiled shader: what the Direct3D layer needs to build
// pipelines and descriptor bindings, read back from the SPIR-V itself.
#pragma once

#include "platform/shader/shader_container.h"
#include "platform/shader/spirv_module.h"

#include <string>

namespace spirv {

// Fills stage, entry point, vertex inputs, resources and the early-fragment
// -tests flag for the named entry point (Spirv is left to the caller).
// Returns false with a message when the module holds something the layer
// cannot bind (a resource outside set 0 or below its class's base, a
// resource array, a vertex input without a semantic).
bool Reflect(const Module& module, const std::string& entryPoint, shadercontainer::Reflection* out,
             std::string* error);

// "TEXCOORD12" -> ("TEXCOORD", 12); "POSITION" -> ("POSITION", 0); the name
// is upper-cased, as Direct3D compares semantics without case.
void SplitSemantic(const std::string& semantic, std::string* name, uint32_t* index);

} // namespace spirv
