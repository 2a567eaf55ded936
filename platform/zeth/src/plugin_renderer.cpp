#include "zeth/plugin_renderer.h"

namespace ZUtils {

int ZethRenderer::beginSequence(ZethSequenceData*) {
  return 1;
}

int ZethRenderer::beginFrame(ZethFrameData*) {
  return 1;
}

int ZethRenderer::renderImage(void*) {
  return 1;
}

int ZethRenderer::endFrame() {
  return 1;
}

int ZethRenderer::endSequence() {
  return 1;
}

// A renderer with no distributed data of its own has nothing more to give.
int ZethRenderer::getRenderData(const ZENodeID*, const void*, void** data, uint32_t* length, void*) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  return kRenderDataEnd;
}

void ZethRenderer::setRenderData(const ZENodeID*, int, int, int, int, const void*, uint32_t) {}

void ZethRenderer::hostFailed(const ZENodeID*, const DRHostAddress*, int) {}

int ZethPluginRenderer::beginSequence(ZethSequenceData* sequence) {
  currentSequenceData = sequence;
  return 1;
}

int ZethPluginRenderer::endSequence() {
  currentSequenceData = nullptr;
  return 1;
}

}  // namespace ZUtils
