#pragma once

// Typed readers of plug-in instance parameters. A reader never fails: the
// instance's value, else the type's default, else a fixed default.

#include "foundation/ref_string.h"
#include "foundation/table.h"
#include "zeth/math_types.h"
#include "zeth/parameters.h"
#include "zeth/zeth_plugin.h"

namespace zedx {

using ZUtils::AColor;
using ZUtils::Color;
using ZUtils::Transform;
using ZUtils::Vector;
using ZUtils::ZethParameterDef;
using ZUtils::ZethPlugin;

// Every reader looks names up through the thread's ParamIndexCache scope, if any.

// The instance's value object of the name (plugin->getParameter), and the
// description's definition of it (desc->findParamDef).
ZUtils::ZethPluginParameter* findParameter(ZethPlugin* plugin, const char* name);
const ZethParameterDef* findParamDef(const ZUtils::ZethParameterListDesc* desc, const char* name);

int getIntParam(ZethPlugin* plugin, const char* name);
float getFloatParam(ZethPlugin* plugin, const char* name, int index = 0);
Color getColorParam(ZethPlugin* plugin, const char* name);
AColor getAColorParam(ZethPlugin* plugin, const char* name, int index = 0);
Vector getVectorParam(ZethPlugin* plugin, const char* name, int index = 0);
Transform getTransformParam(ZethPlugin* plugin, const char* name, const Transform* parent = nullptr);
ZUtils::RefString getStringParam(ZethPlugin* plugin, const char* name, int index = 0);
ZethPlugin* getPluginParam(ZethPlugin* plugin, const char* name, const char** outputName = nullptr);

struct FrameRange {
  int first = 0;
  int count = 0;
  double step = 1;
};

struct AnimatedTransform {
  int samples = 0;
  int firstFrame = 0;
  Transform* transforms = nullptr;  // owned, samples entries
  void* next = nullptr;
  ~AnimatedTransform();
};

// Null when the value has one key or none; otherwise the record, also appended to list.
AnimatedTransform* getAnimatedTransformParam(ZethPlugin* plugin, const char* name,
                                             ZE::Table<AnimatedTransform*>& list, const FrameRange& frames,
                                             const Transform* parent = nullptr);
// Appends the instances of a list-valued parameter (null entries for empty elements).
void appendPluginListParam(ZE::Table<ZethPlugin*>& list, ZUtils::ZethPluginParameter* value);

const ZethParameterDef* getParamDefByIndex(ZethPlugin* plugin, int index);
int getIntParamByIndex(ZethPlugin* plugin, int index);
float getFloatParamByIndex(ZethPlugin* plugin, int index);
AColor getAColorParamByIndex(ZethPlugin* plugin, int index);
Vector getVectorParamByIndex(ZethPlugin* plugin, int index);
// The same from a value (null when the instance has none) and its definition
// already looked up, for callers reading many parameters of one instance.
const ZUtils::ZethParameterListDesc* getParamListDesc(ZethPlugin* plugin);
int getIntParamOf(ZUtils::ZethPluginParameter* value, const ZethParameterDef* def);
float getFloatParamOf(ZUtils::ZethPluginParameter* value, const ZethParameterDef* def);
AColor getAColorParamOf(ZUtils::ZethPluginParameter* value, const ZethParameterDef* def);
Vector getVectorParamOf(ZUtils::ZethPluginParameter* value, const ZethParameterDef* def);

float getParamDefFloatDefault(const ZethParameterDef* def);
Transform getParamDefMatrixDefault(const ZethParameterDef* def);
ZUtils::RefString getParamDefStringDefault(const ZethParameterDef* def);

// The value composed after the parent (the parent applies first).
Transform composeAfter(const Transform& value, const Transform& parent);

}  // namespace zedx
