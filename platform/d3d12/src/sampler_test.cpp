// The sampling routines chosen per format give the generic routine's values to the bit,
// for every filter and address mode, across mips and for special half values.
#include <gtest/gtest.h>

#include <swd/shader.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace swd {
namespace {

// The view points into the two vectors beside it. Moving a Texture keeps those pointers good
// because a moved vector keeps its storage, but a copy's view would still point into the source.
struct Texture {
  std::vector<uint8_t> memory;
  std::vector<SubresourceLayout> levels;
  Descriptor view{};
};

// Three mips of 7 x 5 (not a power of two), texels of `bytes` filled from `fill`.
Texture makeTexture(DXGI_FORMAT format, uint32_t bytes, std::mt19937& random) {
  Texture t;
  uint64_t offset = 0;
  uint32_t w = 7, h = 5;
  for (int m = 0; m < 3; ++m) {
    // Rows are rounded up to 256 bytes. The widest one here, 7 texels of 16 bytes, takes 112, so
    // the pitch comes to 256 at each level.
    uint32_t pitch = (w * bytes + 255) & ~255u;
    t.levels.push_back({offset, pitch, pitch * h, w, h, 1, h});
    // The next level starts at a multiple of 512: the first takes 5 * 256 = 1280 bytes, so the
    // second (3 x 2) begins at 1536 and the third (1 x 1) at 2048.
    offset += (uint64_t(pitch) * h + 511) & ~uint64_t(511);
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  t.memory.resize(offset);
  for (uint8_t& b : t.memory) b = uint8_t(random());
  if (format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
    // Special halves among the random ones: zero, a subnormal, infinity, a NaN.
    const uint16_t special[] = {0x0000, 0x8000, 0x0001, 0x03FF, 0x7C00, 0xFC00, 0x7E01, 0x3C00};
    for (size_t i = 0; i + 1 < t.memory.size(); i += 2) {
      // About one value in 64 comes from the table. The mask 0x7BFF clears the sign and the lowest
      // exponent bit, so the other values are finite and not negative, and infinities and NaNs
      // come from the table alone.
      uint16_t v = uint16_t(random() % 64 == 0 ? special[random() % 8] : (random() & 0x7BFF));
      std::memcpy(&t.memory[i], &v, 2);
    }
  }
  if (format == DXGI_FORMAT_R32G32B32A32_FLOAT || format == DXGI_FORMAT_R32_FLOAT)
    for (size_t i = 0; i + 3 < t.memory.size(); i += 4) {
      // Random bytes read as floats could be NaN or huge, so they are replaced by values between
      // -4 and 4.
      float v = std::uniform_real_distribution<float>(-4, 4)(random);
      std::memcpy(&t.memory[i], &v, 4);
    }
  t.view.kind = DescriptorKind::Srv;
  t.view.dimension = ViewDimension::Texture2D;
  t.view.format = format;
  // Both pointers are taken once the vectors have their final size; growing either one later would
  // leave the view dangling.
  t.view.data = t.memory.data();
  t.view.subresources = t.levels.data();
  t.view.resourceMips = 3;
  t.view.mipCount = 3;
  t.view.sliceCount = 1;
  return t;
}

TEST(Sampler, RoutinesPerFormatGiveTheGenericValuesToTheBit) {
  struct Format {
    DXGI_FORMAT format;
    uint32_t bytes;
  } formats[] = {{DXGI_FORMAT_R8G8B8A8_UNORM, 4},
                 {DXGI_FORMAT_R16G16B16A16_FLOAT, 8},
                 {DXGI_FORMAT_R32G32B32A32_FLOAT, 16},
                 {DXGI_FORMAT_R32_FLOAT, 4},
                 {DXGI_FORMAT_R8_UNORM, 1}};
  const D3D12_FILTER filters[] = {D3D12_FILTER_MIN_MAG_MIP_POINT, D3D12_FILTER_MIN_MAG_MIP_LINEAR,
                                  D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                  D3D12_FILTER_MAXIMUM_MIN_MAG_MIP_LINEAR};
  const D3D12_TEXTURE_ADDRESS_MODE modes[] = {
      D3D12_TEXTURE_ADDRESS_MODE_WRAP, D3D12_TEXTURE_ADDRESS_MODE_CLAMP, D3D12_TEXTURE_ADDRESS_MODE_MIRROR,
      D3D12_TEXTURE_ADDRESS_MODE_BORDER};
  std::mt19937 random(52);
  // Coordinates run past 0 and 1 on both sides so that the address modes matter, and the lod runs
  // below the first mip and beyond the last, which is 2.
  std::uniform_real_distribution<float> uv(-1.5f, 2.5f), lod(-0.5f, 2.5f);
  // Two rounds per format: an even round views the three mips, an odd one the middle mip alone.
  for (int views = 0; views < 2 * int(std::size(formats)); ++views) {
    const Format& f = formats[views / 2];
    Texture t = makeTexture(f.format, f.bytes, random);
    if (views % 2) t.view.firstMip = 1, t.view.mipCount = 1;  // a view of one level
    SampleFunction fast = sampleFunctionFor(f.format);
    // If the format had no routine of its own, the loop below would compare the generic routine
    // with itself and prove nothing.
    ASSERT_NE(sampleFunctionFor(DXGI_FORMAT_B8G8R8A8_UNORM), fast) << f.format;
    for (D3D12_FILTER filter : filters)
      for (D3D12_TEXTURE_ADDRESS_MODE mode : modes) {
        D3D12_SAMPLER_DESC s{filter,
                             mode,
                             mode,
                             mode,
                             0,
                             1,
                             D3D12_COMPARISON_FUNC_ALWAYS,
                             {0.25f, 0.5f, 0, 1},
                             0,
                             std::numeric_limits<float>::max()};
        for (int i = 0; i < 400; ++i) {
          float u = uv(random), v = uv(random), l = lod(random);
          float4 a = sampleTexture(t.view, s, u, v, 0, l, 0), b;
          fast(t.view, s, u, v, 0, l, 0, &b);
          // Comparing bits lets a NaN equal the same NaN and tells -0 from +0; a float comparison
          // would fail on the first and miss the second.
          ASSERT_TRUE(all(asuint(a) == asuint(b)))
              << "format " << f.format << " filter " << filter << " mode " << mode << " at " << u << "," << v
              << " lod " << l << ": " << a.x << " against " << b.x;
        }
      }
  }
  // Other formats take the generic routine.
  Texture other = makeTexture(DXGI_FORMAT_B8G8R8A8_UNORM, 4, random);
  D3D12_SAMPLER_DESC s{D3D12_FILTER_MIN_MAG_MIP_LINEAR,
                       D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                       D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                       D3D12_TEXTURE_ADDRESS_MODE_WRAP,
                       0,
                       1,
                       D3D12_COMPARISON_FUNC_ALWAYS,
                       {0, 0, 0, 0},
                       0,
                       1000};
  // A lod of 0.5 with linear mip filtering blends the first two levels.
  float4 generic = sampleTexture(other.view, s, 0.3f, 0.6f, 0, 0.5f, 0), chosen;
  sampleFunctionFor(DXGI_FORMAT_B8G8R8A8_UNORM)(other.view, s, 0.3f, 0.6f, 0, 0.5f, 0, &chosen);
  EXPECT_TRUE(all(asuint(generic) == asuint(chosen)));
}

}  // namespace
}  // namespace swd
