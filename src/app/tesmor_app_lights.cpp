// What the lights panel asks of the application.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include "app/light_profile_lookup.h"

LightProfileInfo TesmorApp::lightInfo(int lightIndex) {
  return core ? lightProfileInfo(core->scene(), lightIndex) : LightProfileInfo{};
}
