#pragma once
// What the texture path keeps of a sink's channels once every pixel has arrived: grey
// colour and full alpha carry no information and are dropped. One table decides the
// kept components, the GPU format and the texture-info word for every sink.
#include <swd/d3d12.h>

#include <cstdint>

namespace zedx {

enum class SampleKind : uint8_t { Unorm8, Half16, Float32 };
// What a rule needs of a sink flag.
enum class FlagTest : uint8_t { Any, Set, Clear };

struct ReductionRule {
  SampleKind kind;
  uint8_t storedChannels;
  FlagTest grey;
  FlagTest opaque;
  uint8_t keptCount;
  uint8_t kept[4];  // indices of the stored channels kept, in order
  DXGI_FORMAT format;
  uint32_t info;  // the slot's texture-info word: 4 + layout
};

// The first rule that fits; null for a sink the table does not know.
const ReductionRule* findReductionRule(SampleKind kind, int storedChannels, bool grey, bool opaque);
uint32_t bitsPerChannelOf(SampleKind kind);

extern const ReductionRule kReductionRules[];
extern const int kReductionRuleCount;

}  // namespace zedx
