/*
 * Copies the renderer, camera, light and environment properties of a scene into one protobuf
 * message, which scene saves, snapshots and walkthroughs then carry. Most fields are straight
 * copies with a cast to the message's type; a few are worked out here, such as on/off flags taken
 * from amounts and the environment's kind taken from a file extension. The message is not cleared
 * first, so the few fields set under a condition keep whatever an earlier fill put there.
 */
#include "app/telemetry_render_settings.h"

#include <QFileInfo>
#include <QString>

#include "settings/scene_props.h"

namespace tesmor = rirevezora::telemetrics::tesmor;

namespace {

// Judges by the name alone; the image is not opened. QFileInfo takes the part after the last dot
// and lower-casing makes the tests ignore case, so "studio.v2.HDR" gives "hdr" and then HDR.
tesmor::RenderSettings::EnvType environmentImageType(const QString& file) {
  const QString suffix = QFileInfo(file).suffix().toLower();
  if (suffix == QLatin1String("hdr")) return tesmor::RenderSettings::HDR;
  if (suffix == QLatin1String("exr")) return tesmor::RenderSettings::EXR;
  if (suffix == QLatin1String("jpeg") || suffix == QLatin1String("jpg") || suffix == QLatin1String("png"))
    return tesmor::RenderSettings::JPEG_PNG;
  // Another extension, or none, ends here. That keeps an unrecognised image apart from COLOR,
  // which the caller picks when it uses no image.
  return tesmor::RenderSettings::NONE;
}

}  // namespace

void fillTelemetryRenderSettings(const SceneProps& scene, tesmor::RenderSettings* settings) {
  tesmor::RenderSettings::PostSettings* post = settings->mutable_post();
  // The switch and the duration below come from the same amount: 0 gives off with duration 0, and
  // 2.5 gives on with duration 2.5.
  post->set_denoiser_on(scene.postDenoiserAmount() > 0);
  post->set_bloom_on(scene.postBloom());
  post->set_lut_on(scene.postUseLUT());
  post->set_denoiser_duration(static_cast<float>(scene.postDenoiserAmount()));
  post->set_denoiser_strength(static_cast<float>(scene.postSpatialStrength()));
  post->set_denoiser_spatial(scene.postSpatialDenoising());
  post->set_denoiser_temporal(scene.postTemporalDenoising());
  post->set_denoiser_temporal_aa(scene.postTemporalAA());
  post->set_denoiser_iterations(static_cast<uint32_t>(scene.postSpatialIterations()));
  post->set_exposure(static_cast<float>(scene.postExposure()));

  // Mode 1 counts as an image only when a file is named. With an empty name it falls through to
  // the second test and is reported as COLOR, as mode 0 is; mode 2 fails both tests.
  if (scene.envMode() == 1 && !scene.filenameHDRI().isEmpty())
    settings->set_env(environmentImageType(scene.filenameHDRI()));
  else if (scene.envMode() != 2)
    settings->set_env(tesmor::RenderSettings::COLOR);
  settings->set_env_clamped(scene.envClamp1());
  settings->set_env_importance(scene.envImportanceSampling());
  settings->set_lights_on(scene.lightsEnabled());
  // The flag is derived from the amount: 0.1 counts as on, 0 as off.
  settings->set_lights_ambient_on(scene.envAmbient() > 0);
  settings->set_lights_tree(scene.lightsTree());
  settings->set_lights_tree_samples(static_cast<uint32_t>(scene.lightsTreeSamples()));
  settings->set_dof_on(scene.camDof());
  // The scene holds the opposite choice, field of view, hence the negation.
  settings->set_cam_use_focal_length(!scene.camUseFov());
  settings->set_cam_auto_vert_tilt(scene.camVertTiltCorrection());
  // One axis away from 0 is enough, in either direction: a vertical tilt of -0.5 with the other
  // three at 0 gives true.
  settings->set_cam_nondefault_tiltshift(scene.camVertTilt() != 0 || scene.camHorTilt() != 0 ||
                                         scene.camVertShift() != 0 || scene.camHorShift() != 0);

  settings->set_render_gi(scene.renderGI());
  settings->set_render_refl(scene.renderReflections());
  settings->set_render_refr(scene.renderRefractions());
  settings->set_render_sgraph(scene.renderShadingGraph());
  settings->set_render_secondary_sgraph(scene.renderSGForGlossyAndGI());
  settings->set_render_bump(scene.renderBumpMapping());
  settings->set_render_clamp(scene.renderClampSecondary());
  settings->set_render_bounces_gi(static_cast<uint32_t>(scene.renderBouncesGI()));
  settings->set_render_bounces_refl(static_cast<uint32_t>(scene.renderBouncesRefl()));
  settings->set_render_bounces_refr(static_cast<uint32_t>(scene.renderBouncesRefr()));
  settings->set_render_noise_threshold(static_cast<float>(scene.renderNoiseThreshold()));
  settings->set_render_opacity(scene.renderClipOpacityMaps());
  settings->set_fog1_on(scene.enableFog());
  settings->set_fog2_on(scene.enableFog2());

  tesmor::RenderSettings::AdvancedSettings* adv = settings->mutable_adv();
  adv->set_transp_shadows(scene.renderTransparentShadows());
  adv->set_aa_filter(scene.renderAAFilter());
  adv->set_total_bounces(static_cast<uint32_t>(scene.renderBouncesTotal()));
  adv->set_lc_on(scene.renderLightCache());
  adv->set_lc_filter_primary(scene.renderLCFilterPrimaryRays());
  adv->set_lc_grid_size(static_cast<float>(scene.renderLCCellSize()));
  adv->set_lc_samples(static_cast<uint32_t>(scene.renderLCSampleLimit()));
  adv->set_lc_threshold(static_cast<float>(scene.renderLCRetraceThreshold()));
  adv->set_area_num_samples(static_cast<uint32_t>(scene.renderSamplesAreaLights()));
  // The property is converted by a cast that checks nothing, so the generated validity test comes
  // first and keeps numbers the enum lacks out of the message.
  if (tesmor::RenderSettings::AdvancedSettings::AreaSampling_IsValid(scene.renderRectSamplingMode()))
    adv->set_area_sampling(
        static_cast<tesmor::RenderSettings::AdvancedSettings::AreaSampling>(scene.renderRectSamplingMode()));
  if (tesmor::RenderSettings::AdvancedSettings::MISMode_IsValid(scene.renderMISMode()))
    adv->set_mis_mode(static_cast<tesmor::RenderSettings::AdvancedSettings::MISMode>(scene.renderMISMode()));
  adv->set_dof_polygonal(scene.camDofPolygonal());
}
