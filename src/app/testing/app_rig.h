// An application over a FakeAppWindow for tests and benchmarks: the environment that
// makes the fake window, and a presentation object on the software device with a core
// on the given import services.
#pragma once

#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include <memory>

#include "app/app_renderer.h"
#include "app/tesmor_app.h"
#include "app/testing/fake_app_window.h"

// The machine as the requirement checks see it: the software device, nothing missing.
inline SystemFacts softwareDeviceFacts() {
  SystemFacts facts;
  facts.kernelRelease = "test";
  return facts;
}

// Makes a FakeAppWindow, remembered in *made; prompts may be null.
inline AppEnvironment fakeWindowEnvironment(FakeAppWindow** made, UiPrompts* prompts = nullptr) {
  AppEnvironment e;
  e.prompts = prompts;
  e.makeWindow = [made](TesmorApp&) {
    auto window = std::make_unique<FakeAppWindow>();
    *made = window.get();
    return std::unique_ptr<AppWindow>(std::move(window));
  };
  return e;
}

// A swap chain of the render size into the window's mailbox and a core on its devices.
inline void attachCore(TesmorApp& app, FakeAppWindow& window, int width, int height,
                       zedx::ImportServices* services) {
  app.renderer = std::make_unique<AppRenderer>(&window.mailbox, unsigned(width), unsigned(height), ZE::Table<int>(),
                                               softwareDeviceFacts());
  app.core = std::make_unique<zedx::TesmorCore>(width, height, app.renderer->deviceList(),
                                                app.renderer->presentQueue(), services);
  app.renderWidth = width;
  app.renderHeight = height;
}
