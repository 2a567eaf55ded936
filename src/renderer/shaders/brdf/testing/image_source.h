#pragma once
// A texture source over small images held in memory (nearest texel, wrapping), for
// the folded-input tests. It remembers the last coordinate it was asked for.
#include <cmath>
#include <map>
#include <vector>

#include "renderer/shaders/brdf/texture_input.h"

namespace zedx::testing {

class ImageSource final : public TextureSource {
 public:
  struct Image {
    int width = 1, height = 1;
    std::vector<swd::float4> texels;  // bottom row first, as the texture manager stores them
  };
  void add(int slot, Image image) { images_[slot] = std::move(image); }
  void addConstant(int slot, swd::float4 texel) { add(slot, {1, 1, {texel}}); }

  bool loaded(int slot) const override { return images_.count(slot) != 0; }
  swd::float4 fetch(int slot, swd::float2 uv) const override {
    last = uv;
    ++fetches;
    const auto it = images_.find(slot);
    if (it == images_.end()) return {0, 0, 0, 0};
    const Image& im = it->second;
    const float u = uv.x - std::floor(uv.x), v = uv.y - std::floor(uv.y);
    const int x = std::min(int(u * im.width), im.width - 1), y = std::min(int(v * im.height), im.height - 1);
    return im.texels[size_t(y) * im.width + x];
  }

  mutable swd::float2 last{0};
  mutable int fetches = 0;

 private:
  std::map<int, Image> images_;
};

}  // namespace zedx::testing
