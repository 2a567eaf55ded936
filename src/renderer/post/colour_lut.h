#pragma once
// Colour look-up tables: the ".cube", ".look" and ".3dl" readers, the checks, and the
// resampling into the one form the final pass applies (an even grid from sRGB-encoded
// colour to sRGB-encoded colour, red fastest).

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/table.h"

class PXML;

namespace zedx {

struct ColorLUTEntry {
  float r, g, b;
};
static_assert(sizeof(ColorLUTEntry) == 12);

// Colour-space codes: the encoding in which a file's table maps colour to colour.
enum ColorLUTSpace : int {
  kLUTSpaceLinear = 0,
  kLUTSpaceSrgb = 1,
  kLUTSpaceLog = 2,
};

// Sides the loader accepts. Two grid points are the least the blend needs; the
// largest sides keep n^3 (and a small file's claimed size) far from the 32-bit count.
constexpr int kMinLUTSide = 2;
constexpr int kMax3DLUTSide = 256;
constexpr int kMax1DLUTSide = 65536;
// Entries the loader accepts lie strictly within this bound (a ".look" entry beyond it is
// replaced, a ".cube" or ".3dl" one fails the load).
constexpr float kMaxLUTEntry = 1000000.0f;

struct ColorLUT {
  uint8_t is3D = 0;
  int32_t side = 0;
  int32_t sideSquared = 0;
  uint8_t nonUniformShaper = 0;
  float domainMin[3] = {0.0f, 0.0f, 0.0f};
  float domainMax[3] = {1.0f, 1.0f, 1.0f};
  float scale[3] = {1.0f, 1.0f, 1.0f};
  ZE::Table<float, -1> shaperValues;
  ZE::Table<float, -1> shaperInverseSteps;
  ZE::Table<ColorLUTEntry, -1> entries;
  // Set by a reader that met more entries than the declared side holds; the check fails.
  uint8_t overfull = 0;

  void reset();
  // The entry count the declared side calls for; 0 for a side out of range.
  int64_t expectedEntries() const;
};

// Reads, checks and resamples; on false the record holds the defaults.
bool loadLUTFile(ColorLUT& lut, const char* path, int colorSpace);
// The check and resampling after a reader filled the record; on false it is reset.
bool finishLUTLoad(ColorLUT& lut, int colorSpace);

// Switches the calling thread's numeric locale to "C" while a load scans numbers,
// when its decimal point is not '.'. Other threads keep theirs.
class CLocaleGuard {
 public:
  CLocaleGuard();
  ~CLocaleGuard();
  CLocaleGuard(const CLocaleGuard&) = delete;
  CLocaleGuard& operator=(const CLocaleGuard&) = delete;
  bool switched() const { return cLocale_ != nullptr; }

 private:
  locale_t previous_ = nullptr;
  locale_t cLocale_ = nullptr;
};

void readCubeLUT(ColorLUT& lut, std::FILE* file);
void readLookLUT(ColorLUT& lut, const char* path);
// The ".look" reader on a parsed document (the file reader and the fuzzer share it).
void readLookLUT(ColorLUT& lut, const PXML& xml);
void read3dlLUT(ColorLUT& lut, std::FILE* file);

bool parseLUTNumber(const char*& cursor, float& value);

void evaluateLUT(const ColorLUT& lut, const float in[3], float out[3]);
void trilinearLUT(const ColorLUT& lut, const float fractions[3], const int gridPoint[3], float out[3]);
void resampleLUT(ColorLUT& lut, int colorSpace);
void linearToSrgb(float rgb[3]);

// The single-channel curves behind the resampling.
float linearToSrgbChannel(float v);
float srgbToLinearChannel(float t);
float lutLogEncode(float x);
float lutLogDecode(float y);

}  // namespace zedx
