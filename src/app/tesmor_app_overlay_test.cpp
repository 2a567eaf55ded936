// The overlay inside the application: when its window is built, what its options panel
// keeps within bounds, and the frame step drawing it over the image.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <QImage>
#include <QThread>

#include <cstdlib>

#include "app/app_renderer.h"
#include "app/overlay_widgets.h"
#include "app/tesmor_gui.h"
#include "app/testing/fake_app_window.h"
#include "settings/scene_props.h"
#include "ui/frame_mailbox.h"
#include "win/root.h"

namespace {

// An application with the presentation object, a core of built-in scenes and the
// overlay, unlocked as ZEDX_UNLOCK_IMGUI=1 does.
struct OverlayRig {
  OverlayRig() {
    setenv("ZEDX_UNLOCK_IMGUI", "1", 1);
    AppEnvironment e;
    e.makeWindow = [this](TesmorApp&) {
      auto made = std::make_unique<FakeAppWindow>();
      window = made.get();
      return std::unique_ptr<AppWindow>(std::move(made));
    };
    app = std::make_unique<TesmorApp>(std::move(e));
    app->createMainWindow();
    SystemFacts facts;
    facts.kernelRelease = "test";
    app->renderer = std::make_unique<AppRenderer>(&window->mailbox, 320, 180, ZE::Table<int>(), facts);
    app->core = std::make_unique<zedx::TesmorCore>(64, 36, app->renderer->deviceList(),
                                                   app->renderer->presentQueue());
    app->createOverlay();
    unsetenv("ZEDX_UNLOCK_IMGUI");
  }
  ~OverlayRig() {
    app->core->shutdown();
    app->core.reset();
    app->overlay.reset();
    app->renderer->release();
  }
  // The newest presented image, once the queue has handed over `count` of them.
  FramePixels presented(uint64_t count) {
    app->core->waitForGpus();
    for (int i = 0; i < 2000 && window->mailbox.handOverCount() < count; ++i) QThread::msleep(1);
    FramePixels pixels;
    window->mailbox.takeNewest(pixels);
    return pixels;
  }
  // Builds one frame of the window and ends it as the presentation would.
  void frame() {
    app->drawOverlayWindow();
    ImGui::SetCurrentContext(app->overlay->context());
    if (ImGui::GetCurrentContext()->WithinFrameScope) ImGui::EndFrame();
  }
  ImGuiWindow* tesmorWindow() {
    ImGui::SetCurrentContext(app->overlay->context());
    return ImGui::FindWindowByName("Tesmor");
  }
  win::ScopedRoot root;
  FakeAppWindow* window = nullptr;
  std::unique_ptr<TesmorApp> app;
};

TEST(TesmorAppOverlay, ActiveOnlyWhenUnlocked) {
  OverlayRig rig;
  ASSERT_TRUE(rig.app->overlay);
  EXPECT_TRUE(rig.app->overlay->active);
  unsetenv("ZEDX_UNLOCK_IMGUI");
  rig.app->createOverlay();
  EXPECT_FALSE(rig.app->overlay->active);
  setenv("ZEDX_UNLOCK_IMGUI", "0", 1);
  rig.app->createOverlay();
  EXPECT_FALSE(rig.app->overlay->active);
  unsetenv("ZEDX_UNLOCK_IMGUI");
}

TEST(TesmorAppOverlay, NoWindowInFirstPersonMode) {
  OverlayRig rig;
  rig.app->firstPersonMode = true;
  rig.frame();
  EXPECT_EQ(nullptr, rig.tesmorWindow());
  EXPECT_FALSE(rig.app->overlayShown());
  rig.app->firstPersonMode = false;
  rig.frame();
  ImGuiWindow* window = rig.tesmorWindow();
  ASSERT_NE(nullptr, window);
  // First shown collapsed at (20, 20).
  EXPECT_TRUE(window->Collapsed);
  EXPECT_FLOAT_EQ(window->Pos.x, 20.0f);
  EXPECT_FLOAT_EQ(window->Pos.y, 20.0f);
}

TEST(TesmorAppOverlay, OptionsKeepTheirBounds) {
  OverlayRig rig;
  TesmorApp& app = *rig.app;
  app.core->readSettings()->debugTex = 40;
  app.core->applySettings();
  app.sceneSettings->setAoSamples(0);
  app.sceneSettings->setAoRadius(500.0);
  app.sceneSettings->setAoBiasX(-7.0);
  // The panel's content within a frame of its own (the window starts collapsed).
  app.overlay->newFrame();
  ImGui::Begin("Panel");
  app.drawOptionsOverlay();
  ImGui::End();
  ImGui::EndFrame();
  EXPECT_EQ(app.core->readSettings()->debugTex, 23);
  EXPECT_EQ(app.sceneSettings->aoSamples(), 1);
  EXPECT_DOUBLE_EQ(app.sceneSettings->aoRadius(), 30.0);
  // Only the open section's sliders clamp: the advanced section is closed.
  EXPECT_DOUBLE_EQ(app.sceneSettings->aoBiasX(), -7.0);
  EXPECT_EQ(app.overlay->sectionDepth, 0);
}

TEST(TesmorAppOverlay, PausedTicksLeaveTheOverlayUndrawnAndGoOn) {
  OverlayRig rig;
  rig.app->paused = true;
  for (int i = 0; i < 3; ++i) rig.app->renderFrame();
  rig.app->paused = false;
  rig.app->renderFrame();
  EXPECT_TRUE(rig.app->overlay->drawRenderer().frameResource(0).vertexBuffer);
}

TEST(TesmorAppOverlay, DebugTextureNames) {
  EXPECT_STREQ(debugTextureName(0).text(), "DBG_TEX_NONE");
  EXPECT_STREQ(debugTextureName(1).text(), "DBG_TEX_RGB_CURR_COLOR");
  EXPECT_STREQ(debugTextureName(14).text(), "DBG_TEX_CHECKER_COL_FILTD");
  EXPECT_STREQ(debugTextureName(23).text(), "DBG_TEX_NOISE_LEVEL");
  EXPECT_STREQ(debugTextureName(24).text(), "DBG_TEX_NONE");
  EXPECT_STREQ(debugTextureName(-1).text(), "DBG_TEX_NONE");
}

TEST(TesmorAppOverlay, RadiusBoundStepsStayWithinOneAndAThousand) {
  const struct {
    float bound, decreased, increased;
  } cases[] = {{30.0f, 15.0f, 60.0f},
               {1.5f, 1.0f, 3.0f},
               {1.0f, 1.0f, 2.0f},
               {600.0f, 300.0f, 1000.0f},
               {1000.0f, 500.0f, 1000.0f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(decreasedRadiusBound(c.bound), c.decreased) << c.bound;
    EXPECT_FLOAT_EQ(increasedRadiusBound(c.bound), c.increased) << c.bound;
  }
}

TEST(TesmorAppOverlay, TheFrameStepDrawsTheOverlayOverTheImage) {
  OverlayRig rig;
  rig.app->renderFrame();
  rig.app->renderFrame();  // the first image is still empty
  const FramePixels collapsed = rig.presented(2);
  ASSERT_EQ(collapsed.width, 320);
  // Opened, the window covers (20, 20) to (270, 520) of the viewport, the image's first
  // 180 rows.
  ImGui::SetCurrentContext(rig.app->overlay->context());
  ImGui::SetWindowCollapsed("Tesmor", false);
  rig.app->renderFrame();
  rig.app->renderFrame();
  EXPECT_TRUE(rig.app->overlay->drawRenderer().frameResource(1).vertexBuffer);
  const FramePixels open = rig.presented(4);
  ASSERT_EQ(open.width, 320);
  auto red = [](const FramePixels& f, int x, int y) {
    return int(f.bytes[(size_t(y) * size_t(f.width) + size_t(x)) * 4]);
  };
  // The empty scene's light environment around a dark window; collapsed, the title bar alone.
  EXPECT_LT(red(collapsed, 100, 28), 100);
  EXPECT_GT(red(collapsed, 100, 150), 150);
  EXPECT_LT(red(open, 100, 150), 100);
  EXPECT_GT(red(open, 300, 150), 150);
  // What it looks like, when asked for: PROSKET_OVERLAY_PICTURE=FILE.
  if (const char* picture = std::getenv("PROSKET_OVERLAY_PICTURE")) {
    QImage(open.bytes.data(), open.width, open.height, QImage::Format_RGBA8888).save(picture);
    QImage(collapsed.bytes.data(), collapsed.width, collapsed.height, QImage::Format_RGBA8888)
        .save(QString::fromUtf8(picture) + ".collapsed.png");
  }
}

}  // namespace
