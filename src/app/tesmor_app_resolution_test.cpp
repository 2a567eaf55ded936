// The render-resolution change on a small card (SWD_VIDEO_MEMORY_MB=64, set before the
// adapters are made, so this test is a program of its own): a size that does not fit is
// reported, stored as asked, and handed to the window all the same.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/testing/app_rig.h"
#include "renderer/scene/testing/builtin_importer.h"
#include "ui/testing/qt_printers.h"
#include "ui/testing/scripted_prompts.h"
#include "win/root.h"

namespace {

const int kSmallCard = setenv("SWD_VIDEO_MEMORY_MB", "64", 1);

TEST(ResolutionChange, ASizeBeyondTheCardIsReportedAndStillStored) {
  (void)kSmallCard;
  win::ScopedRoot root;
  ScriptedPrompts prompts;
  zedx::testing::BuiltinImporter importer;
  FakeAppWindow* window = nullptr;
  TesmorApp app(fakeWindowEnvironment(&window, &prompts));
  app.createMainWindow();
  attachCore(app, *window, 64, 36, &importer);
  app.core->devices()[0]->setSafeAllocations(true);

  app.onResolutionChange(96, 54);
  EXPECT_TRUE(prompts.asked.empty());
  prompts.answerButton(QMessageBox::Ok);
  app.onResolutionChange(8192, 8192);
  ASSERT_EQ(1u, prompts.asked.size());
  EXPECT_EQ(QStringLiteral("critical"), prompts.asked[0].call);
  EXPECT_EQ(QStringLiteral("Critical Error"), prompts.asked[0].title);
  EXPECT_EQ(QStringLiteral("Not enough memory to change render resolution!"), prompts.asked[0].text);
  EXPECT_EQ(8192, app.renderWidth);
  EXPECT_EQ(8192, app.renderHeight);
  EXPECT_EQ((QStringList{"applyRenderResolution(96, 54)", "applyRenderResolution(8192, 8192)"}),
            window->fake.calls.filter(QStringLiteral("applyRenderResolution")));
  // A size that fits makes the core ready again.
  app.onResolutionChange(64, 36);
  EXPECT_TRUE(app.core->outputsReady());
  EXPECT_EQ(1u, prompts.asked.size());
  app.renderer->release();
}

}  // namespace
