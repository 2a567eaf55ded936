// The HLSL forms of the shader API against scalar references: matrices and their
// column-major storage, integer vector operators, comparisons, swizzles, intrinsics and
// the constant-buffer packing check.
#include <gtest/gtest.h>

#include <swd/hlsl.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "test_vectors.h"

namespace swd {
namespace {

using test::sameVector;

// The per-instance record the ray-tracing shaders read from a structured buffer.
struct InstanceRecord {
  column_major<float3x3> objToWorldTm;
  float3 objToWorldOffs;
  column_major<float3x3> worldToObjTm;
  float3 worldToObjOffs;
  column_major<float3x3> normalObjToWorldTm;
  int32_t shaderLink;
  int32_t movingInstanceIdx;
};
// Structured-buffer records are packed tightly: three 36-byte matrices, two 12-byte vectors and
// two 4-byte integers add up to 140, with no rounding of a field or of the record to 16 bytes.
static_assert(sizeof(InstanceRecord) == 140);
static_assert(offsetof(InstanceRecord, objToWorldOffs) == 36 &&
              offsetof(InstanceRecord, worldToObjTm) == 48 &&
              offsetof(InstanceRecord, worldToObjOffs) == 84 &&
              offsetof(InstanceRecord, normalObjToWorldTm) == 96 &&
              offsetof(InstanceRecord, shaderLink) == 132 &&
              offsetof(InstanceRecord, movingInstanceIdx) == 136);

// The image options as the CPU fills their constant buffer.
struct ImageOptions {
  float exposure;
  float hilightBurn;
  // Fills bytes 8 to 15, so that the float4 after it starts on a 16-byte row.
  float pad0[2];
  float4 cameraExposureAndColor;
  int32_t storeDenoisingRenderElements, numAASamplesPerFrame, applyLUT;
  float lutAmount;
  // lutIs3D starts the row at 48; pad1 takes bytes 56 to 63 so that lutDomainMin starts at 64.
  int32_t lutIs3D, lutSideSize, pad1[2];
  float4 lutDomainMin, lutCubeSideInv;
  int32_t useOverlay, denoiserBlending, storeGBuffer;
  float noiseThreshold;
  int32_t activePixelsOverlay;
};
// Seven full rows make 112 bytes and the last integer brings the size to 116: the end is not
// padded out to a row.
static_assert(offsetof(ImageOptions, cameraExposureAndColor) == 16 && sizeof(ImageOptions) == 116);
// The two pads stay off the list: HLSL starts every array element on a new row, which a tight C++
// array of scalars does not do.
SWD_CBUFFER_LAYOUT(ImageOptions, exposure, hilightBurn, cameraExposureAndColor, storeDenoisingRenderElements,
                   numAASamplesPerFrame, applyLUT, lutAmount, lutIs3D, lutSideSize, lutDomainMin,
                   lutCubeSideInv, useOverlay, denoiserBlending, storeGBuffer, noiseThreshold,
                   activePixelsOverlay)

TEST(Hlsl, ConstantBufferRowsAreCheckedByOffset) {
  // The argument is a byte offset. A vector must not cross a 16-byte row: float3 at 4 ends at 16
  // and fits, at 8 it would end at 20. Matrices and arrays start on a row, and float[4] fails even
  // at 0 because its elements are 4 bytes apart, not 16. With a single element there is no spacing
  // to get wrong, so float[1] passes.
  struct Case {
    bool fits;
    bool expected;
  } cases[] = {
      {cbufferFieldFits<float>(12), true},     {cbufferFieldFits<float3>(4), true},
      {cbufferFieldFits<float3>(8), false},    {cbufferFieldFits<float4>(4), false},
      {cbufferFieldFits<float4>(16), true},    {cbufferFieldFits<float2>(12), false},
      {cbufferFieldFits<float3x4>(16), true},  {cbufferFieldFits<float3x4>(20), false},
      {cbufferFieldFits<float4[2]>(32), true}, {cbufferFieldFits<float[4]>(0), false},
      {cbufferFieldFits<float[1]>(48), true},  {cbufferFieldFits<float3x3>(0), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].expected, cases[i].fits) << i;
}

// No element equals its mirror across the diagonal (6.5 faces -8), so swapped rows and columns
// change the results.
float3x3 sample3x3() {
  return {{{1, 2, 3}, {-4, 5, 6.5f}, {7, -8, 9}}};
}

TEST(Hlsl, MatricesMultiplyAsTheirElementsSay) {
  float3x3 m = sample3x3();
  EXPECT_EQ(6.5f, m[1][2]);
  // Written through the index and read back through the row member, which shows that indexing
  // refers to the stored element, not to a copy.
  m[2][0] = 0.5f;
  EXPECT_EQ(0.5f, m.r[2].x);
  float3 v{0.25f, -2, 3};
  float3 column, row;
  // With the vector on the right each result is a row of m times v; on the left it is v times a
  // column of m. The inputs are exact in binary and small, so the sums carry no rounding.
  for (int i = 0; i < 3; ++i) {
    column[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    row[i] = v[0] * m[0][i] + v[1] * m[1][i] + v[2] * m[2][i];
  }
  EXPECT_TRUE(sameVector(column, mul(m, v)));
  EXPECT_TRUE(sameVector(row, mul(v, m)));
  EXPECT_TRUE(sameVector(row, mul(transpose(m), v)));

  float3x4 a{{{1, 2, 3, 4}, {0, 1, 0, -2}, {5, 0, 1, 1}}};
  float4x3 b = transpose(a);
  EXPECT_EQ(4.0f, b[3][0]);
  EXPECT_EQ(-2.0f, b[3][1]);
  float3x3 ab = mul(a, b);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
      EXPECT_EQ(s, ab[i][j]) << i << j;
    }
  float4 p{1, 2, 3, 1};
  EXPECT_TRUE(sameVector(a.mul(p), mul(a, p)));
  // A row vector times the transpose equals the matrix times the column vector, so both forms must
  // give the same three numbers.
  EXPECT_TRUE(sameVector(mul(p, b), mul(a, p)));
}

TEST(Hlsl, ColumnMajorStorageKeepsColumnsTogether) {
  InstanceRecord rec{};
  rec.objToWorldTm = sample3x3();
  float raw[9];
  // Copied out as raw bytes, because indexing would hide the storage order.
  std::memcpy(raw, &rec.objToWorldTm, sizeof raw);
  // Column i (axis i of the transform) at byte 12 i.
  float expected[9] = {1, -4, 7, 2, 5, -8, 3, 6.5f, 9};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(expected[i], raw[i]) << i;
  // The same element as raw[7], column 2 and row 1 (2 * 3 + 1): indices still mean row, then
  // column, whatever the storage.
  EXPECT_EQ(6.5f, rec.objToWorldTm[1][2]);
  float3 v{1, 2, 3};
  EXPECT_TRUE(sameVector(mul(sample3x3(), v), mul(rec.objToWorldTm, v)));
  EXPECT_TRUE(sameVector(mul(v, sample3x3()), mul(v, rec.objToWorldTm)));
  float3x3 back = rec.objToWorldTm;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sameVector(sample3x3()[i], back[i]));
}

TEST(Hlsl, IntegerOperatorsFollowTheScalarOnes) {
  // The last lanes pair the smallest int with -1, whose quotient of 2^31 does not fit in an int.
  int4 a{7, -9, 123456, std::numeric_limits<int32_t>::min()}, b{3, 4, -5, -1};
  uint4 u{0xF0F0u, 1u, 0x80000000u, 77u}, s{4u, 33u, 31u, 0u};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i] & b[i], (a & b)[i]);
    EXPECT_EQ(a[i] | b[i], (a | b)[i]);
    EXPECT_EQ(a[i] ^ b[i], (a ^ b)[i]);
    EXPECT_EQ(~u[i], (~u)[i]);
    // Only the low five bits of a count matter, so 33 shifts by 1. The scalar side masks
    // explicitly, since C++ leaves a shift by 32 or more undefined.
    EXPECT_EQ(u[i] << (s[i] & 31), (u << s)[i]);
    EXPECT_EQ(u[i] >> (s[i] & 31), (u >> s)[i]);
    EXPECT_EQ(u[i] % 7u, (u % 7u)[i]);
  }
  EXPECT_EQ(1, (a % b).x);
  // The remainder takes the sign of the dividend: -9 = -2 * 4 - 1.
  EXPECT_EQ(-1, (a % b).y);
  // What would trap on the CPU answers as the GPU does.
  EXPECT_EQ(0, (a % b).w);
  EXPECT_EQ(std::numeric_limits<int32_t>::min(), (a / b).w);
  // Unsigned division by zero gives all ones, for the quotient and the remainder alike.
  EXPECT_EQ(~0u, (u / uint4(0u)).x);
  EXPECT_EQ(~0u, (u % uint4(0u)).y);
  EXPECT_EQ(-4, (int2{-7, 0} >> int2{1, 0}).x);  // arithmetic shift
}

TEST(Hlsl, ComparisonsGiveBoolVectors) {
  float4 a{1, 2, 3, 4}, b{1, 5, 0, 4};
  bool4 eq = a == b, lt = a < b, ge = a >= b;
  EXPECT_TRUE(sameVector(bool4{true, false, false, true}, eq));
  EXPECT_TRUE(sameVector(bool4{false, true, false, false}, lt));
  EXPECT_TRUE(sameVector(bool4{true, false, true, true}, ge));
  EXPECT_TRUE(sameVector(bool4{false, true, true, false}, a != b));
  EXPECT_TRUE(any(lt));
  EXPECT_FALSE(all(lt));
  EXPECT_TRUE(all(a == a));
  EXPECT_FALSE(any(a > 10.0f));
  EXPECT_TRUE(any(uint3{0, 0, 2}));
  // The third lane alone fails a <= b (3 against 0) and so takes its value from b.
  EXPECT_TRUE(sameVector(float4{1, 2, 0, 4}, select(a <= b, a, b)));
  EXPECT_TRUE(sameVector(bool4{false, true, true, false}, !eq));
}

TEST(Hlsl, SwizzlesReadAnyComponentsAndWriteContiguousOnes) {
  float4 v{1, 2, 3, 4};
  EXPECT_TRUE(sameVector(float4{4, 3, 2, 1}, v.wzyx()));
  EXPECT_TRUE(sameVector(float3{3, 3, 1}, v.zzx()));
  EXPECT_TRUE(sameVector(float2{4, 2}, v.ag()));
  EXPECT_TRUE(sameVector(float3{1, 2, 3}, v.rgb()));
  // Assigning through the swizzle changes v itself, and the neighbours x and w must keep their
  // values.
  v.yz() = float2{20, 30};
  EXPECT_TRUE(sameVector(float4{1, 20, 30, 4}, v));
  v.gba() = float3{7, 8, 9};
  EXPECT_TRUE(sameVector(float4{1, 7, 8, 9}, v));
  float3 c{1, 2, 3};
  c.xy() += float2{10, 10};
  EXPECT_TRUE(sameVector(float3{11, 12, 3}, c));
  const float3 k{5, 6, 7};
  EXPECT_TRUE(sameVector(float2{7, 5}, k.zx()));
  uint2 q{3, 9};
  // A swizzle may be wider than its source when components repeat.
  EXPECT_TRUE(sameVector(uint4{9, 9, 3, 3}, q.yyxx()));
}

TEST(Hlsl, IntrinsicsMatchTheirScalarForms) {
  // The lanes cover a negative value, zero, the exact edge used for step, and a value beyond the
  // end of the smoothstep range.
  float4 v{-1.75f, 0.0f, 0.3f, 2.5f};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::fabs(v[i]), abs(v)[i]);
    EXPECT_EQ(std::floor(v[i]), floor(v)[i]);
    EXPECT_EQ(std::sqrt(std::fabs(v[i])), sqrt(abs(v))[i]);
    // abs keeps the base from being negative, where a power of 1.5 would be NaN and never compare
    // equal.
    EXPECT_EQ(std::pow(std::fabs(v[i]), 1.5f), pow(abs(v), float4(1.5f))[i]);
    EXPECT_EQ(std::exp(v[i]), exp(v)[i]);
    EXPECT_EQ(std::sin(v[i]), sin(v)[i]);
    EXPECT_EQ(std::cos(v[i]), cos(v)[i]);
    EXPECT_EQ(v[i] > 0 ? 1 : v[i] < 0 ? -1 : 0, sign(v)[i]);
    // The edge itself counts as reached, so the 0.3 lane gives 1.
    EXPECT_EQ(v[i] >= 0.3f ? 1.0f : 0.0f, step(float4(0.3f), v)[i]);
    float t = std::clamp((v[i] + 1.0f) / 2.0f, 0.0f, 1.0f);
    EXPECT_EQ(t * t * (3 - 2 * t), smoothstep(float4(-1.0f), float4(1.0f), v)[i]);
  }
  EXPECT_TRUE(sameVector(int3{1, -1, 0}, abs(int3{-1, -1, 0}) * int3{1, -1, 0}));
  // The ray comes down at 45 degrees to the normal, so the squared sine of its angle is 0.5.
  float3 i = normalize(float3{1, -1, 0}), n{0, 1, 0};
  EXPECT_TRUE(sameVector(float3{i.x, -i.y, 0}, reflect(i, n)));
  // Straight through at eta 1, total internal reflection past the critical angle.
  float3 through = refract(i, n, 1.0f);
  EXPECT_NEAR(i.x, through.x, 1e-6f);
  EXPECT_NEAR(i.y, through.y, 1e-6f);
  // 1 - 1.5^2 * 0.5 is -0.125: no refracted direction exists, and the result is the zero vector.
  EXPECT_TRUE(sameVector(float3(0.0f), refract(i, n, 1.5f)));
  float3 r = refract(i, n, 1.0f / 1.5f);
  // Snell's law scales the squared sine by 1 / 2.25, leaving a cosine of about 0.882; y is its
  // negative because the ray goes on downwards.
  float cosT = std::sqrt(1 - (1 / 2.25f) * 0.5f);
  EXPECT_NEAR(-cosT, r.y, 1e-6f);
  EXPECT_EQ(5.0f, distance(float2{1, 1}, float2{4, 5}));
}

TEST(Hlsl, BitIntrinsics) {
  EXPECT_EQ(0x3F800000u, asuint(1.0f));
  EXPECT_EQ(-1082130432, asint(-1.0f));
  EXPECT_EQ(2.0f, asfloat(0x40000000u));
  EXPECT_TRUE(sameVector(uint2{0x3F800000u, 0x40000000u}, asuint(float2{1, 2})));
  EXPECT_EQ(0x3C00u, f32tof16(1.0f));
  // The float's bits below the half's mantissa are less than half an ulp here, so the value rounds
  // down.
  EXPECT_EQ(0x3555u, f32tof16(1.0f / 3.0f));
  EXPECT_EQ(-2.0f, f16tof32(0xC000u));
  EXPECT_EQ(1.0f, f16tof32(0xABCD3C00u));  // the high half is ignored
  EXPECT_EQ(0u, countbits(0u));
  EXPECT_EQ(32u, countbits(~0u));
  EXPECT_EQ(3u, countbits(0x10101u));
  // Positions count from the lowest bit, so this is 31 and not a count of leading zeros.
  EXPECT_EQ(31u, firstbithigh(0x80000000u));
  EXPECT_EQ(0u, firstbithigh(1u));
  // All ones marks that no bit was found, since 0 is a valid position.
  EXPECT_EQ(~0u, firstbithigh(0u));
  EXPECT_EQ(3u, firstbithigh(int32_t(-16)));  // the highest clear bit of a negative number
  EXPECT_EQ(4u, firstbitlow(16u));
}

}  // namespace
}  // namespace swd
