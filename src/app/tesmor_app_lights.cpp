// What the lights panel asks of the application.
#include "app/tesmor_app.h"

LightProfileInfo TesmorApp::lightInfo(int) {
  return {};
}
