// A real device on the CPU driver for the texture tests, with read-back of
// any 2D texture through a staging copy. A test that cannot get its device
// fails; validation messages and leaked objects fail it too.
#pragma once

#include "platform/d3d11/d3d11.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace fixtures {

// Creates a WARP device (lavapipe) with its immediate context.
void CreateDevice(ID3D11Device** device, ID3D11DeviceContext** context);

// The bytes of one subresource of a 2D texture (tightly packed rows of
// RowPitch bytes, rows of blocks for compressed formats), read through a
// staging copy unless the texture is already a staging one.
std::vector<uint8_t> ReadSubresource(ID3D11Device* device, ID3D11DeviceContext* context,
                                     ID3D11Texture2D* texture, UINT subresource);

// Reference count of an object (AddRef then Release).
ULONG RefCount(IUnknown* object);

class GpuTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;

  private:
    unsigned validationAtStart_ = 0;
};

} // namespace fixtures
