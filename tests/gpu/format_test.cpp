// The shared DXGI format facts: families that hold together, and a back end
// that stores every format the facts know but the two it has no storage for.
#include "platform/dxgi/dxgi_format.h"
#include "platform/d3dx/image_format.h"
#include "platform/vulkan/vk_format.h"

#include <gtest/gtest.h>

namespace {

TEST(DxgiFormatFacts, EveryFamilyIsATypelessFormatOfTheSameSize) {
    for (const dxgiformat::Facts* f = dxgiformat::Begin(); f != dxgiformat::End(); ++f) {
        SCOPED_TRACE(f->Name);
        EXPECT_EQ(dxgiformat::LookUp(f->Format), f);
        const dxgiformat::Facts* family = dxgiformat::LookUp(f->Family);
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(family->Family, family->Format);
        if (f->Flags & dxgiformat::kTypeless) {
            EXPECT_EQ(f->Family, f->Format);
        }
        if (family != f) {
            EXPECT_TRUE(family->Flags & dxgiformat::kTypeless);
        }
        EXPECT_EQ(family->BlockBytes, f->BlockBytes);
        EXPECT_EQ(family->Flags & dxgiformat::kCompressed, f->Flags & dxgiformat::kCompressed);
        EXPECT_GT(f->BlockBytes, 0u);
    }
}

TEST(DxgiFormatFacts, TheBackEndAndTheLoaderReadThem) {
    for (const dxgiformat::Facts* f = dxgiformat::Begin(); f != dxgiformat::End(); ++f) {
        SCOPED_TRACE(f->Name);
        const zvk::FormatInfo* stored = zvk::LookUpFormat(f->Format);
        const bool unstored =
            f->Format == DXGI_FORMAT_A8_UNORM || f->Format == DXGI_FORMAT_R9G9B9E5_SHAREDEXP;
        ASSERT_EQ(stored == nullptr, unstored);
        if (stored) {
            EXPECT_EQ(stored->BlockBytes, f->BlockBytes);
            EXPECT_EQ(stored->Flags, f->Flags);
            EXPECT_EQ(stored->Group, f->Family);
            EXPECT_STREQ(zvk::FormatName(f->Format), f->Name);
        }
        // The loader reads every colour format, never a depth or stencil one.
        d3dximage::FormatLayout layout{};
        const bool image = !(f->Flags & (dxgiformat::kDepth | dxgiformat::kStencil));
        ASSERT_EQ(d3dximage::GetFormatLayout(f->Format, &layout), image);
        if (image) {
            EXPECT_EQ(layout.BlockBytes, f->BlockBytes);
            EXPECT_EQ(layout.Compressed, (f->Flags & dxgiformat::kCompressed) != 0);
            EXPECT_EQ(d3dximage::FormatFamily(f->Format), f->Family);
        }
    }
}

} // namespace
