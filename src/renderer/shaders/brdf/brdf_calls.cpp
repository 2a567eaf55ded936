/*
 * Runs the sampling programs on records in per-thread tables. Both GGX programs rebuild their
 * frame from the record's normal and wo, so these must stay unchanged between sampling a direction
 * and evaluating it.
 */
#include "renderer/shaders/brdf/brdf_calls.h"

namespace zedx {
namespace {

// A program runs on the thread of the ray that calls it, so the tables are per thread.
thread_local GGXCall tGGXCalls[kBRDFCallRecords];
thread_local SampleBRDFCall tSampleCalls[kBRDFCallRecords];

Lobe ggxLobe(float alpha) {
  Lobe lobe;
  lobe.type = kGTR;
  lobe.gamma = 2.0f;
  lobe.alpha = alpha;
  return lobe;
}

}  // namespace

GGXCall& ggxCallRecord(uint32_t index) {
  // Index 65 shares the record of index 1, so calls in progress together need indices that differ
  // modulo 64.
  return tGGXCalls[index % kBRDFCallRecords];
}

SampleBRDFCall& sampleBRDFCallRecord(uint32_t index) {
  return tSampleCalls[index % kBRDFCallRecords];
}

void runGGXDirCall(uint32_t index) {
  GGXCall& c = ggxCallRecord(index);
  const ShadingFrame frame = facingFrame(c.normal, c.wo);
  swd::float3 local;
  c.valid = sampleLobe(ggxLobe(c.alpha), frame.toLocal(c.wo), c.u, local);
  // Without a valid direction wi becomes the frame's normal, so no direction from an earlier call
  // remains.
  c.wi = c.valid ? frame.toWorld(local) : frame.n;
}

void runGGXBRDFCall(uint32_t index) {
  GGXCall& c = ggxCallRecord(index);
  const ShadingFrame frame = facingFrame(c.normal, c.wo);
  c.value = evalLobe(ggxLobe(c.alpha), frame.toLocal(c.wo), frame.toLocal(c.wi));
}

void runSampleBRDFCall(uint32_t index) {
  SampleBRDFCall& c = sampleBRDFCallRecord(index);
  if (!c.brdf) {
    // Clears the answer of an earlier call in this record.
    c.sample = BRDFSample{};
    return;
  }
  c.sample = sampleBRDF(*c.brdf, facingFrame(c.normal, c.wo), c.wo, c.u);
}

}  // namespace zedx
