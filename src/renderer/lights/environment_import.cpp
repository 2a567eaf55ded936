/*
 * Turns a dome light or the environment settings into one EnvParams, and reads the global light
 * level. loadEnvironment picks the source, takes a first colour and multiplier from it and passes
 * its texture to walkEnvironmentChain, which adjusts these on the way to a bitmap or sky. That end
 * sets the mode: 1 for a bitmap with a file, 2 for a sky, otherwise 0 with the plain colour. Suns
 * are looked up in lights_, so the scene's lights have to be loaded first; a sky that finds no sun
 * to use adds one there.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/asset_search_paths.h"
#include "foundation/log.h"
#include "renderer/lights/light_import.h"
#include "renderer/lights/sun.h"

namespace zedx {

using ZUtils::ZethPlugin;

namespace {

bool isType(const char* type, const char* name) {
  return type && std::strcmp(type, name) == 0;
}

void setColor(float out[3], const Color& c) {
  out[0] = c.r, out[1] = c.g, out[2] = c.b;
}

// The plug-in linked by a parameter the current one has; null ends the walk.
ZethPlugin* follow(ZethPlugin* p, const char* name) {
  return declaresParam(p, name) ? getPluginParam(p, name) : nullptr;
}

// Later instances of the type are ignored; a missing or empty list gives null.
ZethPlugin* firstOf(const ZethPluginMap& plugins, const char* type) {
  const ZethPluginMap::List* list = plugins.find(type);
  return list && list->count() > 0 ? (*list)[0] : nullptr;
}

// Walks a texture chain down to the bitmap or sky it ends with (null for none),
// collecting colour, multiplier and colour correction on the way.
ZethPlugin* walkEnvironmentChain(ZethPlugin* t, EnvParams& env) {
  std::vector<ZethPlugin*> passed;
  // A null start skips the loop, so the colour the caller has already stored stands.
  while (t) {
    // A chain that comes back to a texture it passed has no texture at its end.
    if (std::find(passed.begin(), passed.end(), t) != passed.end()) return nullptr;
    passed.push_back(t);
    const char* type = getPluginTypeName(t);
    if (isType(type, "TexBitmap") || isType(type, "TexSky")) return t;
    if (isType(type, "TexAColor")) {
      // A linked texture outranks the slot's own colour. Without a link, the colour read here
      // replaces the one taken from the dome or settings.
      if (ZethPlugin* next = getPluginParam(t, "texture")) {
        t = next;
        continue;
      }
      setColor(env.color, getColorParam(t, "texture"));
      return nullptr;
    }
    if (isType(type, "TexAColorOp")) {
      if (ZethPlugin* next = getPluginParam(t, "color_a")) {
        t = next;
        continue;
      }
      setColor(env.color, getColorParam(t, "color_a"));
      return nullptr;
    }
    // These values are assigned, not combined: with two corrections in a chain, the one nearer the
    // end wins. They stay in env even if the walk then ends without a texture.
    if (isType(type, "ColorCorrection")) {
      setColor(env.hueTint, getColorParam(t, "hue_tint"));
      env.tintStrength = getFloatParam(t, "tint_strength");
      env.hueShift = getFloatParam(t, "hue_shift");
      env.saturation = getFloatParam(t, "saturation");
      env.brightness = getFloatParam(t, "brightness");
      env.contrast = getFloatParam(t, "contrast");
      t = follow(t, "texture_map");
      continue;
    }
    if (isType(type, "TexMaxGamma")) {
      // Unlike the correction values, multipliers accumulate: an intensity of 2 and a node of 3
      // give 6.
      env.multiplier *= getFloatParam(t, "multiplier");
      const int space = getIntParam(t, "color_space");
      const float gamma = getFloatParam(t, "gamma");
      // This only logs; the walk goes on without applying the gamma. Space 2 logs whatever the
      // gamma is, space 1 only when it differs from 1.
      if (space == 2 || (space == 1 && std::fabs(gamma - 1.0f) > 1e-6f))
        logMessage("Unsupported non-linear gamma for environment/dome texture !");
      t = follow(t, "input");
      continue;
    }
    if (isType(type, "TexModoBlendLayersColor")) {
      t = follow(t, "foreground");
      continue;
    }
    if (isType(type, "TexModoEnvironmentColor")) {
      switch (getIntParam(t, "type")) {
        case 0:
        case 3:
          setColor(env.color, getColorParam(t, "zenith_color"));
          return nullptr;
        case 1: {
          const Color n = getColorParam(t, "nadir_color"), z = getColorParam(t, "zenith_color");
          // The gradient becomes its mean: nadir (0, 0, 0.2) and zenith (0.2, 0.4, 0.6) give (0.1,
          // 0.2, 0.4).
          env.color[0] = (n.r + z.r) * 0.5f, env.color[1] = (n.g + z.g) * 0.5f, env.color[2] = (n.b + z.b) * 0.5f;
          return nullptr;
        }
        case 2:
          setColor(env.color, getColorParam(t, "sky_color"));
          return nullptr;
        case 4:
          t = follow(t, "sky_tex");
          continue;
        default:
          return nullptr;
      }
    }
    logMessage(
        "Unsupported texture with type '%s' used as an environment texture! Only bitmaps (TexBitmap) and Zeth Sky "
        "(TexSky) are supported !",
        type ? type : "");
    return nullptr;
  }
  return nullptr;
}

bool isIdentity(const ZUtils::Matrix& m) {
  return m == ZUtils::Matrix();
}

}  // namespace

// A usable dome outranks the settings as the source, but the global light level is read from the
// settings in either case.
void LightImporter::loadEnvironment(const ZethPluginMap& plugins, const LightImportContext& context,
                                    const ZUtils::Vector& up, bool fromMax, SceneEnvironment& out) {
  ZethPlugin* dome = nullptr;
  int domes = 0;
  if (const ZethPluginMap::List* list = plugins.find("LightDome")) {
    for (ZethPlugin* d : *list) {
      // Written as a negated comparison so that a NaN intensity is skipped too.
      if (!d || getIntParam(d, "enabled") == 0 || !(getFloatParam(d, "intensity") > 0.0f)) continue;
      if (!dome) dome = d;
      ++domes;
    }
  }
  if (domes > 1)
    logMessage("%d enabled dome lights found in the scene. Using '%s' as environment.", domes,
               dome->getInstanceName() ? dome->getInstanceName() : "");
  ZethPlugin* settings = firstOf(plugins, "SettingsEnvironment");

  EnvParams& env = out.env;
  env.reset();
  ZethPlugin* t = nullptr;
  if (dome) {
    if (getIntParam(dome, "use_dome_tex") != 0 && declaresParam(dome, "dome_tex")) {
      t = getPluginParam(dome, "dome_tex");
      // The same parameter is read as a link and as a colour, so a dome_tex that holds a plain
      // colour works, and the walk may still overwrite it.
      setColor(env.color, getColorParam(dome, "dome_tex"));
    } else {
      setColor(env.color, getColorParam(dome, "color"));
    }
    env.multiplier = getFloatParam(dome, "intensity");
  } else if (settings && getIntParam(settings, "use_gi") != 0) {
    // The type always declares the texture slots; only one the instance sets (a value or
    // a connection) stands for the colour beside it.
    const char* colorParam;
    if (findParameter(settings, "gi_tex")) {
      t = getPluginParam(settings, "gi_tex");
      colorParam = "gi_tex";
    } else if (getIntParam(settings, "use_bg") != 0 && findParameter(settings, "bg_tex")) {
      t = getPluginParam(settings, "bg_tex");
      colorParam = "bg_tex";
    } else {
      colorParam = declaresParam(settings, "gi_color") ? "gi_color" : "bg_color";
    }
    setColor(env.color, getColorParam(settings, colorParam));
    env.multiplier = getFloatParam(settings, declaresParam(settings, "gi_tex_mult") ? "gi_tex_mult" : "bg_tex_mult");
  }

  ZethPlugin* end = walkEnvironmentChain(t, env);

  const float m = std::max({env.color[0], env.color[1], env.color[2]});
  // Keeps every component at 1 or below without changing colour times multiplier: (4, 2, 0) with
  // multiplier 1 becomes (1, 0.5, 0) with 4. It has to follow the walk, which may replace the
  // colour.
  if (m > 1.0f) {
    for (float& c : env.color) c /= m;
    env.multiplier *= m;
  }

  const char* endType = end ? getPluginTypeName(end) : nullptr;
  if (isType(endType, "TexBitmap")) {
    ZethPlugin* buffer = getPluginParam(end, "bitmap");
    if (buffer && isType(getPluginTypeName(buffer), "BitmapBuffer")) {
      ZethPlugin* uvw = getPluginParam(end, "uvwgen");
      if (uvw && isType(getPluginTypeName(uvw), "UVWGenEnvironment")) {
        ZUtils::Matrix am;
        if (ZUtils::ZethPluginParameter* value = uvw->getParameter("uvw_matrix")) {
          am = value->getMatrix(0, 0);
        } else {
          // The type's matrix or transform default; the identity without one.
          const ZUtils::ZethParameterListDesc* desc = getParamListDesc(uvw);
          am = getParamDefMatrixDefault(desc ? desc->findParamDef("uvw_matrix") : nullptr).m;
        }
        const float a[9] = {am.v[0].x, am.v[0].y, am.v[0].z, am.v[1].x, am.v[1].y,
                            am.v[1].z, am.v[2].x, am.v[2].y, am.v[2].z};
        const ZUtils::Transform ut = getTransformParam(uvw, "uvw_transform");
        const float tm[9] = {ut.m.v[0].x, ut.m.v[0].y, ut.m.v[0].z, ut.m.v[1].x, ut.m.v[1].y,
                             ut.m.v[1].z, ut.m.v[2].x, ut.m.v[2].y, ut.m.v[2].z};
        // With an identity uvw_matrix, x is the first component of the transform's first vector. y
        // is that vector's second component, or with Y up the first component of the third vector.
        // A first vector of (0, 1, 0) under Z up gives atan2(1, 0), which is 90 degrees.
        const float x = a[0] * tm[0] + a[3] * tm[1] + a[6] * tm[2];
        const float y = up.y > 0.5f ? a[0] * tm[6] + a[3] * tm[7] + a[6] * tm[8]
                                    : a[1] * tm[0] + a[4] * tm[1] + a[7] * tm[2];
        float rotation = std::atan2(y, x) * 57.295776f;
        // atan2 yields -180 to 180 degrees, so the flipped form 180 - rotation cannot go negative,
        // and the other branch adds a turn to negative angles: -90 becomes 270.
        env.flipped = fromMax && isIdentity(ut.m);
        if (env.flipped)
          rotation = 180.0f - rotation;
        else if (rotation < 0.0f)
          rotation += 360.0f;
        env.rotation = rotation;
      }
      const Color mult = getColorParam(end, "color_mult");
      // The tint of color_mult is dropped and only its mean is kept: (3, 3, 0) doubles the
      // multiplier.
      env.multiplier *= (mult.r + mult.g + mult.b) * 0.33333334f;
      ZUtils::RefString path = getStringParam(buffer, "file");
      if (resolver_ && path.text()[0]) path = ZUtils::AssetSearchPaths::resolvePath(*resolver_, path.text());
      env.imagePath = path;
      // Decided on the path after resolving; without one the mode stays 0 and the colour is used.
      if (path.text()[0]) env.mode = 1;
    }
  } else if (isType(endType, "TexSky")) {
    env.mode = 2;
    ZethPlugin* s = getPluginParam(end, "sun");
    if (s && !isType(getPluginTypeName(s), "SunLight")) s = nullptr;
    // In this case the sun lends its transform and up vector to a new light, while colour,
    // intensity and sky parameters come from the sky.
    const bool dirOnly = s && getIntParam(end, "sun_dir_only") != 0;
    if (s && !dirOnly) {
      for (int32_t i = 0; i < lights_.count(); ++i) {
        const LightEx* r = lights_[i];
        // The sun is matched by name among lights that are not deleted; a null instance name
        // compares as an empty one.
        if (!r->entry.deleted && strEqual(r->name.text(), s->getInstanceName() ? s->getInstanceName() : "")) {
          env.sunLightIndex = i;
          break;
        }
      }
    }
    // Reached when the sky links no sun, when the sun gives only its direction, or when no loaded
    // light bears its name.
    if (env.sunLightIndex == -1) {
      const int32_t index = lights_.allocate();
      LightEx& r = *lights_[index];
      Light& l = r.entry.light;
      l.type = kLightSun;
      r.name = ZUtils::RefString(end->getInstanceName() ? end->getInstanceName() : "");
      ZethPlugin* placed = dirOnly ? s : end;
      r.transform = getTransformParam(placed, "transform");
      // The light stays disabled; the environment refers to it through sunLightIndex.
      r.entry.enabled = false;
      setColor(l.color, getColorParam(end, "filter_color"));
      l.intensity = getFloatParam(end, "intensity_multiplier");
      l.useGlobalLightLevel = false;
      l.shadowBias = 0.001f;
      readSkyParameters(l, end);
      if (dirOnly) {
        // The sun's up vector has to be stored before computeSunAngles, which measures both angles
        // against it.
        const Vector u = sanitizeUpVector(getVectorParam(s, "up_vector"));
        l.sky.upVector[0] = u.x, l.sky.upVector[1] = u.y, l.sky.upVector[2] = u.z;
      }
      computeSunAngles(&l.sky.sunElevation, &l.sky.sunAzimuth, r.transform,
                       {l.sky.upVector[0], l.sky.upVector[1], l.sky.upVector[2]});
      if (context.animatedValues) {
        if (AnimatedTransform* track =
                getAnimatedTransformParam(placed, "transform", *context.animatedValues, context.frames))
          hooks_.addLightAnimation(index, -1, track);
      }
      // The object id is derived from the light's index, so index 2 passes -102. A live link
      // update adds no object and leaves uid as it is.
      if (!context.liveLinkUpdate)
        r.entry.uid = hooks_.addObject(r.transform, ZUtils::Vector{}, r.name.text(), context.rootObject, -100 - index);
      env.sunLightIndex = index;
    }
  }
  // A sky has set the index by now, so this serves modes 0 and 1: the first sun that is not
  // deleted is taken, whatever the environment's source.
  if (env.sunLightIndex == -1) {
    for (int32_t i = 0; i < lights_.count(); ++i) {
      const LightEx* r = lights_[i];
      if (!r->entry.deleted && r->entry.light.type == kLightSun) {
        env.sunLightIndex = i;
        break;
      }
    }
  }

  if (settings) {
    logMessage("Loading global light level.");
    const Color c = getColorParam(settings, "global_light_level");
    // Negative components are cut to 0 before the largest is taken: (-1, 4, 2) becomes (0, 4, 2),
    // stored as scale 4 and colour (0, 1, 0.5). Without settings, the global light fields of out
    // are not written.
    float level[3] = {std::max(c.r, 0.0f), std::max(c.g, 0.0f), std::max(c.b, 0.0f)};
    const float lm = std::max({level[0], level[1], level[2]});
    if (lm > 1.0f) {
      out.globalLightScale = lm;
      for (int i = 0; i < 3; ++i) out.globalLightColor[i] = level[i] / lm;
    } else {
      out.globalLightScale = 1.0f;
      for (int i = 0; i < 3; ++i) out.globalLightColor[i] = level[i];
    }
  }
}

}  // namespace zedx
