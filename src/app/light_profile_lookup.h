// The photometric summary of a scene light's IES profile, as the light editor shows it.
#pragma once

#include "ui/light_profile_info.h"

namespace zedx {
class Scene;
}

// All zeros for an index outside the scene's lights and for a light without a profile.
LightProfileInfo lightProfileInfo(const zedx::Scene& scene, int lightIndex);
