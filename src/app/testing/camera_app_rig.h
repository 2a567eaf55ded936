// The camera tests' application: a TesmorApp over a fake window with a 64 x 36 viewport
// widget, a fake cursor and scripted prompts, its presentation object and core on the
// software device, the core showing the built-in "walk" scene at 64 x 36.
#pragma once

#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_renderer.h"
#include "app/tesmor_app.h"
#include "app/testing/fake_app_window.h"
#include "app/testing/fake_cursor.h"
#include "renderer/gpu/view_params.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "ui/testing/scripted_prompts.h"
#include "win/root.h"

class CameraAppRig {
 public:
  using AppFactory = std::function<std::unique_ptr<TesmorApp>(AppEnvironment)>;
  // `make` builds the application (a test's subclass); TesmorApp itself by default.
  explicit CameraAppRig(const AppFactory& make = nullptr) {
    AppEnvironment environment;
    environment.prompts = &prompts;
    environment.makeWindow = [this](TesmorApp&) {
      auto made = std::make_unique<FakeAppWindow>();
      window = made.get();
      return std::unique_ptr<AppWindow>(std::move(made));
    };
    app = make ? make(std::move(environment)) : std::make_unique<TesmorApp>(std::move(environment));
    app->createMainWindow();
    viewport.resize(64, 36);
    window->viewport = &viewport;
    auto fake = std::make_unique<FakeCursor>();
    cursor = fake.get();
    app->cursorPort = std::move(fake);
    app->renderWidth = 64;
    app->renderHeight = 36;
    SystemFacts facts;
    facts.kernelRelease = "test";
    app->renderer = std::make_unique<AppRenderer>(&window->mailbox, 64, 36, ZE::Table<int>(), facts);
    app->core = std::make_unique<zedx::TesmorCore>(64, 36, app->renderer->deviceList(),
                                                   app->renderer->presentQueue(), &importer);
    folder = std::filesystem::temp_directory_path() / ("camera-rig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    scenePath = (folder / "walk.zescene").string();
    if (FILE* f = std::fopen(scenePath.c_str(), "wb")) std::fclose(f);
    app->openScene(QString::fromStdString(scenePath));
    loaded = !app->lastLoadFailed;
    // The tests make their own slots: the open's "Original Camera" goes again.
    while (!app->cameras.isEmpty()) app->onCamDelete(app->cameras.first());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window->calls.clear();
  }
  ~CameraAppRig() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  zedx::ViewParams& view() { return app->core->scene().view.params; }
  ZUtils::Transform viewTransform() { return zedx::viewTransformOf(view()); }
  // The cached vectors the projection reads, as the next frame would set them.
  void refreshView() {
    HLSLCameraData record{};
    view().update(record);
  }

  win::ScopedRoot root;
  zedx::testing::BuiltinImporter importer;
  ScriptedPrompts prompts;
  QWidget viewport;
  FakeAppWindow* window = nullptr;
  FakeCursor* cursor = nullptr;
  std::filesystem::path folder;
  std::string scenePath;
  bool loaded = false;
  std::unique_ptr<TesmorApp> app;
};
