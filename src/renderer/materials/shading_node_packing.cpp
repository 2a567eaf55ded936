// Parameter packing: node values filled from a plug-in instance's parameters,
// texture parameters turned into links, sub-graphs or inline constants, and the
// bitmap of TexBitmap nodes resolved into a texture slot.
#include <cmath>
#include <cstring>

#include "plugin/parameter_readers.h"
#include "zeth/zeth_plugin.h"
#include "renderer/materials/node_params.h"
#include "renderer/materials/shading_graph.h"
#include "renderer/materials/shading_graph_manager.h"
#include "renderer/materials/shading_node_instance.h"
#include "renderer/materials/shading_node_type.h"
#include "renderer/textures/texture_manager.h"
#include "zeth/zeth_plugin.h"

using ZUtils::ZethParameterDef;
using ZUtils::ZethPlugin;
using ZUtils::ZethPluginParameter;
namespace Z = ZUtils;

namespace {

// readPluginParameters compares the node type's id with this to decide whether the bitmap step
// runs.
constexpr int32_t kTexBitmapTypeId = 1;

// Null for a missing instance, a missing list or a negative index; packValue takes null as "not
// set" and turns to the definition's default.
ZethPluginParameter* parameterAt(ZethPlugin* instance, int32_t p) {
  return instance && instance->paramList && p >= 0 ? instance->paramList->getParam(p) : nullptr;
}

// A null object answers no, so callers can pass the target of an unlinked parameter without a
// check of their own.
bool answers(PluginBase* object, InterfaceID id) {
  return object && object->newInterface(id) != nullptr;
}

// Tells packValue whether a linked object can feed a parameter of this code. For vectors a UVW
// generator counts as well as a vector texture.
bool offersTextureOf(PluginBase* object, int32_t code) {
  switch (code) {
    case ShadingCode::TexFloat:
      return answers(object, EXT_FLOAT_TEXTURE);
    case ShadingCode::TexVector:
      return answers(object, EXT_VECTOR_TEXTURE) || answers(object, EXT_UVWGEN);
    case ShadingCode::TexAColor:
      return answers(object, EXT_COLOR_TEXTURE);
    default:
      return false;
  }
}

// Writes nine tightly packed floats, so v[1].y lands in s[4]. That fills a matrix block, or the
// first nine of a transform's twelve.
void storeMatrix(float* s, const Z::Matrix& m) {
  for (int c = 0; c < 3; ++c) {
    s[3 * c] = m.v[c].x;
    s[3 * c + 1] = m.v[c].y;
    s[3 * c + 2] = m.v[c].z;
  }
}

// The int of a bitmap-buffer style reading: the first integer when the parameter
// exists and holds any, else an integer-kind default, else 0.
int readIntOrDefault(ZethPlugin* instance, const char* name) {
  if (!instance) return 0;
  if (ZethPluginParameter* p = zedx::findParameter(instance, name))
    if (p->getCount(0) != 0) return p->getInt(0, 0);
  // The value list's own description comes first; the plug-in's is used when the list is missing
  // or has none.
  const Z::ZethParameterListDesc* desc = instance->paramList ? instance->paramList->getDesc() : nullptr;
  if (!desc && instance->pluginDesc) desc = instance->pluginDesc->paramListDesc;
  const ZethParameterDef* def = desc ? zedx::findParamDef(desc, name) : nullptr;
  // The integer field of the default is read for int and bool definitions alone; a default of
  // another kind counts as 0.
  if (def && def->hasDefault && (def->type == Z::paramInt || def->type == Z::paramBool))
    return def->defaultValue.i;
  return 0;
}

}  // namespace

void ShadingNodeInstance::selectOutput(const char* name, int32_t typeCode) {
  // Without outputs, outputId and resultSize keep their values, -1 on a new node.
  if (type->outputCount <= 0) return;
  auto take = [this](int32_t o) {
    outputId = type->outputTemplates[o].outputIndex;
    resultSize = type->outputTemplates[o].width;
  };
  take(0);
  for (int32_t o = 0; o < type->outputCount; ++o) {
    const ShadingNodeOutputTemplate& t = type->outputTemplates[o];
    // The name test and the type-code test exclude each other: a given name that matches nothing
    // is not tried again by type code, and output 0 stays.
    bool match = name && name[0] ? std::strcmp(t.name, name) == 0 : t.name[0] == 0 && t.typeCode == typeCode;
    if (match) return take(o);
  }
}

// Changes the link alone; isSet and the stored value stay as they were.
bool ShadingNodeInstance::linkParam(const char* name, int32_t link) {
  int32_t i = findParam(name);
  if (i < 0) return false;
  params[i].link = link;
  return true;
}

// Looks up the value and the definition for a single parameter. The loops over a whole node fetch
// the two lists once and call packValue directly.
void ShadingNodeInstance::packParameter(int32_t i, ZethPlugin* instance, int32_t p,
                                        const GraphBuildContext& context) {
  packValue(i, instance, p, parameterAt(instance, p), zedx::getParamDefByIndex(instance, p), context);
}

// Fills value i as its template's code demands, taking the instance's value first and the
// definition's default when there is none. Texture codes also change the graph, since they may add
// nodes, sub-graphs or constants and store the resulting link.
void ShadingNodeInstance::packValue(int32_t i, ZethPlugin* instance, int32_t p, ZethPluginParameter* object,
                                    const ZethParameterDef* def, const GraphBuildContext& context) {
  const ShadingNodeParamTemplate& t = type->paramTemplates[i];
  ShadingNodeParamValue& v = params[i];
  // Says whether the instance holds the parameter, not whether a value was found: one filled from
  // a default stays unset. The texture case may clear it again.
  v.isSet = object != nullptr;
  bool hasDefault = def && def->hasDefault;
  switch (t.typeCode) {
    case ShadingCode::Int:
      v.setInt(zedx::getIntParamOf(object, def));
      break;
    case ShadingCode::Float:
      v.setFloat(zedx::getFloatParamOf(object, def));
      break;
    case ShadingCode::Bool:
      v.setBool(zedx::getIntParamOf(object, def) != 0);
      break;
    case ShadingCode::Color: {
      Z::Color c;
      if (object) {
        c = object->getColor(0, 0);
      } else if (hasDefault && def->type == Z::paramColor) {
        c = def->defaultValue.c;
      } else if (hasDefault && (def->type == Z::paramAColor || def->type == Z::paramTexture)) {
        // Textures keep their default colour in the four-component field, so its alpha is dropped
        // here.
        c = {def->defaultValue.ac.r, def->defaultValue.ac.g, def->defaultValue.ac.b};
      }
      v.setComponents(c.r, c.g, c.b, 0);
      break;
    }
    case ShadingCode::Vector: {
      Z::Vector x = zedx::getVectorParamOf(object, def);
      v.setComponents(x.x, x.y, x.z, 0);
      break;
    }
    case ShadingCode::AColor: {
      Z::AColor c = zedx::getAColorParamOf(object, def);
      v.setComponents(c.r, c.g, c.b, c.a);
      break;
    }
    case ShadingCode::Matrix: {
      Z::Matrix m;
      if (object)
        m = object->getMatrix(0, 0);
      else if (hasDefault && (def->type == Z::paramMatrix || def->type == Z::paramTransform))
        m = def->defaultValue.t.m;
      // Writes into the block that init allocated for this code; the value must have been
      // initialised with the template's code before packing.
      storeMatrix(v.matrix(), m);
      break;
    }
    case ShadingCode::Transform: {
      Z::Transform x = object ? object->getTransform(0, 0) : zedx::getParamDefMatrixDefault(def);
      storeMatrix(v.matrix(), x.m);
      // The offset follows the nine matrix floats and fills the last three of the block's twelve.
      v.matrix()[9] = x.offs.x;
      v.matrix()[10] = x.offs.y;
      v.matrix()[11] = x.offs.z;
      break;
    }
    case ShadingCode::ArrInt:
    case ShadingCode::ArrFloat:
    case ShadingCode::ArrColor:
    case ShadingCode::ArrVector: {
      if (!object) {
        // A missing parameter empties the list; the element size has no effect when the count is
        // 0.
        v.assignElements(nullptr, 0, 4);
        break;
      }
      int n = 0;
      const void* array = nullptr;
      if (t.typeCode == ShadingCode::ArrInt) array = object->getIntArray(&n, 0);
      if (t.typeCode == ShadingCode::ArrFloat) array = object->getFloatArray(&n, 0);
      if (t.typeCode == ShadingCode::ArrColor) array = object->getColorArray(&n, 0);
      if (t.typeCode == ShadingCode::ArrVector) array = object->getVectorArray(&n, 0);
      // Depends on the order of the codes: ArrInt and ArrFloat must not be numbered above
      // ArrFloat, and ArrColor and ArrVector must be.
      int32_t size = t.typeCode <= ShadingCode::ArrFloat ? 4 : 12;
      if (array) {
        v.assignElements(array, n, size);
        break;
      }
      // No contiguous array was offered, so the elements are read one by one. A count of -1 stands
      // for a single value and is read as one element.
      n = object->getCount(0);
      if (n == -1) n = 1;
      if (n < 1) {
        v.assignElements(nullptr, 0, size);
        break;
      }
      ZE::Table<float, -1> items;
      // The scratch table is counted in floats: three colours need 3 * 12 / 4 = 9, and the last
      // one starts at 2 * 12 / 4 = 6.
      items.setCount(n * size / 4);
      for (int k = 0; k < n; ++k) {
        float* at = &items[k * size / 4];
        if (t.typeCode == ShadingCode::ArrInt) {
          int32_t x = object->getInt(k, 0);
          // Copies the bits of the integer into the float table; an assignment would convert the
          // number.
          std::memcpy(at, &x, 4);
        } else if (t.typeCode == ShadingCode::ArrFloat) {
          *at = object->getFloat(k, 0);
        } else if (t.typeCode == ShadingCode::ArrColor) {
          Z::Color c = object->getColor(k, 0);
          at[0] = c.r, at[1] = c.g, at[2] = c.b;
        } else {
          Z::Vector x = object->getVector(k, 0);
          at[0] = x.x, at[1] = x.y, at[2] = x.z;
        }
      }
      v.assignElements(items.items(), n, size);
      break;
    }
    case ShadingCode::TexFloat:
    case ShadingCode::TexVector:
    case ShadingCode::TexAColor: {
      int32_t code = static_cast<int32_t>(t.typeCode);
      // A sub-graph parameter keeps a graph pointer in its value, and its link stays unused, so no
      // constant is added for it.
      if (t.isSubGraph) {
        v.value.subGraph = object ? graph->getParamSubGraph(instance, p, code, context) : nullptr;
        v.link = kNotLinked;
        break;
      }
      const char* output = nullptr;
      PluginBase* linked = object ? object->getPlugin(0, 0, &output) : nullptr;
      ZethPlugin* linkedInstance = Z::zethPluginOf(linked);
      ShadingNodeInstance* node =
          linkedInstance ? graph->addMappedTexture(linkedInstance, output, code, false, context) : nullptr;
      if (node) {
        // A node index is 0 or more, which is how isConstant tells it from a constant's negative
        // link; -3, for example, is constant 2.
        v.link = node->index;
      } else if (code == ShadingCode::TexFloat) {
        v.link = graph->addFloatConstant(zedx::getFloatParamOf(object, def));
      } else if (code == ShadingCode::TexVector) {
        Z::Vector x = zedx::getVectorParamOf(object, def);
        v.link = graph->addVectorConstant(x.x, x.y, x.z);
      } else {
        Z::AColor c = zedx::getAColorParamOf(object, def);
        v.link = graph->addAColorConstant(c.r, c.g, c.b, c.a);
      }
      // A plain value keeps its own constant; only a link to an object that lacks the
      // needed interface falls back to the definition's default.
      if (!linked) break;
      // With a named output it is enough that the link is a plug-in; without a name the object
      // itself must offer the interface the code needs.
      bool stands = output ? linkedInstance != nullptr : offersTextureOf(linked, code);
      if (stands) break;
      // The link is treated as if the parameter were not set. Without a default, the node or
      // constant chosen above stays in place.
      v.isSet = 0;
      if (!hasDefault) break;
      if (code == ShadingCode::TexFloat) {
        v.link = graph->addFloatConstant(zedx::getParamDefFloatDefault(def));
      } else if (code == ShadingCode::TexVector) {
        // A default of another kind is not reinterpreted; it gives an empty vector here and opaque
        // black in the colour case below.
        Z::Vector x = def->type == Z::paramVector ? def->defaultValue.v : Z::Vector{};
        v.link = graph->addVectorConstant(x.x, x.y, x.z);
      } else {
        Z::AColor c{0, 0, 0, 1};
        if (def->type == Z::paramColor)
          c = {def->defaultValue.c.r, def->defaultValue.c.g, def->defaultValue.c.b, 1};
        else if (def->type == Z::paramAColor || def->type == Z::paramTexture)
          c = def->defaultValue.ac;
        v.link = graph->addAColorConstant(c.r, c.g, c.b, c.a);
      }
      break;
    }
    case ShadingCode::ArrTexFloat:
    case ShadingCode::ArrTexAColor: {
      // Unlike the plain arrays above, a missing parameter leaves the list untouched, which is
      // empty after init.
      if (!object) break;
      int32_t element = t.typeCode == ShadingCode::ArrTexFloat ? ShadingCode::TexFloat : ShadingCode::TexAColor;
      int n = object->getCount(0);
      if (n == -1) n = 1;
      ZE::Table<ShadingLinkElement, -1> links;
      for (int k = 0; k < n; ++k) {
        const char* output = nullptr;
        PluginBase* linked = object->getPlugin(k, 0, &output);
        ZethPlugin* linkedInstance = Z::zethPluginOf(linked);
        // Starts as connected and not linked. Sub-graph and node elements keep connected at 1; the
        // constant branch works it out anew.
        ShadingLinkElement e{nullptr, kNotLinked, 1};
        if (t.isSubGraph) {
          e.subGraph = graph->getTextureSubGraph(linkedInstance, output, element, context);
        } else if (ShadingNodeInstance* node =
                       linkedInstance ? graph->addMappedTexture(linkedInstance, output, element, false, context)
                                      : nullptr) {
          e.link = node->index;
        } else {
          if (element == ShadingCode::TexFloat) {
            e.link = graph->addFloatConstant(object->getFloat(k, 0));
          } else {
            Z::AColor c = object->getAColor(k, 0);
            e.link = graph->addAColorConstant(c.r, c.g, c.b, c.a);
          }
          // A constant stands in for this element, so connected records whether a texture of the
          // right kind is there all the same. It becomes 0 when nothing is linked.
          e.connected = answers(linked, element == ShadingCode::TexFloat ? EXT_FLOAT_TEXTURE : EXT_COLOR_TEXTURE);
        }
        links.append(e);
      }
      // The table is local, so the value needs the copy that assignElements makes.
      v.assignElements(links.items(), links.count(), sizeof(ShadingLinkElement));
      break;
    }
    default:
      break;
  }
}

// Returns false, leaving the values untouched, when the instance or name is missing, p is negative
// or the type lacks the parameter. True means that packing ran, not that the instance held a
// value.
bool ShadingNodeInstance::packParameterByIndex(const char* name, ZethPlugin* instance, int32_t p,
                                               const GraphBuildContext& context) {
  if (!instance || !name || p < 0) return false;
  int32_t i = findParam(name);
  if (i < 0) return false;
  packParameter(i, instance, p, context);
  return true;
}

bool ShadingNodeInstance::packParameterByName(const char* name, ZethPlugin* instance, const char* pluginParam,
                                              const GraphBuildContext& context) {
  if (!name || !pluginParam || !instance) return false;
  const Z::ZethParameterListDesc* desc = instance->paramList ? instance->paramList->getDesc() : nullptr;
  if (!desc && instance->pluginDesc) desc = instance->pluginDesc->paramListDesc;
  if (!desc) return false;
  // Turns the plug-in's parameter name into an index, then shares the path by index; an unknown
  // name ends in false.
  int32_t p = desc->findParamIndex(pluginParam);
  return p >= 0 && packParameterByIndex(name, instance, p, context);
}

void ShadingNodeInstance::packParameters(ZethPlugin* instance, const int32_t* indices,
                                         const GraphBuildContext& context) {
  const Z::ZethParameterListDesc* desc = zedx::getParamListDesc(instance);
  Z::ZethParameterList* values = instance ? instance->paramList : nullptr;
  for (int32_t j = 0; j < type->paramCount; ++j) {
    // indices needs an entry for each of the type's parameters. A negative one skips its
    // parameter, which keeps the value and isSet it had.
    int32_t p = indices[j];
    if (p >= 0)
      packValue(j, instance, p, values ? values->getParam(p) : nullptr, desc ? desc->getParamDef(p) : nullptr,
                context);
  }
}

void ShadingNodeInstance::readPluginParameters(ZethPlugin* instance, const GraphBuildContext& context) {
  if (!instance) return;
  // The description and the value list stay the same for the whole node.
  const Z::ZethParameterListDesc* desc = zedx::getParamListDesc(instance);
  Z::ZethParameterList* values = instance->paramList;
  // A scene just parsed is out of the cache, and each parameter lies behind two
  // pointers of its own: the parameters and then their values are asked for first,
  // so that their misses overlap instead of following one another.
  constexpr int32_t kAhead = 32;
  ZethPluginParameter* objects[kAhead];
  // Bounds the prefetch to the array: a type with 40 parameters has 32 fetched ahead, and the main
  // loop looks up the other 8 itself.
  int32_t ahead = type->paramCount < kAhead ? type->paramCount : kAhead;
  for (int32_t i = 0; i < ahead; ++i) {
    int32_t p = type->pluginParamIndex(i);
    objects[i] = values && p >= 0 ? values->getParam(p) : nullptr;
    if (objects[i]) __builtin_prefetch(objects[i]);
  }
  for (int32_t i = 0; i < ahead; ++i)
    if (objects[i] && !objects[i]->keys().empty()) __builtin_prefetch(objects[i]->keys().data());
  for (int32_t i = 0; i < type->paramCount; ++i) {
    // A negative index means that no plug-in parameter stands behind the value. It keeps what it
    // holds and is marked as set.
    int32_t p = type->pluginParamIndex(i);
    if (p < 0)
      params[i].isSet = 1;
    else
      packValue(i, instance, p, i < ahead ? objects[i] : values ? values->getParam(p) : nullptr,
                desc ? desc->getParamDef(p) : nullptr, context);
  }
  if (type->typeId != kTexBitmapTypeId) return;

  namespace P = NodeParam::TexBitmap;
  // Stays -1 when there is no buffer, file name or texture manager, and is still written to the
  // node at the end.
  int32_t slot = -1;
  zedx::TextureHandle handle;
  ZethPluginParameter* bitmap = zedx::findParameter(instance, "bitmap");
  ZethPlugin* buffer = bitmap ? Z::zethPluginOf(bitmap->getPlugin(0, 0, nullptr)) : nullptr;
  // The values read from the buffer are written after the loop above, so they replace what it
  // packed. Without a buffer those three keep the packed values.
  if (buffer) {
    Z::RefString file = zedx::getStringParam(buffer, "file");
    zedx::TextureManager* textures = graph->manager() ? graph->manager()->textureManager() : nullptr;
    if (file.text()[0] && textures) {
      handle = textures->requestFile(file.text(), context.resolver);
      slot = handle.slot();
    }
    params[P::bitmap_color_space].setInt(readIntOrDefault(buffer, "color_space"));
    // A gamma of 0 (or a damaged one) would give an infinite exponent.
    float gamma = zedx::getFloatParam(buffer, "gamma");
    // A gamma of 2 is stored as 0.5; zero, negative, infinite and NaN readings are stored as 1.
    params[P::bitmap_inv_gamma].setFloat(std::isfinite(gamma) && gamma > 0 ? 1.0f / gamma : 1.0f);
    params[P::bitmap_maya_compatible].setBool(readIntOrDefault(buffer, "maya_compatible") != 0);
    // The local handle ends with this function, so one with a real slot is passed on to the graph.
    if (slot != -1) graph->addTexture(handle);
  }
  // Both readings must match. A missing compatibility_with reads as 0 and still qualifies, while a
  // missing alpha_from_intensity also reads as 0 and turns the flag off.
  bool forceAlpha = readIntOrDefault(instance, "compatibility_with") == 0 &&
                    readIntOrDefault(instance, "alpha_from_intensity") == 2;
  params[P::bitmap_force_alpha_to_one].setBool(forceAlpha);
  params[P::bitmap_tex_id].setInt(slot);
}
