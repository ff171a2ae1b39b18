// Helpers shared by the shader tests: temporary folders, effect files and
// the SPIR-V validator.
#pragma once

#include "platform/d3dx/d3dx11.h"
#include "platform/shader/shader_container.h"
#include "platform/shader/spirv_module.h"

#include <filesystem>
#include <string>
#include <vector>

namespace shadertest {

// A fresh temporary folder made the current directory for the test's
// lifetime, so relative file names resolve in it.
class TempCurrentDir {
  public:
    TempCurrentDir();
    ~TempCurrentDir();
    const std::filesystem::path& Path() const { return dir_; }
    void Write(const std::string& name, const std::string& text) const;

  private:
    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

struct CompileResult {
    HRESULT Hr = E_FAIL;
    HRESULT ReportedHr = S_OK; // what pHResult received
    std::vector<uint8_t> Code;
    std::string Errors;           // text of the error blob, "" when none
    bool ErrorsTerminated = true; // the blob's last byte is its only zero
};

// Compiles through D3DX11CompileFromFileW and copies the blobs out.
CompileResult Compile(const std::u16string& file, const char* entry, const char* profile,
                      UINT flags = D3D10_SHADER_ENABLE_STRICTNESS,
                      const D3D10_SHADER_MACRO* defines = nullptr);

// Reads the compiled container; fails the current test when it is damaged.
shadercontainer::Reflection ReadContainer(const std::vector<uint8_t>& code);

// Runs spirv-val for a Vulkan 1.1 target; returns its messages, "" when the
// module is valid.
std::string ValidateSpirv(const std::vector<uint32_t>& words);
// Assembles SPIR-V text with spirv-as.
std::vector<uint32_t> AssembleSpirv(const std::string& text);

// True when some OpDecorate gives `id` BuiltIn `builtIn`.
bool HasBuiltIn(const spirv::Module& m, uint32_t builtIn);

// An effect shaped like the program's: five entry points, the fixed
// registers, [earlydepthstencil] and SV_Coverage inside the input structure.
extern const char* const kEffect;

} // namespace shadertest
