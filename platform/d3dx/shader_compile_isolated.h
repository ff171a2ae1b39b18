// Runs one shaderc compilation in a child process. glslang's HLSL front end
// can crash or hang on hostile text; here that becomes a failed compilation
// with a message instead of the end of the program.
#pragma once

#include <shaderc/shaderc.h>

#include <cstdint>
#include <string>
#include <vector>

namespace shadercompile {

struct Outcome {
    bool Ran = false;         // the compiler finished and reported back
    bool Succeeded = false;   // compilation status success
    size_t ErrorCount = 0;
    std::string Messages;     // the compiler's own text
    std::vector<uint8_t> Code;
    std::string Failure;      // why the compiler did not finish, when !Ran
};

Outcome CompileIsolated(const std::string& source, shaderc_shader_kind kind,
                        const std::string& fileName, const std::string& entryPoint,
                        const shaderc_compile_options_t options);

} // namespace shadercompile
