// SPIR-V rewrites applied after compilation.
#pragma once

#include "platform/shader/spirv_module.h"

#include <string>

namespace spirv {

// The version of what happens to a compiled module after the compiler: the
// compile options, the rewrites below and the reflection. Cached
// compilations are keyed by it, so it must be bumped whenever any of them
// changes what a compilation returns.
constexpr uint32_t kRewriteVersion = 2;

// Gives helper invocations an input coverage of 0, as Direct3D does (some
// drivers report the real sample mask for helper lanes too). In a fragment
// shader that reads the SampleMask input, every load of it (whole, or an
// element through an access chain) is followed by a select of 0 when the
// HelperInvocation built-in is true; the built-in variable is added when the
// module has none. Shaders that do not read SampleMask are left alone.
// Returns false with a message when the mask is used in a way this rewrite
// does not understand (it would otherwise leak helper coverage silently).
bool MaskHelperCoverage(Module* module, std::string* error);

// True when the module's fragment entry point reads the built-in input
// (SampleId: the shader runs once per sample).
bool ReadsBuiltInInput(const Module& module, uint32_t builtIn);

// Direct3D's input coverage under [earlydepthstencil] holds only the samples
// that passed the depth test; a Vulkan mask is the raster coverage before it
// unless the PostDepthCoverage mode is on. Adds the mode (with its
// capability and extension) to a fragment shader with early fragment tests
// that reads SampleMask; true when it did. The Direct3D layer applies it
// when the device offers the extension, so compiled code never carries it.
bool AddPostDepthCoverage(Module* module);

constexpr uint32_t kNoSpecId = 0xFFFFFFFF;

// Lets the pipeline scale the clip-space position a vertex shader writes, in
// x and y only, by a float specialization constant (1 unless the pipeline
// gives another value): before every return of the entry point the Position
// output is read, its x and y multiplied, and written back. A guard band is
// made from it: positions shrunk by a power of two into a viewport as many
// times larger land on the same pixels, bit for bit, but reach the clipper
// well inside its planes. *specId gets the constant's SpecId, or kNoSpecId
// when the module is left alone (not a vertex shader, no Position output, or
// one that is a member of an output block). The Direct3D layer applies it
// when it creates a vertex shader, so compiled code never carries it.
void AddPositionScale(Module* module, uint32_t* specId);

} // namespace spirv
