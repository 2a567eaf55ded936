// The table evaluation against FFmpeg's lut3d (trilinear) and lut1d (linear) filters
// on one raw planar float frame: both read the same ".cube" text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "renderer/post/colour_lut.h"

namespace zedx {
namespace {

// A raw frame has no header, so this size sets the vector lengths here and is also spelled out on
// the FFmpeg command line. 64 x 64 pixels in three float planes make 12288 floats, or 49152 bytes.
constexpr int kSize = 64;
constexpr int kPixels = kSize * kSize;

// With written false, no DOMAIN lines go into the text and min and max are ignored; both sides
// then use the default 0 to 1.
struct Domain {
  float min[3];
  float max[3];
  bool written;
};

// A smooth random table: a few low-frequency waves per channel.
std::string smoothCube(int n, bool is3D, const Domain& domain, uint32_t seed) {
  // The fixed seed makes the same table on each run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  float coefficient[3][4];
  for (auto& channel : coefficient)
    for (float& c : channel) c = u(random);
  std::string text = is3D ? "LUT_3D_SIZE " : "LUT_1D_SIZE ";
  text += std::to_string(n) + "\n";
  char line[128];
  if (domain.written) {
    std::snprintf(line, sizeof line, "DOMAIN_MIN %.6f %.6f %.6f\nDOMAIN_MAX %.6f %.6f %.6f\n", domain.min[0],
                  domain.min[1], domain.min[2], domain.max[0], domain.max[1], domain.max[2]);
    text += line;
  }
  // The arguments are grid positions from 0 to 1, not colours in the domain. The result stays
  // between 0.2 and 1.0, and in the 1D case g and b equal r, so each channel depends on one input.
  auto value = [&](int c, float r, float g, float b) {
    const float* k = coefficient[c];
    return 0.5f + 0.3f * std::sin(2.0f * k[0] * r + 1.5f * k[1] * g + k[2] * b + 3.0f * k[3]) + 0.2f * (is3D ? r * g : r);
  };
  const int points = is3D ? n * n * n : n;
  for (int i = 0; i < points; ++i) {
    // Red runs fastest, as the format wants. With n = 17, i = 20 gives r = 3/16, g = 1/16 and b =
    // 0.
    float r = float(i % n) / float(n - 1);
    float g = is3D ? float((i / n) % n) / float(n - 1) : r;
    float b = is3D ? float(i / (n * n)) / float(n - 1) : r;
    std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", value(0, r, g, b), value(1, r, g, b), value(2, r, g, b));
    text += line;
  }
  return text;
}

void writeFile(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(size));
}

// A file that cannot be opened gives an empty vector, which the size check in crossCheck turns
// into a failure.
std::vector<float> readFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

// Runs the filter on a gbrpf32le frame (planes G, B, R) and returns the filtered planes.
std::vector<float> runFFmpeg(const std::string& filter, const std::vector<float>& planes, const std::string& tag) {
  const std::string dir = ::testing::TempDir();
  const std::string in = dir + "lut_in_" + tag + ".raw", out = dir + "lut_out_" + tag + ".raw";
  writeFile(in, planes.data(), planes.size() * 4);
  // Without this, a failed FFmpeg run could leave an earlier run's output to be read as the
  // reference.
  std::remove(out.c_str());
  // The same pixel format on input and output keeps FFmpeg from converting the samples around the
  // filter.
  const std::string command = "ffmpeg -nostdin -hide_banner -v error -f rawvideo -pix_fmt gbrpf32le -s " +
                              std::to_string(kSize) + "x" + std::to_string(kSize) + " -i '" + in + "' -vf '" + filter +
                              "' -f rawvideo -pix_fmt gbrpf32le -y '" + out + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readFloats(out);
}

void crossCheck(int n, bool is3D, const Domain& domain, uint32_t seed) {
  ASSERT_EQ(std::system("ffmpeg -hide_banner -version > /dev/null 2>&1"), 0) << "ffmpeg is a test dependency";
  // Size, kind and seed keep each case's files apart, such as 17_3d_11 and 17_3d_12.
  const std::string tag = std::to_string(n) + (is3D ? "_3d_" : "_1d_") + std::to_string(seed);
  const std::string cube = ::testing::TempDir() + "smooth_" + tag + ".cube";
  const std::string text = smoothCube(n, is3D, domain, seed);
  writeFile(cube, text.data(), text.size());

  ColorLUT lut;
  // The filters know nothing of colour spaces, so the table is loaded under the code that already
  // matches the record's final encoding.
  ASSERT_TRUE(loadLUTFile(lut, cube.c_str(), kLUTSpaceSrgb));

  // Colours over the domain and a little past both ends, where both clamp.
  std::mt19937 random(seed * 7 + 1);
  std::vector<float> planes(3 * kPixels);
  const float* lo = domain.written ? domain.min : nullptr;
  const float* hi = domain.written ? domain.max : nullptr;
  for (int p = 0; p < kPixels; ++p) {
    for (int c = 0; c < 3; ++c) {
      float a = lo ? lo[c] : 0.0f, b = hi ? hi[c] : 1.0f;
      std::uniform_real_distribution<float> u(a - 0.05f, b + 0.05f);
      // Red (0) goes to plane 2, green (1) to plane 0 and blue (2) to plane 1.
      const int plane = c == 0 ? 2 : c - 1;  // G, B, R
      planes[plane * kPixels + p] = u(random);
    }
  }
  const std::string filter = std::string(is3D ? "lut3d" : "lut1d") + "=file=" + cube +
                             (is3D ? ":interp=trilinear" : ":interp=linear");
  std::vector<float> reference = runFFmpeg(filter, planes, tag);
  // Stops here on a short output, because the loop below indexes the reference by pixel.
  ASSERT_EQ(reference.size(), planes.size());

  float worst = 0.0f;
  for (int p = 0; p < kPixels; ++p) {
    // Undoes the G, B, R plane order, so that in and ref are both red, green, blue.
    float in[3] = {planes[2 * kPixels + p], planes[p], planes[kPixels + p]};
    float out[3];
    evaluateLUT(lut, in, out);
    const float ref[3] = {reference[2 * kPixels + p], reference[p], reference[kPixels + p]};
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(out[c] - ref[c]));
  }
  EXPECT_LT(worst, 1e-4f) << tag;
}

TEST(ColourLUTFFmpeg, Smooth3DTableWithoutDomain) { crossCheck(17, true, {{0, 0, 0}, {1, 1, 1}, false}, 11); }

// FFmpeg's filters scale by 1 / (max - min), kept at most 1, and do not move the
// input by the minimum: the domains they agree on start at 0 and are at least one wide.
TEST(ColourLUTFFmpeg, Smooth3DTableWithDomain) {
  // The scales are 1 / 1.25 = 0.8, 1 and 1 / 1.5 = 0.667, different per axis, so swapped axes
  // would show.
  crossCheck(17, true, {{0.0f, 0.0f, 0.0f}, {1.25f, 1.0f, 1.5f}, true}, 12);
}

TEST(ColourLUTFFmpeg, Smooth1DTable) { crossCheck(64, false, {{0, 0, 0}, {1, 1, 1}, false}, 13); }

TEST(ColourLUTFFmpeg, Smooth1DTableWithDomain) {
  // Scales of 1, 0.8 and 0.5 give each channel its own position on the one shared grid.
  crossCheck(33, false, {{0.0f, 0.0f, 0.0f}, {1.0f, 1.25f, 2.0f}, true}, 14);
}

}  // namespace
}  // namespace zedx
