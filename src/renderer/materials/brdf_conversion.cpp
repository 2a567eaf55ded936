// BRDF plug-ins reduced to the one layered model the shaders evaluate: diffuse,
// emission, one reflection layer, refraction with fog, bump and opacity. Every input
// is written twice, folded into its texture record and as an output of the BRDF's
// shading graph.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/log.h"
#include "plugin/parameter_readers.h"
#include "renderer/materials/material_manager.h"
#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/materials/shading_node_instance.h"
#include "zeth/zeth_plugin.h"

using ZUtils::ZethPlugin;

namespace {

const char* typeOf(ZethPlugin* plugin) {
  const char* t = plugin ? getPluginTypeName(plugin) : nullptr;
  return t ? t : "";
}

const char* nameOf(ZethPlugin* plugin) {
  const char* n = plugin ? plugin->getInstanceName() : nullptr;
  return n ? n : "";
}

bool sets(ZethPlugin* plugin, const char* name) {
  return plugin && name && zedx::findParameter(plugin, name) != nullptr;
}

bool connected(ZethPlugin* plugin, const char* name) {
  return name && zedx::getPluginParam(plugin, name) != nullptr;
}

bool answers(PluginBase* object, InterfaceID id) {
  return object && object->newInterface(id) != nullptr;
}

const ZUtils::ZethParameterDef* definition(ZethPlugin* plugin, const char* name) {
  const ZUtils::ZethParameterListDesc* desc =
      plugin && plugin->pluginDesc ? plugin->pluginDesc->paramListDesc : nullptr;
  return desc && name ? zedx::findParamDef(desc, name) : nullptr;
}

bool declaredFloat(ZethPlugin* plugin, const char* name) {
  const ZUtils::ZethParameterDef* def = definition(plugin, name);
  return def && (def->type == ZUtils::paramFloat || def->type == ZUtils::paramTextureFloat);
}

swd::float3 colour(ZethPlugin* plugin, const char* name) {
  ZUtils::Color c = zedx::getColorParam(plugin, name);
  return {c.r, c.g, c.b};
}

swd::float3 scaled(swd::float3 c, float k) {
  return {c.x * k, c.y * k, c.z * k};
}

bool isType(ZethPlugin* plugin, const char* name) {
  return std::strcmp(typeOf(plugin), name) == 0;
}

}  // namespace

enum BRDFChannel : int32_t {
  kDiffuse,
  kEmissive,
  kReflection,
  kGlossiness,
  kMetalness,
  kFresnelIOR,
  kRefraction,
  kRefractionGlossiness,
  kRefractionIOR,
  kChannelCount
};

// Converts one BRDF plug-in into one record. The constructor claims the slot and ties each channel
// to its texture record and its graph output, the convert calls then fill both sides, and
// finishGraph() has to come last because it turns the collected nodes into output slots. index_
// refers to the caller's variable, which therefore has to outlive the builder.
class BRDFBuilder {
 public:
  BRDFBuilder(MaterialManager& manager, const PluginLoadContext& context, int32_t& index, ZethPlugin* plugin)
      : m_(manager), index_(index), plugin_(plugin) {
    graphContext_.resolver = context.resolver;
    graphContext_.bumpMode = 0;
    m_.allocateBRDF(index_);
    r_ = &m_.brdfs_[index_];
    side_ = m_.brdfSides_[index_];
    HLSLShadingGraphData& g = r_->graphData;
    HLSLBRDFReflData& l = r_->refl1;
    channels_[kDiffuse] = {&g.diffuseColor, nullptr, &r_->diffuseColor, &r_->diffuseAmount};
    channels_[kEmissive] = {&g.emissiveColor, nullptr, &r_->emissiveColor, &r_->emissiveAmount};
    channels_[kReflection] = {&g.reflColor, nullptr, &l.color, &l.amount};
    channels_[kGlossiness] = {&g.reflGlossiness, nullptr, &l.glossiness, nullptr};
    channels_[kMetalness] = {&g.metalness, nullptr, &l.metalness, nullptr};
    channels_[kFresnelIOR] = {&g.reflFresnelIOR, nullptr, &l.fresnelIOR, nullptr};
    channels_[kRefraction] = {&g.refractionColor, nullptr, &r_->refractionColor, nullptr};
    channels_[kRefractionGlossiness] = {&g.refractionGlossiness, nullptr, &r_->refractionGlossiness, nullptr};
    channels_[kRefractionIOR] = {&g.refractIOR, nullptr, &r_->refractIOR, nullptr};
  }

  HLSLBRDFData& record() { return *r_; }
  HLSLBRDFReflData& layer() { return r_->refl1; }
  TextureTarget target() const { return {index_, graphContext_.resolver}; }

  void fold(HLSLTextureData& record, const TextureInputNames& names, FilterOutput* filter = nullptr) {
    m_.convertTextureInput(target(), record, plugin_, names, filter);
  }

  // Fills the folded record first, then the graph side in one of two ways. A texture, base and
  // multiplier triple is blended, as numbers when the texture is unlinked and by combine nodes
  // when it is linked. A single name, with or without an amount, goes through addColorInput()
  // unless the fold has already read the value. A null node means that the constant in the
  // output's colour counts.
  void convertChannel(BRDFChannel c, TextureInputNames names, const char* amount = nullptr) {
    Channel& ch = channels_[c];
    bool linked = m_.foldTextureInput(target(), *ch.texture, plugin_, names, nullptr);
    if (ch.amount && amount) fold(*ch.amount, {amount, nullptr, nullptr});
    if (names.base && names.multiplier) {
      const char* t = names.texture;
      if (!connected(plugin_, t)) {
        bool scalar = (ch.texture->flagsAndColorspace & kTexScalar) != 0;
        float value[4], base[3];
        if (scalar) {
          float v = zedx::getFloatParam(plugin_, t);
          float b = zedx::getFloatParam(plugin_, names.base);
          value[0] = value[1] = value[2] = v;
          value[3] = 1;
          base[0] = base[1] = base[2] = b;
        } else {
          ZUtils::AColor v = zedx::getAColorParam(plugin_, t);
          ZUtils::Color b = zedx::getColorParam(plugin_, names.base);
          value[0] = v.r, value[1] = v.g, value[2] = v.b, value[3] = v.a;
          base[0] = b.r, base[1] = b.g, base[2] = b.b;
        }
        float k = zedx::getFloatParam(plugin_, names.multiplier);
        float out[3] = {base[0], base[1], base[2]};
        // An unset texture or a multiplier under 1e-12 leaves the base as it is. Otherwise alpha
        // decides how much of the base gives way: with base 0.2, value 0.8 and k 0.5, alpha 1
        // gives 0.2 * 0.5 + 0.4 = 0.5, while alpha 0 simply adds and gives 0.2 + 0.4 = 0.6.
        if (sets(plugin_, t) && k >= 1e-12f) {
          float alpha = std::clamp(value[3], 0.0f, 1.0f);
          for (int i = 0; i < 3; ++i) out[i] = base[i] * (1 - alpha * k) + std::max(value[i], 0.0f) * k;
        }
        ch.output->color = {out[0], out[1], out[2]};
        ch.node = nullptr;
      } else {
        bool scalar = (ch.texture->flagsAndColorspace & kTexScalar) != 0;
        ch.node = graph()->addCombineNodes(plugin_, t, names.base, names.multiplier, scalar, graphContext_);
      }
      return;
    }
    // An unlinked input without an amount: the fold has read the value already.
    if (!linked && !amount) {
      bool scalar = (ch.texture->flagsAndColorspace & kTexScalar) != 0;
      // The folded value is reused only if the parameter's declared type agrees with the record's
      // scalar flag; otherwise addColorInput() reads it again by its declared type.
      if (declaredFloat(plugin_, names.texture) == scalar) {
        ch.output->color = scalar ? swd::float3(ch.texture->color.x, 0, 0) : ch.texture->color;
        ch.node = nullptr;
        return;
      }
    }
    ch.node = addColorInput(ch.output, names.texture, amount);
  }

  // Answers the node for a linked input. Without a link, or when the graph yields no node, it
  // writes the constant into the output and answers null. A float goes into x alone, and an amount
  // scales the constant, so 0.4 with amount 0.5 is stored as 0.2.
  ShadingNodeInstance* addColorInput(HLSLShadingGraphDst* output, const char* name, const char* amount) {
    if (connected(plugin_, name) || connected(plugin_, amount)) {
      ShadingNodeInstance* node = graph()->addScaledTexture(plugin_, name, amount, graphContext_, 0);
      if (node) return node;
    }
    swd::float3 c = declaredFloat(plugin_, name) ? swd::float3(zedx::getFloatParam(plugin_, name), 0, 0)
                                                 : colour(plugin_, name);
    if (amount) c = scaled(c, zedx::getFloatParam(plugin_, amount));
    output->color = c;
    return nullptr;
  }

  void setNode(BRDFChannel c, ShadingNodeInstance* node) { channels_[c].node = node; }
  HLSLShadingGraphDst* output(BRDFChannel c) { return channels_[c].output; }
  HLSLTextureData* textureRecord(BRDFChannel c) { return channels_[c].texture; }
  HLSLTextureData* amountRecord(BRDFChannel c) { return channels_[c].amount; }

  // Does nothing if no input ever asked for a graph. A graph that has a cycle, does not fit or has
  // no nodes is deleted and side_->graph cleared, so that no dead pointer remains; the output
  // slots are then left alone. In a kept graph each channel gets its node's slot, or -1 when it
  // has no node.
  void finishGraph() {
    ShadingGraph* g = side_->graph;
    if (!g) return;
    g->finalize(nameOf(plugin_));
    if (g->hasCycle() || g->doesNotFit() || g->nodeCount() == 0) {
      m_.graphs_->deleteGraph(g);
      side_->graph = nullptr;
      return;
    }
    for (Channel& ch : channels_) ch.output->outputSlot = ch.node ? ch.node->slot : -1;
  }

  // The main graph, made the first time an input is linked to a plug-in.
  ShadingGraph* graph() {
    if (!side_->graph) side_->graph = m_.graphs_->createGraph();
    return side_->graph;
  }
  bool anyConnected(std::initializer_list<const char*> names) const {
    for (const char* n : names)
      if (connected(plugin_, n)) return true;
    return false;
  }
  ZethPlugin* plugin() const { return plugin_; }
  const GraphBuildContext& graphContext() const { return graphContext_; }

  void convertZethMtl(const PluginLoadContext& context, PluginVisitSet& visited,
                      const char* materialName);

  // The diffuse is color times overall_color. When either is linked, the texture record takes the
  // color input alone and the product is left to the graph; otherwise both sides get the
  // multiplied constant.
  void convertScatterVolumeDiffuse() {
    if (anyConnected({"overall_color", "color"})) {
      fold(r_->diffuseColor, {"color"});
      setNode(kDiffuse, graph()->addOverallColorProduct(plugin_, graphContext_));
      return;
    }
    swd::float3 a = colour(plugin_, "color"), b = colour(plugin_, "overall_color");
    swd::float3 c{a.x * b.x, a.y * b.y, a.z * b.z};
    r_->diffuseColor.color = c;
    output(kDiffuse)->color = c;
  }

  // The diffuse is the mean of four colours, each scaled by its own amount: terms of 0.8, 0.4, 0.4
  // and 0 add up to 1.6 and give 0.4. When one of the eight inputs is linked, the texture record
  // makes do with the shallow pair, and the graph supplies the diffuse node.
  void convertSkinDiffuse() {
    if (anyConnected({"diffuse_color", "diffuse_amount", "shallow_color", "shallow_amount", "medium_color",
                      "medium_amount", "deep_color", "deep_amount"})) {
      fold(r_->diffuseColor, {"shallow_color"});
      fold(r_->diffuseAmount, {"shallow_amount"});
      setNode(kDiffuse, graph()->addSSSColorNodes(plugin_, graphContext_));
      return;
    }
    auto term = [&](const char* c, const char* a) { return scaled(colour(plugin_, c), zedx::getFloatParam(plugin_, a)); };
    swd::float3 d = term("diffuse_color", "diffuse_amount"), s = term("shallow_color", "shallow_amount"),
                m = term("medium_color", "medium_amount"), p = term("deep_color", "deep_amount");
    swd::float3 sum = scaled({d.x + s.x + m.x + p.x, d.y + s.y + m.y + p.y, d.z + s.z + m.z + p.z}, 0.25f);
    r_->diffuseColor.color = sum;
    output(kDiffuse)->color = sum;
  }

  // Blends sub_surface_color towards diffuse_color by diffuse_amount, then multiplies by
  // overall_color: 0.8 and 0.4 at amount 0.25 with overall 0.5 give (0.6 + 0.1) * 0.5 = 0.35. With
  // a link, the texture record takes sub_surface_color alone.
  void convertSSS2ComplexDiffuse() {
    if (anyConnected({"overall_color", "diffuse_color", "diffuse_amount", "sub_surface_color"})) {
      fold(r_->diffuseColor, {"sub_surface_color"});
      swd::float3 overall = colour(plugin_, "overall_color");
      float off = std::fabs(overall.x - 1) + std::fabs(overall.y - 1) + std::fabs(overall.z - 1);
      // With a white overall colour and an amount of 0, neither of them linked, the blend reduces
      // to sub_surface_color, so that input is wired directly. A linked diffuse_color does not
      // matter here, as its weight is 0.
      if (!connected(plugin_, "overall_color") && off < 1e-6f && !connected(plugin_, "diffuse_amount") &&
          std::fabs(zedx::getFloatParam(plugin_, "diffuse_amount")) < 1e-6f)
        setNode(kDiffuse, addColorInput(output(kDiffuse), "sub_surface_color", nullptr));
      else
        setNode(kDiffuse, graph()->addSSSBlendNodes(plugin_, graphContext_));
      return;
    }
    float a = zedx::getFloatParam(plugin_, "diffuse_amount");
    swd::float3 s = colour(plugin_, "sub_surface_color"), d = colour(plugin_, "diffuse_color"),
                o = colour(plugin_, "overall_color");
    swd::float3 c{(s.x * (1 - a) + d.x * a) * o.x, (s.y * (1 - a) + d.y * a) * o.y, (s.z * (1 - a) + d.z * a) * o.z};
    r_->diffuseColor.color = c;
    output(kDiffuse)->color = c;
  }

 private:
  struct Channel {
    HLSLShadingGraphDst* output;
    ShadingNodeInstance* node;
    HLSLTextureData* texture;
    HLSLTextureData* amount;
  };

  MaterialManager& m_;
  GraphBuildContext graphContext_;
  int32_t& index_;
  HLSLBRDFData* r_;
  MaterialSideRecord* side_;
  ZethPlugin* plugin_;
  Channel channels_[kChannelCount];
};

void BRDFBuilder::convertZethMtl(const PluginLoadContext& context, PluginVisitSet& visited,
                                 const char* materialName) {
  BRDFBuilder& b = *this;
  ZethPlugin* p = b.plugin();
  HLSLBRDFData& r = b.record();
  HLSLBRDFReflData& l = b.layer();
  r.emissionAffectsGI = zedx::getIntParam(p, "self_illumination_gi") != 0;
  l.enabled = 1;
  l.fresnelType = zedx::getIntParam(p, "fresnel") != 0 ? 2 : 0;
  l.brdfType = zedx::getIntParam(p, "brdf_type");
  l.lockIOR = zedx::getIntParam(p, "fresnel_ior_lock") != 0;
  l.gtrGamma = zedx::getFloatParam(p, "gtr_gamma");
  l.glossinessIsRoughness = zedx::getIntParam(p, "option_use_roughness") != 0;

  b.convertChannel(kDiffuse, {"diffuse"});
  b.convertChannel(kEmissive, {"self_illumination"});
  b.convertChannel(kReflection, {"reflect"});
  b.convertChannel(kGlossiness, {"reflect_glossiness"});
  b.convertChannel(kMetalness, {"metalness"});
  if (l.lockIOR == 0) b.convertChannel(kFresnelIOR, {"fresnel_ior"});
  b.convertChannel(kRefractionIOR, {"refract_ior"});

  swd::float3 refract = colour(p, "refract");
  bool fog = false;
  // A linked refract counts whatever its value; an unlinked one needs a mean above 1e-6. This
  // first test only decides whether the input is converted.
  if (connected(p, "refract") || (refract.x + refract.y + refract.z) / 3.0f > 1e-6f) {
    r.hasRefr = 1;
    b.convertChannel(kRefraction, {"refract"});
    const HLSLTextureData& t = r.refractionColor;
    float largest = std::max({t.resultMult * t.color.x, t.resultMult * t.color.y, t.resultMult * t.color.z});
    // The folded result has the last word. Without a texture, refraction goes off again when its
    // largest channel is under 0.1: a grey of 0.05 is dropped, while (0.3, 0, 0) stays. Fog is
    // then skipped as well.
    if (t.textureID == -1 && largest < 0.1f) {
      r.hasRefr = 0;
    } else {
      if (zedx::getIntParam(p, "refract_affect_shadows") != 0) r.hasRefr = 2;
      fog = true;
    }
  } else {
    r.hasRefr = 0;
  }

  if (fog && r.hasRefr != 0) {
    swd::float3 c = colour(p, "fog_color");
    if (sets(p, "fog_color_tex")) {
      HLSLTextureData folded = MaterialManager::defaultTextureData(false);
      b.fold(folded, {"fog_color_tex"});
      c = folded.color;
    }
    c = {std::clamp(c.x, 0.0f, 1.0f), std::clamp(c.y, 0.0f, 1.0f), std::clamp(c.z, 0.0f, 1.0f)};
    // White means no fog. The clamp comes first so that (2, 1, 1) also counts as white, and in
    // that case none of the fog fields are written here.
    if (c.x != 1 || c.y != 1 || c.z != 1) {
      r.hasFog = 1;
      r.fogColor = c;
      r.fogMult = zedx::getFloatParam(p, "fog_mult");
      if (zedx::getIntParam(p, "fog_unit_scale_on") != 0) r.fogMult *= m_.metersScale * 100;
      float f = zedx::getFloatParam(p, "fog_bias");
      // Maps the bias to a positive number, with both branches meeting at 1: a bias of 1 gives
      // 0.5, 0 gives 1 and -1 gives 2.
      r.fogBias = f > 0 ? 1 / (1 + f) : 1 - f;
    }
  }

  if (zedx::getIntParam(p, "opacity_source") == 1) {
    r.opacity.flagsAndColorspace &= ~kTexScalar;
    b.fold(r.opacity, {"opacity_color"});
  } else {
    r.opacity.flagsAndColorspace |= kTexScalar;
    b.fold(r.opacity, {"opacity"});
  }
  m_.convertBumpChain(index_, p, 2, context, visited, materialName);
  r_ = &m_.brdfs_[index_];
  b.finishGraph();
}

namespace {

// The layer fields of the glossy types: the reflection from the colour triple and,
// but for a mirror, the glossiness triple.
void convertGlossy(BRDFBuilder& b, int32_t brdfType, bool glossiness) {
  HLSLBRDFReflData& l = b.layer();
  l.enabled = 1;
  l.brdfType = brdfType;
  l.fresnelType = 0;
  b.convertChannel(kReflection, {"color_tex", "color", "color_tex_mult"});
  if (glossiness)
    b.convertChannel(kGlossiness,
                     {"reflectionGlossiness_tex", "reflectionGlossiness", "reflectionGlossiness_tex_mult"});
}

}  // namespace

// The visited set lives for one conversion, and the starting plug-in's name is passed along so
// that log lines name the BRDF asked for and not just some inner plug-in.
void MaterialManager::convertBRDF(int32_t& index, ZethPlugin* brdf, const PluginLoadContext& context) {
  zedx::ParamIndexCache::Scope lookups(&paramIndices_);
  PluginVisitSet visited;
  convertBRDFChain(index, brdf, context, visited, nameOf(brdf));
  setBRDFSideFlags(index);
}

// Follows p through the wrappers until it reaches a type with a record of its own, converts that
// and returns. BRDFBump, BRDFLayered and MtlSingleBRDF move p on, and each step first enters p in
// visited, so wrappers that lead back to each other end in a log line instead of an endless loop.
// A wrapper with nothing linked makes p null and ends the walk quietly.
void MaterialManager::convertBRDFChain(int32_t& index, ZethPlugin* start, const PluginLoadContext& context,
                                       PluginVisitSet& visited, const char* materialName) {
  ZethPlugin* p = start;
  while (p) {
    if (!visited.insert(p)) {
      logCycle(p, materialName);
      return;
    }
    const char* type = typeOf(p);
    auto is = [&](const char* name) { return std::strcmp(type, name) == 0; };
    if (is("BRDFBump")) {
      // Only the resolver is handed on; the other fields keep their defaults. The bump is
      // converted under the same index that the base BRDF then uses.
      PluginLoadContext resolverOnly;
      resolverOnly.resolver = context.resolver;
      convertBumpChain(index, p, 0, resolverOnly, visited, materialName);
      p = zedx::getPluginParam(p, "base_brdf");
      continue;
    }
    if (is("BRDFLayered")) {
      ZE::Table<ZethPlugin*> layers;
      zedx::appendPluginListParam(layers, zedx::findParameter(p, "brdfs"));
      // The last entry stands for the whole stack: of three layers the third is converted, and an
      // empty list ends the walk.
      p = layers.count() > 0 ? layers[layers.count() - 1] : nullptr;
      continue;
    }
    if (is("MtlSingleBRDF")) {
      p = zedx::getPluginParam(p, "brdf");
      continue;
    }
    if (is("BRDFAlSurface")) {
      BRDFBuilder b(*this, context, index, p);
      HLSLBRDFReflData& l = b.layer();
      l.enabled = 1;
      l.brdfType = zedx::getIntParam(p, "reflect1_distribution") != 0 ? 4 : 3;
      l.fresnelType = 2;
      l.gtrGamma = 2;
      l.glossinessIsRoughness = 1;
      l.lockIOR = 1;
      b.convertChannel(kDiffuse, {"diffuse"}, "diffuse_strength");
      b.convertChannel(kReflection, {"reflect1"}, "reflect1_strength");
      b.convertChannel(kGlossiness, {"reflect1_roughness"});
      b.convertChannel(kRefractionIOR, {"reflect1_ior"});
      b.finishGraph();
    } else if (is("BRDFBlinn") || is("BRDFCookTorrance") || is("BRDFMirror")) {
      BRDFBuilder b(*this, context, index, p);
      convertGlossy(b, 1, !is("BRDFMirror"));
      b.finishGraph();
    } else if (is("BRDFGGX")) {
      BRDFBuilder b(*this, context, index, p);
      b.layer().gtrGamma = zedx::getFloatParam(p, "gtr_gamma");
      convertGlossy(b, 4, true);
      b.finishGraph();
    } else if (is("BRDFPhong")) {
      BRDFBuilder b(*this, context, index, p);
      convertGlossy(b, 0, true);
      b.finishGraph();
    } else if (is("BRDFWard")) {
      BRDFBuilder b(*this, context, index, p);
      convertGlossy(b, 2, true);
      b.finishGraph();
    } else if (is("BRDFCarPaint")) {
      BRDFBuilder b(*this, context, index, p);
      HLSLBRDFReflData& l = b.layer();
      l.enabled = 1;
      l.brdfType = 2;
      l.fresnelType = 0;
      b.convertChannel(kDiffuse, {"base_color"});
      b.convertChannel(kReflection, {"base_color"}, "base_reflection");
      b.convertChannel(kGlossiness, {"base_glossiness"});
      b.finishGraph();
    } else if (is("BRDFDiffuse") || is("BRDFDiffuse_forSSS") || is("BRDFSSS")) {
      BRDFBuilder b(*this, context, index, p);
      b.convertChannel(kDiffuse, {"color_tex", "color", "color_tex_mult"});
      b.finishGraph();
    } else if (is("BRDFGlass") || is("BRDFGlassGlossy")) {
      BRDFBuilder b(*this, context, index, p);
      b.convertChannel(kRefraction, {"color_tex", "color", "color_tex_mult"});
      // A linked ior_tex wins over the plain ior. Refraction is on here whatever the colour,
      // without the darkness test of convertZethMtl(); a hasRefr of 2 again means that shadows are
      // affected.
      b.convertChannel(kRefractionIOR, {connected(p, "ior_tex") ? "ior_tex" : "ior"});
      b.record().hasRefr = zedx::getIntParam(p, "affect_shadows") != 0 ? 2 : 1;
      b.finishGraph();
    } else if (is("BRDFLight")) {
      BRDFBuilder b(*this, context, index, p);
      b.convertChannel(kEmissive, {"color"}, "colorMultiplier");
      b.record().emissionAffectsGI = zedx::getIntParam(p, "affect_gi") != 0;
      b.finishGraph();
    } else if (is("BRDFScatterVolume")) {
      BRDFBuilder b(*this, context, index, p);
      b.convertScatterVolumeDiffuse();
      b.finishGraph();
    } else if (is("BRDFSkinComplex")) {
      BRDFBuilder b(*this, context, index, p);
      HLSLBRDFReflData& l = b.layer();
      l.enabled = 1;
      l.brdfType = 0;
      l.fresnelType = 2;
      l.lockIOR = 1;
      b.convertSkinDiffuse();
      b.convertChannel(kReflection, {"primary_reflecton_color"}, "primary_reflection_amount");
      b.convertChannel(kGlossiness, {"primary_reflection_glossiness"});
      b.convertChannel(kRefractionIOR, {"primary_reflection_fresnel_ior"});
      b.finishGraph();
    } else if (is("BRDFSSS2")) {
      BRDFBuilder b(*this, context, index, p);
      b.convertChannel(kDiffuse, {"diffuse_reflectance"});
      b.finishGraph();
    } else if (is("BRDFSSS2Complex")) {
      BRDFBuilder b(*this, context, index, p);
      HLSLBRDFReflData& l = b.layer();
      l.enabled = 1;
      l.brdfType = 0;
      l.fresnelType = 2;
      l.lockIOR = 1;
      b.convertSSS2ComplexDiffuse();
      b.convertChannel(kReflection, {"specular_color"}, "specular_amount");
      b.convertChannel(kGlossiness, {"specular_glossiness"});
      b.convertChannel(kRefractionIOR, {"ior"});
      b.finishGraph();
    } else if (is("BRDFStochasticFlakes")) {
      BRDFBuilder b(*this, context, index, p);
      HLSLBRDFReflData& l = b.layer();
      l.enabled = 1;
      l.brdfType = 4;
      l.fresnelType = 0;
      b.convertChannel(kReflection, {"reflect_filter"});
      b.convertChannel(kGlossiness, {"hilight_glossiness"});
      b.finishGraph();
    } else if (is("BRDFZethMtl") || is("BRDFToonMtl")) {
      BRDFBuilder b(*this, context, index, p);
      b.convertZethMtl(context, visited, materialName);
    } else if (is("BSDFPointParticle")) {
      BRDFBuilder b(*this, context, index, p);
      b.convertChannel(kDiffuse, {"diffuse_color"});
      b.finishGraph();
    } else {
      // Nothing is allocated for such a type, so index stays as it came, which after a BRDFBump
      // may be a record holding the bump alone.
      logMessage("Unsupported or unexpected plug-in type %s (plug-in %s), while loading BRDF %s.", type, nameOf(p),
                 materialName);
    }
    return;
  }
}

void MaterialManager::convertBump(int32_t& index, ZethPlugin* plugin, int32_t kind, const PluginLoadContext& context) {
  zedx::ParamIndexCache::Scope lookups(&paramIndices_);
  PluginVisitSet visited;
  convertBumpChain(index, plugin, kind, context, visited, nameOf(plugin));
}

// Converts one bump input. In the calls made here kind is 0 for BRDFBump, 1 for a TexNormalBump
// reached through another plug-in and 2 for BRDFZethMtl and BRDFToonMtl. The parameter is picked
// first, then the mode decides: 6 hands over to a linked TexNormalBump, 0 and 5 are converted, and
// others return without touching the record. The input ends up twice, as r.bump with bumpMult and
// as a graph with three outputs.
void MaterialManager::convertBumpChain(int32_t& index, ZethPlugin* plugin, int32_t kind,
                                       const PluginLoadContext& context, PluginVisitSet& visited,
                                       const char* materialName) {
  const char* param = nullptr;
  int32_t code = 0;
  bool scalar = false;
  if (kind == 0 && connected(plugin, "bump_tex")) {
    ZethPlugin* tex = zedx::getPluginParam(plugin, "bump_tex");
    // The colour interface is asked first, so a texture that answers both counts as colour. One
    // that answers neither leaves param null, and bump_tex_color and bump_tex_float are then not
    // tried.
    if (answers(tex, EXT_COLOR_TEXTURE)) {
      param = "bump_tex";
      code = 11;
    } else if (answers(tex, EXT_FLOAT_TEXTURE)) {
      param = "bump_tex";
      code = 9;
      scalar = true;
    }
  } else if (kind == 0 || kind == 1) {
    if (connected(plugin, "bump_tex_color")) {
      param = "bump_tex_color";
    } else if (connected(plugin, "bump_tex_float")) {
      param = "bump_tex_float";
      scalar = true;
    }
  } else if (kind == 2 && connected(plugin, "bump_map")) {
    param = "bump_map";
  }
  int32_t mode = zedx::getIntParam(plugin, kind == 2 ? "bump_type" : "map_type");
  if (mode == 6) {
    ZethPlugin* linked = param ? zedx::getPluginParam(plugin, param) : nullptr;
    if (linked && isType(linked, "TexNormalBump")) {
      // Links can form a ring, and the recursion would not end without this check. The linked
      // plug-in is read with kind 1, so its own parameters, map_type and multiplier replace those
      // of this one.
      if (!visited.insert(linked)) {
        logCycle(linked, materialName);
        return;
      }
      convertBumpChain(index, linked, 1, context, visited, materialName);
    }
    return;
  }
  if (!param || (mode != 0 && mode != 5)) return;

  allocateBRDF(index);
  HLSLBRDFData& r = brdfs_[index];
  MaterialSideRecord* side = brdfSides_[index];
  r.bumpTexIsScalar = scalar ? 1 : 0;
  r.bump = defaultTextureData(true);
  FilterOutput filter;
  TextureTarget target{index, context.resolver};
  convertTextureInput(target, r.bump, plugin, {param}, &filter);
  r.bumpMult = kind == 2 ? 1.0f : zedx::getFloatParam(plugin, "bump_tex_mult");
  const char* amount = kind == 2 ? "bump_amount" : "bump_tex_mult_tex";
  if (sets(plugin, amount)) {
    HLSLTextureData a = defaultTextureData(true);
    convertTextureInput(target, a, plugin, {amount}, nullptr);
    r.bumpMult *= a.color.x;
  }
  // Amounts count in hundredths: a bump_amount of 30 becomes 0.3 before the blur is applied.
  r.bumpMult *= 0.01f;
  float blur = filter.blur;
  // More blur weakens the bump and less strengthens it, with both branches meeting at a factor of
  // 1 for blur 1. A blur of 4 gives 1/4, or 1/2 with filter type -1, which takes the square root;
  // a blur of 0.5 gives 0.5 * 1.5 + 0.5 = 1.25. The floor of 0.01 caps the factor at 1.495.
  if (blur >= 1) {
    if (filter.type == -1) blur = std::sqrt(blur);
    r.bumpMult /= blur;
  } else {
    float m = std::max(blur, 0.01f);
    r.bumpMult *= (1 - m) * 1.5f + m;
  }

  graphs_->deleteGraph(side->bumpGraph);
  side->bumpGraph = graphs_->createGraph();
  ShadingGraph* g = side->bumpGraph;
  ShadingNodeInstance* nodes[3];
  bool all = true;
  // The same input is built three times in one graph, once per bumpMode, to feed the slots 0, U
  // and V. No amount is passed, because bumpMult already holds it.
  for (int32_t m = 0; m < 3; ++m) {
    GraphBuildContext gc;
    gc.resolver = context.resolver;
    gc.bumpMode = m;
    nodes[m] = g->addScaledTexture(plugin, param, nullptr, gc, code);
    all = all && nodes[m];
  }
  bool keep = false;
  if (all) {
    g->finalize(nameOf(plugin));
    if (!g->hasCycle() && !g->doesNotFit() && g->nodeCount() > 0) {
      r.bumpOutSlot0 = nodes[0]->slot;
      r.bumpOutSlotU = nodes[1]->slot;
      r.bumpOutSlotV = nodes[2]->slot;
      keep = r.bumpOutSlot0 != -1 && r.bumpOutSlotU != -1 && r.bumpOutSlotV != -1;
    }
  }
  // The graph stays only if all three nodes were made, it passed the checks after finalize() and
  // each node has a slot. Otherwise it is deleted and the pointer cleared, while the folded r.bump
  // and bumpMult remain.
  if (!keep) {
    graphs_->deleteGraph(g);
    side->bumpGraph = nullptr;
  }
}

// Makes an emission record for a light's rect_tex, reused when the same texture and asset number
// come again. Without a linked texture, index answers kUnassigned. Ids are stored complemented, so
// record 5 is kept as -6, and ~(-6) gives 5 back on a later hit.
void MaterialManager::createLightMaterial(int32_t& index, ZethPlugin* light, const PluginLoadContext& context) {
  zedx::ParamIndexCache::Scope lookups(&paramIndices_);
  index = kUnassigned;
  ZethPlugin* texture = zedx::getPluginParam(light, "rect_tex");
  if (!texture) return;
  MaterialKey key = acquireKey(texture, context.assetNumber);
  int32_t id;
  if (findId(key, &id)) {
    // The key was acquired just for the lookup, so a hit releases it; on a miss it goes to
    // storeKey() below instead.
    releaseKey(key);
    index = id == kUnassigned ? kUnassigned : ~id;
    return;
  }
  dirty = 1;
  {
    BRDFBuilder b(*this, context, index, light);
    b.convertChannel(kEmissive, {"rect_tex"});
    // The diffuse output is borrowed for the node of addRectTexAlphaNodes(), since no diffuse
    // input is converted for a light.
    b.setNode(kDiffuse, b.graph()->addRectTexAlphaNodes(light, b.graphContext()));
    b.finishGraph();
  }
  setBRDFSideFlags(index);
  storeKey(key, ~index);
}
