// The importance map's passes and control blocks, and a small texture's map read back
// against the same sums in double precision.
#include "renderer/scene/testing/scene_rig.h"  // the plug-in headers before the Direct3D ones

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "renderer/gpu/command_wrapper.h"
#include "renderer/gpu/resources.h"
#include "renderer/textures/texture_manager.h"
#include "renderer/textures/texture_slot.h"

namespace zedx {
namespace {

using testing::SceneRig;

// The texture manager's slots as the scene's table shows them.
class ManagerResources : public SceneResourceSource {
 public:
  ManagerResources(TextureManager& manager, int devices) : manager_(manager), info_(size_t(devices)) {}
  int textureCount() override { return manager_.textureCount(); }
  ComRef<ID3D12Resource> uploadTextureInfo(int d, D3D12_CPU_DESCRIPTOR_HANDLE first, uint32_t increment,
                                           uint32_t* words) override {
    int count = 0;
    info_[size_t(d)] = manager_.uploadTextureInfo(d, first, increment, &count);
    *words = uint32_t(count);
    return info_[size_t(d)].resource();
  }

 private:
  TextureManager& manager_;
  std::vector<GpuAllocationHandle> info_;
};

struct Pass {
  int32_t stage, currPass, src, dst, last;
  uint32_t w, h;
  bool operator==(const Pass&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Pass& p) {
  return out << "stage " << p.stage << " pass " << p.currPass << " src " << p.src << " dst " << p.dst << " last "
             << p.last << " " << p.w << "x" << p.h;
}

// The passes the build must make for W x H in mode M, written from the rules.
std::vector<Pass> expectedPasses(uint32_t w, uint32_t h, int32_t mode) {
  std::vector<Pass> out{{0, mode, 0, 0, 0, w, h}};
  int32_t s = 0, r = 0;
  for (uint32_t k = 0; (1u << k) < w; ++k) {
    out.push_back({1, int32_t(k), s, 1 - s, (1u << (k + 1)) >= w ? 1 : 0, w, h});
    r = 1 - s;
    s = r;
  }
  const Pass before = out.back();
  out.push_back({2, before.currPass, r, r, before.last, w, h});
  int32_t pass = before.currPass, last = before.last;
  for (uint32_t k = 0; (1u << k) < h; ++k) {
    pass = int32_t(k);
    last = (1u << (k + 1)) >= h ? 1 : 0;
    out.push_back({3, pass, r, r, last, 1, h});
  }
  out.push_back({4, pass, r, r, last, 1, h});
  out.push_back({5, pass, r, r, last, 32, h + 1});
  return out;
}

class ImportanceMap : public ::testing::Test {
 protected:
  void SetUp() override {
    s().textureManager = &manager;
    s().resources = &resources;
  }
  void TearDown() override {
    for (int d = 0; d < rig.deviceCount(); ++d) rig.devices[d].cmdWrapper->waitForGpu();
  }
  Scene& s() { return rig.scene(); }
  // A W x H float texture from the rows given bottom first, RGBA per texel.
  TextureHandle source(uint32_t w, uint32_t h, const std::vector<float>& rgba) {
    TextureHandle t = manager.createFromData(w, h, 4, false, nullptr, false);
    const uint32_t pitch = (w * 16 + 255) & ~255u;
    std::vector<uint8_t> bytes(size_t(pitch) * h);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(&bytes[size_t(y) * pitch], &rgba[size_t(y) * w * 4], w * 16);
    manager.updateData(t, bytes.data(), bytes.size(), pitch);
    return t;
  }
  void build() {
    ASSERT_TRUE(s().loadScene(nullptr, kImportAll, false, nullptr, nullptr, nullptr, nullptr, false).ok());
    ASSERT_TRUE(rig.dispatch->buildPipelines());
    ASSERT_TRUE(rig.rebuild());
  }
  // Device d's map, W' x H' floats.
  std::vector<float> readMap(const TextureHandle& map, int d, uint32_t w2, uint32_t h2) {
    const TextureSlot* slot = manager.slotRecord(map.slot());
    if (!slot || slot->resources.count() <= d) {
      ADD_FAILURE() << "no texture on device " << d;
      return {};
    }
    ID3D12Resource* texture = slot->resources[d].get();
    Device& device = rig.devices[d];
    const uint32_t pitch = (w2 * 4 + 255) & ~255u;
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, device.nodeMask, device.nodeMask};
    ComRef<ID3D12Resource> readback =
        createBuffer(device, uint64_t(pitch) * h2, D3D12_RESOURCE_FLAG_NONE, D3D12_RESOURCE_STATE_COPY_DEST, heap);
    D3D12_TEXTURE_COPY_LOCATION from{};
    from.pResource = texture;
    from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    D3D12_TEXTURE_COPY_LOCATION to{};
    to.pResource = readback.get();
    to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
    to.PlacedFootprint.Footprint = {DXGI_FORMAT_R32_FLOAT, w2, h2, 1, pitch};
    device.cmdWrapper->cmdList->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    device.cmdWrapper->executeAndSignal();
    device.cmdWrapper->waitForGpu();
    std::vector<uint8_t> bytes(size_t(pitch) * h2);
    readFromBuffer(bytes.data(), readback.get(), bytes.size());
    std::vector<float> out(size_t(w2) * h2);
    for (uint32_t y = 0; y < h2; ++y) std::memcpy(&out[size_t(y) * w2], &bytes[size_t(y) * pitch], w2 * 4);
    return out;
  }

  void expectMapMatchesADoublePrecisionSum(uint32_t w, uint32_t h, const std::vector<float>& rgba);
  // Two W' x H' float textures full of garbage, released: the map and the scratch texture
  // made next take their memory (the two most recently released of their size).
  void releaseGarbageTextures(uint32_t w2, uint32_t h2) {
    const std::vector<uint32_t> garbage(size_t(w2) * h2, 0x7F3FC0DEu);
    const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                     D3D12_MEMORY_POOL_UNKNOWN, rig.devices[0].nodeMask, rig.devices[0].nodeMask};
    ComRef<ID3D12Resource> held[2];
    for (ComRef<ID3D12Resource>& t : held) {
      t = createTexture2D(rig.devices[0], w2, h2, DXGI_FORMAT_R32_FLOAT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS,
                          D3D12_RESOURCE_STATE_UNORDERED_ACCESS, heap);
      ASSERT_TRUE(t);
      ASSERT_EQ(S_OK, t->WriteToSubresource(0, nullptr, garbage.data(), w2 * 4, 0));
    }
  }
  // Run before each map of expectMapMatchesADoublePrecisionSum.
  std::function<void()> beforeEachMap;

  SceneRig rig;
  TextureManager manager{rig.devices.devices(), &rig.threads, 1};
  ManagerResources resources{manager, rig.deviceCount()};
};

TEST_F(ImportanceMap, PassesAndControlBlocksFollowTheSize) {
  TextureHandle texture = source(2, 2, std::vector<float>(16, 1.0f));
  build();
  for (uint32_t w : {1u, 2u, 5u}) {
    for (uint32_t h : {1u, 3u}) {
      for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " mode " << mode);
        std::vector<Pass> seen;
        s().onImportanceMapPass = [&](const HLSLControlData& c, uint32_t dw, uint32_t dh) {
          const auto& m = c.createImpMap;
          EXPECT_EQ(m.texID, texture.slot());
          EXPECT_EQ(m.resX, int32_t(w));
          EXPECT_EQ(m.resY, int32_t(h));
          seen.push_back({m.stage, m.currPass, m.srcTexIdx, m.dstTexIdx, m.isLastPass, dw, dh});
        };
        TextureHandle map = s().buildEnvironmentImportanceMap(texture, w, h, uint32_t(mode));
        EXPECT_TRUE(map.valid());
        EXPECT_EQ(seen, expectedPasses(w, h, mode));
        // Width 2: one stage-1 pass, its result in the scratch texture that is copied back.
        if (w == 2) {
          EXPECT_EQ(seen[2].src, 1);
        }
        if (w == 1) {
          EXPECT_EQ(seen[1].stage, 2);
        }
      }
    }
  }
  s().onImportanceMapPass = nullptr;
  // Without a texture manager nothing is made.
  s().textureManager = nullptr;
  EXPECT_FALSE(s().buildEnvironmentImportanceMap(texture, 4, 4, 0).valid());
}

// Builds the map of a W x H float texture (RGBA rows) in both modes and checks it against
// a double-precision computation: a texel weighs the brightest luminance of it and its
// eight neighbours (columns wrap, rows clamp), where a luminance that is not finite and
// positive counts as 0.
void ImportanceMap::expectMapMatchesADoublePrecisionSum(uint32_t kW, uint32_t kH, const std::vector<float>& rgba) {
  auto weight = [&](uint32_t x, uint32_t y) {
    double best = 0;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const uint32_t xx = (x + kW + uint32_t(dx)) % kW;
        const uint32_t yy = uint32_t(std::clamp(int(y) + dy, 0, int(kH) - 1));
        const float* t = &rgba[(yy * kW + xx) * 4];
        const float l = 0.2126f * t[0] + 0.7152f * t[1] + 0.0722f * t[2];
        if (std::isfinite(l) && l > 0) best = std::max(best, 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2]);
      }
    return best;
  };
  TextureHandle texture = source(kW, kH, rgba);
  build();
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    if (beforeEachMap) beforeEachMap();
    TextureHandle map = s().buildEnvironmentImportanceMap(texture, kW, kH, uint32_t(mode));
    ASSERT_TRUE(map.valid());
    const uint32_t w2 = kW + 32, h2 = kH + 4;
    const std::vector<float> got = readMap(map, 0, w2, h2);
    auto at = [&](uint32_t x, uint32_t y) { return double(got[size_t(y) * w2 + x]); };
    std::vector<double> rowSum(kH, 0.0);
    double total = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      const double sinTheta = mode == 0 ? std::sin(M_PI * (y + 0.5) / kH) : 1.0;
      std::vector<double> prefix(kW);
      double sum = 0;
      for (uint32_t x = 0; x < kW; ++x) {
        sum += weight(x, y) * sinTheta;
        prefix[x] = sum;
      }
      rowSum[y] = sum;
      total += sum;
      for (uint32_t x = 0; x < kW; ++x)
        EXPECT_NEAR(at(x, y), sum > 0 ? prefix[x] / sum : double(x + 1) / kW, 1e-5) << x << "," << y;
      EXPECT_NEAR(at(kW, y), sum, 1e-5 * std::max(1.0, sum));
    }
    double running = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      running += rowSum[y];
      EXPECT_NEAR(at(kW + 1, y), running / total, 1e-5) << y;
      EXPECT_NEAR(at(kW + 2, y), rowSum[y] / total, 1e-5) << y;
    }
    EXPECT_NEAR(at(kW + 1, kH), total, 1e-5 * total);
    // The texels that carry nothing are 0.
    for (uint32_t y = 0; y < h2; ++y)
      for (uint32_t x = y < kH ? kW + 3 : 0; x < w2; ++x) {
        if (x != kW + 1 || y != kH) {
          EXPECT_EQ(at(x, y), 0.0) << x << "," << y;
        }
      }
    // Nodes of one adapter copy device 0's map; separate adapters need shared heaps.
    for (int d = 1; d < rig.deviceCount(); ++d) {
      if (rig.devices[d].d3dDevice.get() != rig.devices[0].d3dDevice.get()) continue;
      EXPECT_EQ(readMap(map, d, w2, h2), got);
    }
  }
}

TEST_F(ImportanceMap, ASmallTexturesMapMatchesADoublePrecisionSum) {
  constexpr uint32_t kW = 8, kH = 6;
  std::vector<float> rgba(kW * kH * 4);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      float* t = &rgba[(y * kW + x) * 4];
      t[0] = 0.1f + 0.3f * float((x * 7 + y * 3) % 5);
      t[1] = 0.05f * float(x + 1);
      t[2] = y >= 2 && y <= 4 ? 0.0f : 0.2f * float(y + 1);
      t[3] = 1.0f;
    }
  // Rows 2 to 4 are black: row 3 and its neighbours have no weight, so its distribution
  // is uniform.
  for (uint32_t y = 2; y <= 4; ++y)
    for (uint32_t x = 0; x < kW; ++x) rgba[(y * kW + x) * 4] = rgba[(y * kW + x) * 4 + 1] = 0.0f;
  expectMapMatchesADoublePrecisionSum(kW, kH, rgba);
}

// A width that is no multiple of four, tall enough that workers take runs of rows (and,
// at 700 rows, blocks of several rows at a call), with texels that are NaN, infinite,
// negative or too small to weigh.
TEST_F(ImportanceMap, NonFiniteAndNegativeTexelsWeighNothingAtAnyWidth) {
  for (uint32_t kH : {67u, 700u}) {
    SCOPED_TRACE(kH);
    constexpr uint32_t kW = 13;
    std::vector<float> rgba(kW * kH * 4);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -2.0f, -0.0f, 1e-40f};
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        float* t = &rgba[(y * kW + x) * 4];
        t[0] = 0.5f + 0.5f * std::sin(float(x * 13 + y * 7));
        t[1] = 0.25f * float((x + 2 * y) % 7);
        t[2] = 0.1f * float(y % 5);
        t[3] = 1.0f;
        if ((x * 5 + y * 3) % 11 == 0) t[(x + y) % 3] = specials[(x + y) % 6];
      }
    expectMapMatchesADoublePrecisionSum(kW, kH, rgba);
  }
}

// The map to the bit, against the build written plainly: luminances in float, the
// brightest of each 3 x 3 neighbourhood, the row's sums in double four at a time (within
// a group, then the running total added), the normalised rows, the marginal from the
// rows' totals summed in double. Widths with and without a remainder of four, and
// weights of magnitudes so far apart that the sums round.
TEST_F(ImportanceMap, AMapIsThePlainSumsToTheBit) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{2048, 24}, {13, 9}, {6, 30}};
  for (const auto& size : sizes) {
    const uint32_t kW = size.first, kH = size.second;
    std::vector<float> rgba(size_t(kW) * kH * 4);
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
      rgba[4 * i] = 0.5f + 0.5f * std::sin(float(i * 13));
      rgba[4 * i + 1] = 0.25f * float(i % 7) + 1e-3f * float(i % 101);
      rgba[4 * i + 2] = (i % 17 == 0) ? -1.0f : 0.1f * float(i % 5);
      rgba[4 * i + 3] = 1.0f;
      // Magnitudes far apart, so that the double sums round and their order shows.
      if (i % 23 == 0) rgba[4 * i] = 1e25f * float(1 + i % 3);
      if (i % 29 == 0) rgba[4 * i + 1] = 3e-20f;
    }
    TextureHandle texture = source(kW, kH, rgba);
    build();
    for (int32_t mode : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << kW << " x " << kH << " mode " << mode);
      auto lum = [&](uint32_t x, uint32_t y) {
        const float* t = &rgba[(size_t(y) * kW + x) * 4];
        const float l = 0.2126f * t[0] + 0.7152f * t[1] + 0.0722f * t[2];
        return std::isfinite(l) && l > 0.0f ? l : 0.0f;
      };
      std::vector<float> want(size_t(kW + 32) * (kH + 4), 0.0f);
      auto at = [&](uint32_t x, uint32_t y) -> float& { return want[size_t(y) * (kW + 32) + x]; };
      std::vector<float> totals(kH);
      for (uint32_t y = 0; y < kH; ++y) {
        const float sinTheta = mode == 0 ? float(std::sin(M_PI * (double(y) + 0.5) / double(kH))) : 1.0f;
        std::vector<float> weight(kW);
        for (uint32_t x = 0; x < kW; ++x) {
          float best = 0.0f;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              best = std::max(best, lum((x + kW + uint32_t(dx)) % kW,
                                        uint32_t(std::clamp(int(y) + dy, 0, int(kH) - 1))));
          weight[x] = best * sinTheta;
        }
        std::vector<double> prefix(kW);
        double sum = 0.0;
        uint32_t x0 = 0;
        for (; x0 + 4 <= kW; x0 += 4) {
          const double a = weight[x0], b = a + double(weight[x0 + 1]), c = b + double(weight[x0 + 2]),
                       d = c + double(weight[x0 + 3]);
          prefix[x0] = sum + a;
          prefix[x0 + 1] = sum + b;
          prefix[x0 + 2] = sum + c;
          prefix[x0 + 3] = sum + d;
          sum += d;
        }
        for (; x0 < kW; ++x0) prefix[x0] = sum += double(weight[x0]);
        for (uint32_t x = 0; x < kW; ++x) {
          const double v = prefix[x] * (1.0 / sum);
          at(x, y) = sum > 0.0 ? float(v < 1.0 ? v : 1.0) : float(x + 1) / float(kW);
        }
        at(kW, y) = totals[y] = float(sum);
      }
      std::vector<float> partial(kH);
      double running = 0.0;
      for (uint32_t y = 0; y < kH; ++y) partial[y] = float(running += double(totals[y]));
      const float total = partial[kH - 1];
      for (uint32_t y = 0; y < kH; ++y) {
        at(kW + 1, y) = std::fmin(partial[y] / total, 1.0f);
        at(kW + 2, y) = totals[y] / total;
      }
      at(kW + 1, kH) = total;
      TextureHandle map = s().buildEnvironmentImportanceMap(texture, kW, kH, uint32_t(mode));
      ASSERT_TRUE(map.valid());
      const std::vector<float> got = readMap(map, 0, kW + 32, kH + 4);
      ASSERT_EQ(want.size(), got.size());
      for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(std::bit_cast<uint32_t>(want[i]), std::bit_cast<uint32_t>(got[i]))
            << "texel " << i % (kW + 32) << ", " << i / (kW + 32) << ": " << want[i] << " against " << got[i];
      }
    }
  }
}

// Released device memory comes back to creations of the same size, and the scratch
// texture is created without clearing: a map built in the memory of textures full of
// garbage is still exact. Width 100 leaves the result in the scratch texture, 200 in the
// map itself.
TEST_F(ImportanceMap, AMapBuiltInReusedMemoryCarriesNothingOfItsLastUser) {
  for (uint32_t kW : {100u, 200u}) {
    SCOPED_TRACE(kW);
    constexpr uint32_t kH = 200;
    std::vector<float> rgba(kW * kH * 4);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      rgba[4 * i] = 0.5f + 0.5f * std::sin(float(i * 13));
      rgba[4 * i + 1] = 0.25f * float(i % 7);
      rgba[4 * i + 2] = 0.1f * float(i % 5);
      rgba[4 * i + 3] = 1.0f;
    }
    beforeEachMap = [&] { releaseGarbageTextures(kW + 32, kH + 4); };
    expectMapMatchesADoublePrecisionSum(kW, kH, rgba);
    beforeEachMap = nullptr;
  }
}

// The sizes at the edges of the passes (one column, one row, no stage-1 or stage-3
// pass, one of each), each built in memory full of garbage: every texel of the map is
// written, and the sums hold.
TEST_F(ImportanceMap, TinyMapsInReusedMemoryMatchTheSums) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 3}, {2, 1}, {2, 2}, {5, 3}, {3, 5}};
  for (const auto& size : sizes) {
    const uint32_t kW = size.first, kH = size.second;
    SCOPED_TRACE(::testing::Message() << kW << " x " << kH);
    std::vector<float> rgba(kW * kH * 4);
    for (uint32_t i = 0; i < kW * kH; ++i) {
      rgba[4 * i] = 0.3f + 0.2f * float(i % 3);
      rgba[4 * i + 1] = 0.1f * float(i % 5);
      rgba[4 * i + 2] = 0.7f;
      rgba[4 * i + 3] = 1.0f;
    }
    beforeEachMap = [&] { releaseGarbageTextures(kW + 32, kH + 4); };
    expectMapMatchesADoublePrecisionSum(kW, kH, rgba);
    beforeEachMap = nullptr;
  }
}

}  // namespace
}  // namespace zedx
