/*
 * Chooses how a finished sink is stored by scanning one constant table for a row that matches its
 * sample kind, channel count and two flags. The matching row carries the kept channels, the format
 * and the info word together, so a caller needs no further decisions.
 */
#include "renderer/textures/reduction_rules.h"

namespace zedx {
namespace {

// One-letter names for the table's third and fourth columns, which test grey and opaque in that
// order.
constexpr FlagTest A = FlagTest::Any, Y = FlagTest::Set, N = FlagTest::Clear;
constexpr SampleKind U8 = SampleKind::Unorm8, H16 = SampleKind::Half16, F32 = SampleKind::Float32;

// Set wants a true flag and Clear a false one: for Clear the inner comparison is false, which
// equals the flag just when that is false too.
bool fits(FlagTest test, bool flag) {
  return test == FlagTest::Any || (test == FlagTest::Set) == flag;
}

}  // namespace

// Two-channel sinks store (red, alpha); four-channel ones (red, green, blue, alpha).
const ReductionRule kReductionRules[] = {
    {U8, 1, A, A, 1, {0}, DXGI_FORMAT_R8_UNORM, 4},
    {U8, 2, A, Y, 1, {0}, DXGI_FORMAT_R8_UNORM, 4},
    {U8, 2, A, N, 2, {0, 1}, DXGI_FORMAT_R8G8_UNORM, 5},
    {U8, 4, Y, Y, 1, {0}, DXGI_FORMAT_R8_UNORM, 4},
    {U8, 4, Y, N, 2, {0, 3}, DXGI_FORMAT_R8G8_UNORM, 5},
    {U8, 4, N, Y, 4, {0, 1, 2, 3}, DXGI_FORMAT_R8G8B8A8_UNORM, 6},
    {U8, 4, N, N, 4, {0, 1, 2, 3}, DXGI_FORMAT_R8G8B8A8_UNORM, 7},
    {H16, 1, A, A, 1, {0}, DXGI_FORMAT_R16_FLOAT, 4},
    {H16, 2, A, Y, 1, {0}, DXGI_FORMAT_R16_FLOAT, 4},
    {H16, 2, A, N, 2, {0, 1}, DXGI_FORMAT_R16G16_FLOAT, 5},
    {H16, 4, Y, Y, 1, {0}, DXGI_FORMAT_R16_FLOAT, 4},
    {H16, 4, Y, N, 2, {0, 3}, DXGI_FORMAT_R16G16_FLOAT, 5},
    {H16, 4, N, Y, 4, {0, 1, 2, 3}, DXGI_FORMAT_R16G16B16A16_FLOAT, 6},
    {H16, 4, N, N, 4, {0, 1, 2, 3}, DXGI_FORMAT_R16G16B16A16_FLOAT, 7},
    {F32, 1, A, A, 1, {0}, DXGI_FORMAT_R32_FLOAT, 4},
    {F32, 2, A, Y, 1, {0}, DXGI_FORMAT_R32_FLOAT, 4},
    {F32, 2, A, N, 2, {0, 1}, DXGI_FORMAT_R32G32_FLOAT, 5},
    {F32, 3, Y, A, 1, {0}, DXGI_FORMAT_R32_FLOAT, 4},
    {F32, 3, N, A, 3, {0, 1, 2}, DXGI_FORMAT_R32G32B32_FLOAT, 6},
    {F32, 4, Y, Y, 1, {0}, DXGI_FORMAT_R32_FLOAT, 4},
    {F32, 4, Y, N, 2, {0, 3}, DXGI_FORMAT_R32G32_FLOAT, 5},
    {F32, 4, N, Y, 3, {0, 1, 2}, DXGI_FORMAT_R32G32B32_FLOAT, 6},
    {F32, 4, N, N, 4, {0, 1, 2, 3}, DXGI_FORMAT_R32G32B32A32_FLOAT, 7},
};
// The header declares the array without a bound, so its size can only be taken here.
const int kReductionRuleCount = int(sizeof kReductionRules / sizeof kReductionRules[0]);

// A grey Unorm8 sink of four channels that is not opaque keeps {0, 3} as R8G8. Three channels are
// known for Float32 only; other kinds give null there. The result points into the static table, so
// nobody frees it.
const ReductionRule* findReductionRule(SampleKind kind, int storedChannels, bool grey, bool opaque) {
  for (const ReductionRule& rule : kReductionRules)
    if (rule.kind == kind && rule.storedChannels == storedChannels && fits(rule.grey, grey) &&
        fits(rule.opaque, opaque))
      return &rule;
  return nullptr;
}

uint32_t bitsPerChannelOf(SampleKind kind) {
  switch (kind) {
    case SampleKind::Unorm8:
      return 8;
    case SampleKind::Half16:
      return 16;
    // Float32 lands here, and so would a new kind without its own case.
    default:
      return 32;
  }
}

}  // namespace zedx
