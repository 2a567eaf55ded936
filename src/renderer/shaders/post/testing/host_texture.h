/*
 * Backs shader views with heap memory and drives a kernel on the CPU. A test fills input textures,
 * hands their views and a sampler's state to runKernel, then reads the targets back with get.
 * Writes and reads go through the texel conversion of the texture's format, so results carry that
 * format's precision. Views and states hold pointers to the descriptors here, so the textures and
 * samplers must outlive them.
 */
#pragma once
// Textures in plain memory with the descriptors the kernels' views read, so that a test
// runs a kernel over every pixel without a device.

#include <swd/shader.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "renderer/shaders/post/post_kernels.h"

namespace post::testing {

struct HostTexture {
  HostTexture(uint32_t width, uint32_t height, DXGI_FORMAT format) : w(width), h(height) {
    // Rows are packed without padding: 4 x 2 texels of 16 bytes give a row pitch of 64 and a slice
    // of 128.
    layout = {0, width * swd::formatSize(format), width * height * swd::formatSize(format), width, height, 1, height};
    bytes.assign(layout.slicePitch, 0);
    d = swd::Descriptor{};
    d.kind = swd::DescriptorKind::Srv;
    d.dimension = swd::ViewDimension::Texture2D;
    d.format = format;
    d.data = bytes.data();
    d.subresources = &layout;
    d.resourceMips = 1;
    d.mipCount = 1;
    d.sliceCount = 1;
    d.heapRemaining = 1;
  }
  // The descriptor points at this object's own `bytes` and `layout`, so a copy would still refer
  // to the source's.
  HostTexture(const HostTexture&) = delete;
  HostTexture& operator=(const HostTexture&) = delete;

  swd::Texture2D<swd::float4> view() const { return swd::Texture2D<swd::float4>(&d); }
  void set(uint32_t x, uint32_t y, const swd::float4& v) {
    swd::storeTexel(d.format, bytes.data() + y * layout.rowPitch + x * swd::formatSize(d.format), v);
  }
  swd::float4 get(uint32_t x, uint32_t y) const {
    return swd::loadTexel(d.format, bytes.data() + y * layout.rowPitch + x * swd::formatSize(d.format));
  }
  void fill(const std::function<swd::float4(uint32_t, uint32_t)>& f) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) set(x, y, f(x, y));
  }

  uint32_t w, h;
  swd::SubresourceLayout layout;
  std::vector<uint8_t> bytes;
  swd::Descriptor d;
};

struct HostSampler {
  explicit HostSampler(D3D12_FILTER filter) {
    d = swd::Descriptor{};
    d.kind = swd::DescriptorKind::Sampler;
    d.sampler.Filter = filter;
    d.sampler.AddressU = d.sampler.AddressV = d.sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    d.sampler.MaxLOD = 1e30f;
  }
  swd::SamplerState state() const { return swd::SamplerState(&d); }
  swd::Descriptor d;
};

// Runs a kernel over the first target's pixels, storing each output in its target's format.
template <class Views, class Constants, class Kernel>
void runKernel(Kernel kernel, const Views& views, const Constants& constants, std::vector<HostTexture*> targets) {
  // The first target sets the size, so the list can't be empty and the others must be at least as
  // large.
  const uint32_t w = targets[0]->w, h = targets[0]->h;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The second member is the pixel's centre in 0 to 1: at w = 4, x = 0 gives 0.125 and x = 3
      // gives 0.875.
      PassPixel p{swd::uint2(x, y), swd::float2((float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h))};
      // Room for eight targets at most; the kernel has to fill one entry per target.
      swd::float4 out[8];
      kernel(views, constants, p, out);
      for (size_t i = 0; i < targets.size(); ++i) targets[i]->set(x, y, out[i]);
    }
}

}  // namespace post::testing
