// SPIR-V rewrites applied after compilation.
#pragma once

#include "platform/d3dx/spirv_module.h"

#include <string>

namespace spirv {

// The version of what happens to a compiled module after the compiler: the
// compile options, the rewrites below and the reflection. Cached
// compilations are keyed by it, so it must be bumped whenever any of them
// changes what a compilation returns.
constexpr uint32_t kRewriteVersion = 1;

// Gives helper invocations an input coverage of 0, as Direct3D does (some
// drivers report the real sample mask for helper lanes too). In a fragment
// shader that reads the SampleMask input, every load of it (whole, or an
// element through an access chain) is followed by a select of 0 when the
// HelperInvocation built-in is true; the built-in variable is added when the
// module has none. Shaders that do not read SampleMask are left alone.
// Returns false with a message when the mask is used in a way this rewrite
// does not understand (it would otherwise leak helper coverage silently).
bool MaskHelperCoverage(Module* module, std::string* error);

} // namespace spirv
