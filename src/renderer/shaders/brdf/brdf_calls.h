#pragma once
// The BRDF sampling as separately callable programs. A callable's parameter (and the
// sampling miss's payload) is one word, so the caller leaves its inputs in a record of
// its own thread's table, passes the record's index, and reads the answers back from
// the same record once the call returns.
#include <swd/hlsl.h>

#include <cstdint>

#include "renderer/shaders/brdf/layered_brdf.h"
#include "renderer/shaders/brdf/microfacet.h"
#include "renderer/shaders/brdf/shading_frame.h"

namespace zedx {

// One GGX lobe (the GTR lobe at gamma 2) in a world-space frame about `normal`.
struct GGXCall {
  swd::float3 normal{0, 0, 1};
  swd::float3 wo{0, 0, 1};
  float alpha = 0.5f;
  swd::float2 u{0.5f, 0.5f};  // callableGGXDir's two uniform numbers
  swd::float3 wi{0, 0, 1};    // out of callableGGXDir, into callableGGXBRDF
  bool valid = false;         // callableGGXDir found a direction above the surface
  LobeValue value;            // out of callableGGXBRDF
};

// A whole layered BRDF sampled for wo about the shading normal.
struct SampleBRDFCall {
  const LayeredBRDF* brdf = nullptr;
  swd::float3 normal{0, 0, 1};
  swd::float3 wo{0, 0, 1};
  swd::float3 u{0.5f, 0.5f, 0.5f};
  BRDFSample sample;  // out; invalid without a BRDF
};

inline constexpr uint32_t kBRDFCallRecords = 64;  // one per path slot of a 64-wide group

// The calling thread's records; an index past the table wraps into it.
GGXCall& ggxCallRecord(uint32_t index);
SampleBRDFCall& sampleBRDFCallRecord(uint32_t index);

// The programs' bodies.
void runGGXDirCall(uint32_t index);
void runGGXBRDFCall(uint32_t index);
void runSampleBRDFCall(uint32_t index);

}  // namespace zedx
