// One BRDF input reduced to what its texture record can express: the chain of
// texture plug-ins from the BRDF towards its leaf, walked once, ending at a bitmap
// (looked up by the shaders) or at a constant folded through the operations met.

#include <algorithm>
#include <cstring>

#include "foundation/log.h"
#include "plugin/parameter_readers.h"
#include "renderer/post/colour_lut.h"
#include "renderer/materials/material_manager.h"
#include "renderer/materials/texture_pass_through.h"
#include "renderer/textures/texture_manager.h"
#include "zeth/zeth_plugin.h"

using ZUtils::ZethPlugin;

namespace {

// Answers "" rather than null, so that step can hand the result to strcmp unchecked.
const char* typeOf(ZethPlugin* plugin) {
  const char* t = plugin ? getPluginTypeName(plugin) : nullptr;
  return t ? t : "";
}

const char* nameOf(ZethPlugin* plugin) {
  const char* n = plugin ? plugin->getInstanceName() : nullptr;
  return n ? n : "";
}

// Asks the instance whether it carries the parameter, where declares below asks the plug-in's
// description.
bool sets(ZethPlugin* plugin, const char* name) {
  return plugin && name && zedx::findParameter(plugin, name) != nullptr;
}

bool declares(ZethPlugin* plugin, const char* name) {
  const ZUtils::ZethParameterListDesc* desc =
      plugin && plugin->pluginDesc ? plugin->pluginDesc->paramListDesc : nullptr;
  return desc && zedx::findParamDef(desc, name);
}

}  // namespace

// Merges one stage's colour space (0 linear, 1 power curve, 2 sRGB) into the record.
void composeColorSpace(HLSLTextureData& record, int32_t space, float gamma) {
  int32_t& flags = record.flagsAndColorspace;
  int32_t current = flags & kTexColorSpaceMask;
  // A gamma of 0 gives exponent 1, which avoids the division and leaves values as they are.
  float inverse = gamma != 0 ? 1.0f / gamma : 1.0f;
  if (current == 0) {
    flags = (flags & ~kTexColorSpaceMask) | (space & kTexColorSpaceMask);
    record.invGamma = inverse;
    return;
  }
  // Powers applied in turn multiply their exponents: gamma 2 met twice gives 0.5 * 0.5 = 0.25.
  if (current == 1 && space == 1) {
    record.invGamma *= inverse;
    return;
  }
  // From here the result is a single power curve, with exponent 2.4 standing in for sRGB. It has
  // to replace the stored exponent before the multiplication below: sRGB followed by gamma 2 ends
  // as 2.4 * 0.5 = 1.2.
  if (current == 2) record.invGamma = 2.4f;
  flags = (flags & ~kTexColorSpaceMask) | 1;
  if (space == 1)
    record.invGamma *= inverse;
  else if (space == 2)
    record.invGamma *= 2.4f;
}

// Serves a single run, since run does not reset the flags below. The record collects colour space,
// flags and blend factors while cursor_ moves along the chain. A constant is folded with what has
// been collected by then, so a stage must enter its share into the record before it calls follow.
class TextureInputWalker {
 public:
  TextureInputWalker(MaterialManager& manager, const TextureTarget& target, HLSLTextureData& record,
                     ZethPlugin* owner, FilterOutput* filter)
      : manager_(manager), target_(target), record_(record), owner_(owner), filter_(filter) {}

  // True when the texture parameter itself links a plug-in.
  bool run(const TextureInputNames& names) {
    if (!names.texture) return false;
    bool linked = false;
    if (names.base && names.multiplier) {
      // With a base, the owner itself acts as the first blend stage. Its colour and multiplier go
      // into the record before follow, which needs them if the texture parameter turns out to be a
      // plain value.
      base_ = scalar() ? swd::float3(zedx::getFloatParam(owner_, names.base), 0, 0) : colour(owner_, names.base);
      record_.color = base_;
      record_.texMult = zedx::getFloatParam(owner_, names.multiplier);
      record_.resultMult = 1;
      hasBase_ = hasValue_ = true;
      cursor_ = owner_;
      follow(names.texture);
    } else {
      cursor_ = zedx::getPluginParam(owner_, names.texture, &output_);
      linked = cursor_ != nullptr;
    }
    walk();
    // Neither is set when nothing was linked or the chain broke off, for example at an unsupported
    // type. The owner's own parameter is then stored as it stands, without foldConstant.
    if (!bitmap_ && !hasValue_) {
      if (scalar())
        record_.color = {zedx::getFloatParam(owner_, names.texture), 0, 0};
      else
        record_.color = colour(owner_, names.texture);
    }
    return linked;
  }

  // One step: the plug-in linked by `name` becomes the cursor, or the walk ends with
  // the parameter's value (the mean of two parameters with a second name).
  void follow(const char* name, const char* second = nullptr) {
    ZethPlugin* from = cursor_;
    ZethPlugin* next = nullptr;
    const char* output = nullptr;
    // With two names no link is followed; both values are read and averaged, so 0.2 and 0.6 give
    // 0.4.
    if (!second) next = zedx::getPluginParam(from, name, &output);
    // Toggled before a constant is folded below, because the fold reads this flag. Two inversions
    // along the chain cancel.
    if (declares(from, "invert") && zedx::getIntParam(from, "invert") != 0) record_.flagsAndColorspace ^= kTexInvert;
    if (next) {
      cursor_ = next;
      output_ = output;
      return;
    }
    cursor_ = nullptr;
    swd::float3 c = colour(from, name);
    bool set = sets(from, name);
    if (second) {
      swd::float3 d = colour(from, second);
      c = {(c.x + d.x) * 0.5f, (c.y + d.y) * 0.5f, (c.z + d.z) * 0.5f};
      set = true;
    }
    // A parameter the plug-in does not set must not overwrite a value already held, such as the
    // base colour.
    if (set || !hasValue_) record_.color = foldConstant(c);
    // Cleared only after foldConstant, which still blends with the old multiplier. At 0 the record
    // stands for its colour alone.
    record_.texMult = 0;
    hasValue_ = true;
  }

  // The walk ends at a constant the chain has computed so far.
  void endWithConstant(swd::float3 c) {
    // The constant still passes through the stages collected nearer the BRDF, so callers hand in
    // only what their own plug-in computes.
    cursor_ = nullptr;
    record_.color = foldConstant(c);
    record_.texMult = 0;
    hasValue_ = true;
  }

 private:
  bool scalar() const { return (record_.flagsAndColorspace & kTexScalar) != 0; }

  static swd::float3 colour(ZethPlugin* plugin, const char* name) {
    ZUtils::Color c = zedx::getColorParam(plugin, name);
    return {c.r, c.g, c.b};
  }

  // Space, intensity, invert, brightness and contrast, then the base: the fixed
  // order, whatever order the chain met them in.
  swd::float3 foldConstant(swd::float3 c) const {
    float v[3] = {c.x, c.y, c.z};
    int32_t flags = record_.flagsAndColorspace;
    int32_t space = flags & kTexColorSpaceMask;
    for (float& x : v) {
      if (space == 1)
        x = std::pow(x, record_.invGamma);
      else if (space == 2)
        x = zedx::srgbToLinearChannel(x);
    }
    if (flags & kTexIntensity) {
      float mean = (v[0] + v[1] + v[2]) / 3.0f;
      v[0] = v[1] = v[2] = mean;
    }
    if (flags & kTexInvert)
      for (float& x : v) x = 1 - x;
    // Contrast pivots on 0.5: with contrast 2 and brightness 0.1, 0.6 becomes 0.1 * 2 + 0.5 + 0.1
    // = 0.8.
    if (flags & kTexColorCorrect)
      for (float& x : v) x = (x - 0.5f) * record_.ccContrast + 0.5f + record_.ccBrightness;
    if (hasBase_) {
      // The base is still in record_.color, as callers store the result only after this returns.
      // Base 0.2, multiplier 0.5 and value 0.8 give 0.5 * 0.2 + 0.5 * 0.8 = 0.5. resultMult is not
      // applied here; it stays in the record.
      const float b[3] = {record_.color.x, record_.color.y, record_.color.z};
      for (int i = 0; i < 3; ++i) v[i] = (1 - record_.texMult) * b[i] + record_.texMult * v[i];
    }
    return {v[0], v[1], v[2]};
  }

  // Callers check hasBase_ first, so the blend stage nearest the BRDF supplies the base and deeper
  // ones leave it alone.
  void setBase(swd::float3 colour, float texMult, float resultMult) {
    record_.color = colour;
    record_.texMult = texMult;
    record_.resultMult = resultMult;
    hasBase_ = hasValue_ = true;
  }

  void walk() {
    // A chain that comes back to a plug-in it passed would never end.
    PluginVisitSet visited;
    while (cursor_) {
      // insert answers false for a plug-in already passed. Stopping here stores no value, so run
      // may fall back to the owner's parameter.
      if (!visited.insert(cursor_)) {
        manager_.logCycle(cursor_, nameOf(owner_));
        cursor_ = nullptr;
        return;
      }
      step();
    }
  }

  // Picks a branch by type name. Each branch must move cursor_ on or clear it, or walk would meet
  // the same plug-in again and log a cycle.
  void step() {
    ZethPlugin* c = cursor_;
    const char* type = typeOf(c);
    int32_t& flags = record_.flagsAndColorspace;
    auto is = [&](const char* name) { return std::strcmp(type, name) == 0; };
    if (is("Float3ToAColor")) {
      follow("float1");
    } else if (is("ColorCorrection")) {
      if (zedx::getIntParam(c, "lightness_mode") != 0) {
        // This mode's contrast becomes a power curve with exponent 1 / contrast, merged into the
        // colour space already collected: contrast 2 gives 0.5, and over sRGB 2.4 * 0.5 = 1.2.
        float contrast = zedx::getFloatParam(c, "adv_contrast");
        float exponent = contrast != 0 ? 1.0f / contrast : 1.0f;
        int32_t space = flags & kTexColorSpaceMask;
        if (space == 0) {
          flags = (flags & ~kTexColorSpaceMask) | 1;
          record_.invGamma = exponent;
        } else if (space == 1) {
          record_.invGamma *= exponent;
        } else {
          flags = (flags & ~kTexColorSpaceMask) | 1;
          record_.invGamma = 2.4f * exponent;
        }
      } else {
        flags |= kTexColorCorrect;
        record_.ccBrightness = zedx::getFloatParam(c, "brightness");
        record_.ccContrast = zedx::getFloatParam(c, "contrast");
      }
      follow("texture_map");
    } else if (is("TexBezierCurve")) {
      follow("input_float");
    } else if (is("TexBezierCurveColor")) {
      follow("input_color");
    } else if (is("TexBitmap")) {
      leaf(c);
      cursor_ = nullptr;
    } else if (is("TexCombineColor")) {
      if (!hasBase_) {
        setBase(colour(c, "color"), zedx::getFloatParam(c, "texture_multiplier"),
                zedx::getFloatParam(c, "result_multiplier"));
      } else if (!zedx::getPluginParam(c, "texture")) {
        // Under the owner's base a constant combination folds whole, as its graph node
        // computes it.
        const float m = zedx::getFloatParam(c, "texture_multiplier");
        const swd::float3 a = colour(c, "color"), t = colour(c, "texture");
        // With colour 0.2, texture 0.6 and m 0.5 this is 0.4; inverted it is 0.6, and a result
        // multiplier of 2 makes 1.2.
        swd::float3 v = a * (1.0f - m) + t * m;
        if (zedx::getIntParam(c, "result_invert") != 0) v = swd::float3(1.0f) - v;
        endWithConstant(v * zedx::getFloatParam(c, "result_multiplier"));
        return;
      }
      follow("texture");
    } else if (is("TexCombineFloat")) {
      if (!hasBase_)
        setBase({zedx::getFloatParam(c, "value"), record_.color.y, record_.color.z},
                zedx::getFloatParam(c, "texture_multiplier"), zedx::getFloatParam(c, "result_multiplier"));
      follow("texture");
    } else if (is("TexCombineColorLightMtl")) {
      if (!hasBase_) {
        // A linked texture gets weight 1, which leaves no share for the colour; unlinked, the
        // weight already in the record stays.
        float texMult = zedx::getPluginParam(c, "texture") ? 1.0f : record_.texMult;
        setBase(colour(c, "color"), texMult, zedx::getFloatParam(c, "result_multiplier"));
      }
      follow("texture");
    } else if (is("TexFloatToColor")) {
      const char* output = nullptr;
      ZethPlugin* input = zedx::getPluginParam(c, "input", &output);
      // The cursor is moved here rather than through follow, so an unlinked input ends the walk
      // with no constant stored.
      cursor_ = input;
      output_ = output;
      // A link to out_alpha selects alpha; any other output, a null name included, selects
      // intensity.
      if (input) flags |= output && std::strcmp(output, "out_alpha") == 0 ? kTexAlpha : kTexIntensity;
    } else if (is("TexInvert")) {
      flags ^= kTexInvert;
      follow("texture");
    } else if (is("TexMaxGamma")) {
      composeColorSpace(record_, zedx::getIntParam(c, "color_space"), zedx::getFloatParam(c, "gamma"));
      follow("input");
    } else if (is("TexMix")) {
      follow("color1");
    } else if (is("TexModoBlendLayersColor")) {
      if (!hasBase_) setBase(colour(c, "background"), zedx::getFloatParam(c, "opacity"), record_.resultMult);
      follow("foreground");
    } else if (is("TexModoBlendLayersScalar")) {
      if (!hasBase_) {
        float b = zedx::getFloatParam(c, "background");
        setBase({b, b, b}, zedx::getFloatParam(c, "opacity"), record_.resultMult);
      }
      follow(zedx::getPluginParam(c, "foreground_color") ? "foreground_color" : "foreground");
    } else if (is("TexOutput")) {
      follow("texmap");
    } else {
      TexturePassThrough entry = findTexturePassThrough(type);
      if (!entry.firstParam) {
        logMessage("Unsupported or unexpected plug-in type %s (plug-in %s), while loading textures.", type,
                   nameOf(c));
        cursor_ = nullptr;
      } else if (entry.secondParam) {
        follow(entry.firstParam, entry.secondParam);
      } else if (entry.listIndex >= 0) {
        ZE::Table<ZethPlugin*> list;
        zedx::appendPluginListParam(list, zedx::findParameter(c, entry.firstParam));
        // An index past the end counts as a missing element, like a null entry. Both lead to the
        // fallback parameter, or end the walk when there is none.
        ZethPlugin* element = entry.listIndex < list.count() ? list[entry.listIndex] : nullptr;
        if (element) {
          cursor_ = element;
          // The list yields plug-ins without an output name. Clearing it keeps an earlier link's
          // out_alpha from being applied to a bitmap reached this way.
          output_ = nullptr;
        } else if (entry.fallbackParam) {
          follow(entry.fallbackParam);
        } else {
          cursor_ = nullptr;
        }
      } else {
        follow(entry.firstParam);
      }
    }
  }

  void leaf(ZethPlugin* texture) {
    // Set even when no file is named, so that run does not write the owner's constant over a
    // bitmap's record.
    bitmap_ = true;
    int32_t& flags = record_.flagsAndColorspace;
    if (ZethPlugin* buffer = zedx::getPluginParam(texture, "bitmap")) {
      ZUtils::RefString path = zedx::getStringParam(buffer, "file");
      zedx::TextureManager* textures = manager_.textures_;
      if (textures && path.c_str() && *path.c_str()) {
        zedx::TextureHandle handle = textures->requestFile(path.c_str(), target_.resolver);
        record_.textureID = handle.slot();
        // The handle is also kept in the side record of the target's BRDF; a target whose index is
        // out of range gets only the slot number.
        MaterialSideRecord* side = target_.brdfIndex >= 0 && target_.brdfIndex < manager_.brdfSides_.count()
                                       ? manager_.brdfSides_[target_.brdfIndex]
                                       : nullptr;
        if (handle.slot() != -1 && side) side->textures.append(handle);
      }
      composeColorSpace(record_, zedx::getIntParam(buffer, "color_space"), zedx::getFloatParam(buffer, "gamma"));
      if (filter_) {
        filter_->type = zedx::getIntParam(buffer, "filter_type");
        filter_->blur = zedx::getFloatParam(buffer, "filter_blur");
      }
    }
    ZethPlugin* uvw = zedx::getPluginParam(texture, "uvwgen");
    // The randomizer's own settings are not read; only the generator behind it can fill the
    // record.
    if (uvw && std::strcmp(typeOf(uvw), "UVWGenRandomizer") == 0) uvw = zedx::getPluginParam(uvw, "input");
    if (uvw && std::strcmp(typeOf(uvw), "UVWGenChannel") == 0) {
      ZUtils::Transform t = zedx::getTransformParam(uvw, "uvw_transform");
      // Two diagonal scales and the x and y offsets are all that is taken; a rotation in the
      // matrix is not carried over.
      record_.repeatUV = {t.m.v[0].x, t.m.v[1].y};
      record_.offsetUV = {t.offs.x, t.offs.y};
      // Only the value 1 sets a crop bit; any other clears what the record held.
      flags = zedx::getIntParam(uvw, "crop_u") == 1 ? flags | kTexCropU : flags & ~kTexCropU;
      flags = zedx::getIntParam(uvw, "crop_v") == 1 ? flags | kTexCropV : flags & ~kTexCropV;
    }
    if (output_ && std::strcmp(output_, "out_alpha") == 0) flags |= kTexAlpha;
    if (output_ && std::strcmp(output_, "out_intensity") == 0) flags |= kTexIntensity;
    if (zedx::getIntParam(texture, "invert") != 0) flags ^= kTexInvert;
    if (!hasBase_) {
      // No blend stage was met, so the bitmap must count fully: in the blend of foldConstant,
      // weight 1 over black leaves the texture value alone.
      record_.color = {0, 0, 0};
      record_.texMult = 1;
    }
  }

  MaterialManager& manager_;
  TextureTarget target_;
  // Written in place during the walk, so it must outlive the walker and carry its starting flags,
  // kTexScalar among them, before run.
  HLSLTextureData& record_;
  ZethPlugin* owner_;
  FilterOutput* filter_;
  // The plug-in the next step handles; null ends the walk.
  ZethPlugin* cursor_ = nullptr;
  // The output name of the link that led to cursor_, not owned; leaf uses it to choose alpha or
  // intensity.
  const char* output_ = nullptr;
  swd::float3 base_;
  bool hasBase_ = false;
  // True once the record's colour holds a base or a folded constant, which an unset parameter must
  // not replace.
  bool hasValue_ = false;
  bool bitmap_ = false;
};

void MaterialManager::convertTextureInput(const TextureTarget& target, HLSLTextureData& record, ZethPlugin* plugin,
                                          const TextureInputNames& names, FilterOutput* filter) {
  foldTextureInput(target, record, plugin, names, filter);
}

bool MaterialManager::foldTextureInput(const TextureTarget& target, HLSLTextureData& record, ZethPlugin* plugin,
                                       const TextureInputNames& names, FilterOutput* filter) {
  // A named local, so the scope lasts until the walk has returned; a temporary would end at once.
  zedx::ParamIndexCache::Scope lookups(&paramIndices_);
  TextureInputWalker walker(*this, target, record, plugin, filter);
  return walker.run(names);
}
