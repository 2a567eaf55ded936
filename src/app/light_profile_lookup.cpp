/*
 * Looks up a light by index and copies its profile's figures into a plain value, so the caller
 * keeps no reference into the scene or the profile's manager.
 */
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include "app/light_profile_lookup.h"

#include "renderer/lights/light_records.h"
#include "renderer/lights/photometric_file_manager.h"
#include "renderer/scene/scene.h"

LightProfileInfo lightProfileInfo(const zedx::Scene& scene, int lightIndex) {
  LightProfileInfo info;
  const zedx::LightEx* light = scene.lights.find(lightIndex);
  // The null test must come first, as the profile is read through the pointer; the result is still
  // untouched here.
  if (!light || !light->iesProfile.valid()) return info;
  // The copy holds the profile while its summary is read.
  const zedx::RefCountedID held = light->iesProfile;
  const zedx::PhotometricSummary& summary = held.manager()->summary(held);
  info.shape = summary.shape;
  info.width = summary.width;
  info.length = summary.length;
  info.height = summary.height;
  info.diameter = summary.diameter;
  info.prescribedPower = summary.lumens;
  info.integratedPower = summary.integratedLightPower;
  info.maxIntensity = summary.maxCandela;
  return info;
}
