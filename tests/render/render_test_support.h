// A renderer test runs the real start-up on lavapipe against a headless
// window, in a temporary folder holding the files the program looks for.
#pragma once

#include "mesh/sdk_mesh.h"
#include "platform/d3d11/d3d11.h"
#include "render/renderer.h"
#include "tests/support/sdkmesh_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rendertest {

// The effect with the program's five entry points used by these tests.
std::string MinimalEffect();
// The program's own effect, from the run folder (ZV_RUN_DIR).
std::string ProgramEffect();

// A square of half-size `half` around `centre` in the plane z = centre.z,
// facing the camera that looks along +z (clockwise on screen).
sdkmeshtest::Model SquareModel(float cx, float cy, float cz, float half = 1.0f);

class RendererTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Files in the temporary current directory.
    void WriteFile(const std::string& name, const std::string& text);
    void WriteEffect(const std::string& text) { WriteFile("Zivivev.fx", text); }
    void WriteModel(const sdkmeshtest::Model& model);

    // A headless main window with this client size.
    void OpenWindow(int width, int height);

    // StartRenderer with the minimal effect (unless one was written) in a
    // 1024 x 1024 window (unless one was opened).
    HRESULT Start();

    std::filesystem::path Folder;

  private:
    std::filesystem::path PreviousFolder;
    unsigned ValidationAtStart = 0;
};

// Read-backs through a STAGING copy and Map.
std::vector<uint32_t> ReadTexture1D(ID3D11Texture1D* texture);
// Rows of width elements of 4 bytes.
std::vector<uint32_t> ReadTexture2D(ID3D11Texture2D* texture, UINT* width = nullptr,
                                    UINT* height = nullptr);
std::vector<uint8_t> ReadBuffer(ID3D11Buffer* buffer);
std::vector<uint32_t> ReadBackBuffer(UINT* width = nullptr, UINT* height = nullptr);

uint32_t Bits(float f);

} // namespace rendertest
