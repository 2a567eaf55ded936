// A main window over FakeApp (its real SceneProps and undo stacks), for the tests of the
// window's panels and wiring: `wire` connects its signals and re-announces the scene, as
// the program's start does.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "settings/app_props.h"
#include "ui/side_panel_widgets.h"
#include "ui/tesmor_main_window.h"
#include "ui/testing/fake_app.h"
#include "ui/testing/scripted_prompts.h"

class MainWindowFixture : public ::testing::Test {
 protected:
  MainWindowFixture() { window = std::make_unique<TesmorQMainWindow>(&app, &props, &app.scene, &prompts); }

  void wire() {
    window->connectSignals();
    app.scene.notifyAll();
    app.calls.clear();
  }

  CameraPageWidgets& camera() { return window->panel->camera; }
  LightsPageWidgets& lights() { return window->panel->lights; }

  FakeApp app;
  AppProps props;
  ScriptedPrompts prompts;
  std::unique_ptr<TesmorQMainWindow> window;
};
