/*
 * Merges the sample sums of several GPUs into one image on the CPU and gives statistics over it.
 * Each device's buffer is read back and folded into one full-size array, which is then divided by
 * the sample counts. The pixels are filled only once every pixel is known to have a sample, so a
 * caller sees a whole image or none. The statistics work on those per-pixel means, not on single
 * samples.
 */
#include "renderer/scene/testing/accumulation.h"

#include <cmath>

#include "renderer/scene/scene.h"
#include "renderer/scene/testing/readback.h"

namespace zedx::testing {

swd::float3 Accumulation::mean() const {
  double s[3] = {0, 0, 0};
  for (const swd::float3& p : pixels)
    for (int k = 0; k < 3; ++k) s[k] += p[k];
  const double n = pixels.empty() ? 1.0 : double(pixels.size());
  return {float(s[0] / n), float(s[1] / n), float(s[2] / n)};
}

swd::float3 Accumulation::noise() const {
  const swd::float3 m = mean();
  double s[3] = {0, 0, 0};
  for (const swd::float3& p : pixels)
    for (int k = 0; k < 3; ++k) s[k] += double(p[k] - m[k]) * double(p[k] - m[k]);
  const double n = double(pixels.size());
  if (n < 2) return {0, 0, 0};
  swd::float3 e;
  // The sample variance divided by n is the variance of the mean. Pixels 1 and 3 have mean 2 and
  // squared deviations summing to 2, so the error is sqrt(2 / 1 / 2) = 1.
  for (int k = 0; k < 3; ++k) e[k] = float(std::sqrt(s[k] / (n - 1) / n));
  return e;
}

Accumulation readAccumulation(Scene& scene, uint32_t width, uint32_t height) {
  Accumulation a;
  a.width = width;
  a.height = height;
  const uint64_t count = uint64_t(width) * height;
  std::vector<float> sum(count * 4, 0.0f);
  for (int d = 0; d < scene.devices.count() && d < scene.perDevice.count(); ++d) {
    ID3D12Resource* buffer = scene.perDevice[d].aaSum.get();
    if (!buffer) return a;
    const std::vector<uint8_t> bytes =
        readBack(*scene.devices[d], buffer, 0, count * 16, D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
    if (bytes.size() < count * 16) return a;
    const float* v = reinterpret_cast<const float*>(bytes.data());
    // The first device with a positive count supplies all four floats of a pixel; a later device's
    // samples for it are not added.
    for (uint64_t p = 0; p < count; ++p)
      if (v[p * 4 + 3] > 0.0f && sum[p * 4 + 3] == 0.0f)
        for (int k = 0; k < 4; ++k) sum[p * 4 + k] = v[p * 4 + k];
  }
  for (uint64_t p = 0; p < count; ++p)
    if (!(sum[p * 4 + 3] > 0.0f)) return a;
  a.pixels.resize(count);
  a.counts.resize(count);
  for (uint64_t p = 0; p < count; ++p) {
    const float n = sum[p * 4 + 3];
    a.counts[p] = n;
    a.pixels[p] = {sum[p * 4] / n, sum[p * 4 + 1] / n, sum[p * 4 + 2] / n};
  }
  return a;
}

}  // namespace zedx::testing
