// prepareParams: defaults of parameters the builder may leave untouched.
#include "renderer/materials/node_callbacks.h"
#include "renderer/materials/node_params.h"
#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_node_param_value.h"

// These are written at creation, before buildMappedTexture overwrites the two bump values for a
// nonzero bump mode and addSubstituteNodes raises the planar flag.
void prepareUVWGenChannel(ShadingGraph*, ShadingNodeParamValue* values) {
  namespace P = NodeParam::UVWGenChannel;
  values[P::is_UVWGenPlanarWorld].setBool(false);
  values[P::bump_flags__].setInt(0);
  values[P::bump_sampling_offset__].setFloat(0);
}

// The wrapper is an identity until the wrapped type's own values are packed over these.
void prepareCommonTexture(ShadingGraph* graph, ShadingNodeParamValue* values) {
  namespace P = NodeParam::CommonTexture;
  values[P::compatibility_with].setInt(0);
  values[P::alpha_from_intensity].setInt(0);
  values[P::invert].setBool(false);
  // The four neutral operands are constants of the graph, so each wrapper appends four.
  // dropLastNode cuts them off again when the wrapper proves to be an identity.
  values[P::color_mult].link = graph->addAColorConstant(1, 1, 1, 1);
  values[P::color_offset].link = graph->addAColorConstant(0, 0, 0, 0);
  values[P::alpha_mult].link = graph->addFloatConstant(1);
  values[P::alpha_offset].link = graph->addFloatConstant(0);
}

void prepareMappedTexture(ShadingGraph*, ShadingNodeParamValue* values) {
  namespace P = NodeParam::MappedTexture;
  values[P::wrap].setBool(true);
  values[P::tile].setInt(0);
  // initMappedTexture builds a jitter table for placement type 2 alone, so this default gives an
  // empty one.
  values[P::placement_type].setInt(0);
  values[P::uv_noise_on].setBool(false);
}
