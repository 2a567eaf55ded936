// The in-viewport overlay: its creation, the input it takes from the viewport and the
// content of its window.
#include "foundation/thread_manager.h"  // before the Direct3D headers
#include "renderer/core/tesmor_core.h"  // before Qt: its keywords are macros

#include "app/tesmor_app.h"

#include <imgui.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cfloat>
#include <cstdlib>

#include "app/app_renderer.h"
#include "app/app_window.h"
#include "app/overlay_widgets.h"
#include "app/tesmor_gui.h"
#include "app/test_runner.h"
#include "settings/scene_props.h"

namespace {

// Passes viewport input to an ImGui overlay and builds the content of its window. Setting
// ZEDX_UNLOCK_IMGUI to a nonzero number makes the overlay active; input and drawing then both
// depend on overlayShown(). The input methods translate Qt events and return whether the overlay
// took them, and a taken mouse or key event raises overlayInputMark, which drawing counts down.
// The widgets edit the core's settings in place, followed by applySettings(), while the ambient
// occlusion values go through sceneSettings.
bool unlockedByEnvironment() {
  const char* value = std::getenv("ZEDX_UNLOCK_IMGUI");
  return value && std::atoi(value) != 0;
}

OverlayMouseEvent::Kind mouseKind(const QMouseEvent& event) {
  // Qt sends a double-click event in place of the second press, so it has to count as a press;
  // otherwise the overlay would see a release without one.
  const bool press = event.type() == QEvent::MouseButtonPress || event.type() == QEvent::MouseButtonDblClick;
  switch (event.button()) {
    case Qt::LeftButton:
      return press ? OverlayMouseEvent::kLeftPress : OverlayMouseEvent::kLeftRelease;
    case Qt::MiddleButton:
      return press ? OverlayMouseEvent::kMiddlePress : OverlayMouseEvent::kMiddleRelease;
    case Qt::RightButton:
      return press ? OverlayMouseEvent::kRightPress : OverlayMouseEvent::kRightRelease;
    // Other buttons have no counterpart here. overlayTakesMouse reads kMove as "no button" and
    // sends nothing more.
    default:
      return OverlayMouseEvent::kMove;
  }
}

}  // namespace

void TesmorApp::createOverlay() {
  // Read ahead of the early return, so the path is available even when no device exists and no
  // overlay is made.
  testDropPath = qEnvironmentVariable("PROSKET_TEST_DROP");
  if (!renderer || renderer->deviceList().count() == 0) return;
  overlay = std::make_unique<TesmorGUI>(renderer->deviceList()[0], renderer->presentQueue());
  overlay->active = unlockedByEnvironment();
  if (mainWindow) {
    const QSize size = mainWindow->viewportSize();
    // Negative sizes become 0 before the cast; as unsigned, -1 would turn into 4294967295.
    overlay->setDisplaySize(unsigned(std::max(0, size.width())), unsigned(std::max(0, size.height())));
  }
}

bool TesmorApp::overlayShown() const {
  // An active overlay still hides in first-person mode and during snapshot rendering, and then it
  // takes no input either.
  return overlay && overlay->active && !firstPersonMode && !isSnapshotRendering();
}

void TesmorApp::setOverlayDisplaySize(int width, int height) {
  if (overlay) overlay->setDisplaySize(unsigned(std::max(0, width)), unsigned(std::max(0, height)));
}

bool TesmorApp::overlayTakesWheel(const OverlayWheelRecord& record) {
  if (!overlayShown()) return false;
  OverlayMouseEvent event;
  event.kind = OverlayMouseEvent::kWheel;
  event.x = record.position.x();
  event.y = record.position.y();
  event.wheelX = record.stepsX;
  event.wheelY = record.stepsY;
  return overlay->onMouseEvent(event);
}

void TesmorApp::requestOverlayRedraw(int frames) {
  // Takes the larger request instead of adding them up: a burst of events asking for 2 frames each
  // leaves the mark at 2, and a request for 1 does not lower it.
  overlayInputMark = std::max(overlayInputMark, frames);
}

bool TesmorApp::overlayTakesMouse(QMouseEvent* event) {
  if (!event || !overlayShown()) return false;
  OverlayMouseEvent move;
  move.x = event->localPos().x();
  move.y = event->localPos().y();
  // The position goes first for each event type, so that a press or release that follows acts
  // where the cursor is now.
  bool taken = overlay->onMouseEvent(move);
  if (event->type() != QEvent::MouseMove) {
    OverlayMouseEvent button = move;
    button.kind = mouseKind(*event);
    // For a press or release the answer to the button event replaces the answer to the move.
    if (button.kind != OverlayMouseEvent::kMove) taken = overlay->onMouseEvent(button);
  }
  if (taken) requestOverlayRedraw(2);
  return taken;
}

bool TesmorApp::overlayTakesKey(QKeyEvent* event) {
  if (!event || !overlayShown()) return false;
  OverlayKeyEvent key;
  key.key = event->key();
  key.type = int(event->type());
  key.modifiers = uint32_t(event->modifiers());
  // Converted to whole code points, so a character stored as a surrogate pair arrives as one. The
  // code point is set only for presses: "a" gives 97, while Return, Delete and any release give 0.
  const QVector<uint> text = event->text().toUcs4();
  // Control characters (Return, Tab, Backspace) are keys, not text.
  key.codePoint = event->type() == QEvent::KeyPress && !text.isEmpty() && text[0] >= 0x20 && text[0] != 0x7F
                      ? text[0]
                      : 0;
  // The overlay receives the key in any case, but a printable character counts as taken only while
  // ImGui wants text. Letters typed with no text field active are thus left to the viewport.
  const bool taken = overlay->onCharInput(key) && (key.codePoint == 0 || ImGui::GetIO().WantTextInput);
  if (taken) requestOverlayRedraw(2);
  return taken;
}

void TesmorApp::overlayTabButton(const char* label, int tab, bool firstInRow) {
  // Remembered before the button is drawn, because a click changes overlayTab. Testing it again
  // for the pop could leave ImGui's style stack unbalanced.
  const bool current = overlayTab == tab;
  if (current) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.1f, 0.4f, 0.3f, 1.0f));
  if (!firstInRow) ImGui::SameLine();
  if (ImGui::Button(label)) overlayTab = tab;
  if (current) ImGui::PopStyleColor();
}

void TesmorApp::drawOverlayWindow() {
  if (!overlayShown()) return;
  overlay->newFrame();
  // Position and size are only defaults for a window ImGui has no stored state for; the collapsed
  // state is set once per run, and the user can open the window afterwards.
  ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f), ImGuiCond_FirstUseEver, ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(250.0f, 500.0f), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowCollapsed(true, ImGuiCond_Once);
  // The result is not needed: ImGui requires End() whether or not the window is collapsed.
  ImGui::Begin("Tesmor");
  try {
    if (testRunner) {
      const ZUtils::RefString status = testRunner->statusText();
      if (status.length() > 0) overlayTextLine("%s", status.text());
    }
    overlayTabButton("Options", 0, true);
    ImGui::Separator();
    if (overlayTab == 0) drawOptionsOverlay();
    // Counts down once per drawn overlay frame, so a request for 2 is used up after two of them.
    if (overlayInputMark > 0) --overlayInputMark;
  } catch (...) {
    // An exception from the content must not leave the window or the frame open, since the next
    // newFrame() expects both closed. It is passed on after that.
    ImGui::End();
    ImGui::EndFrame();
    throw;
  }
  ImGui::End();
  ImGui::EndFrame();
}

void TesmorApp::drawOptionsOverlay() {
  if (!core) return;
  zedx::CoreSettings& settings = *core->readSettings();
  overlayTextLine("%s", debugTextureName(settings.debugTex).text());
  float debugTexture = float(settings.debugTex);
  // The slider works on a float, so the result is cut to an integer and clamped again: 7.9 selects
  // texture 7.
  if (clampedSlider("Debug Texture ID", debugTexture, 0.0f, 23.0f, "%.0f"))
    settings.debugTex = std::clamp(int(debugTexture), 0, 23);

  struct GizmoSwitch {
    const char* label;
    const char* help;
  };
  static constexpr GizmoSwitch kSwitches[3] = {
      {"Alternative translator",
       "Generally worse. Test if there's\na case where it works better\nthan the default. Implemented\nonly "
       "for X/Y/Z"},
      {"Alternative rotator",
       "Behaves like 3dsMax - rotates\ninfinitely based on distance from\ncursor to rotator"},
      {"Alternative scaler",
       "Behaves like 3dsMax - scaling\nslows down toward zero\nwithout inverting direction"}};
  for (int i = 0; i < 3; ++i) {
    bool on = settings.view.switches[i] != 0;
    if (ImGui::Checkbox(kSwitches[i].label, &on)) settings.view.switches[i] = on ? 1 : 0;
    helpMarker(kSwitches[i].help);
    // Drawn straight after the rotator's switch, which it belongs to; it writes directly into the
    // settings.
    if (i == 1) clampedSlider("Alt rotator sensitivity", settings.view.one, 0.01f, 3.0f, "%.3f");
  }
  ImGui::Separator();
  // The floor keeps the slider's upper limit from falling below its lower one when the scene is
  // very small.
  const float depthLimit = std::max(0.1f, core->sceneExtent());
  // The settings hold the inverse: a depth of 50 is stored as 0.02. The minimum of 0.1 keeps the
  // division finite, with 10 as the largest result.
  if (clampedSlider("Max z depth", maxZDepth, 0.1f, depthLimit, "%.3f"))
    settings.invSceneExtent = 1.0f / maxZDepth;
  ImGui::Separator();
  // Must come before the early return below, or edits made while the advanced section is closed
  // would not be applied.
  core->applySettings();

  SceneProps& scene = *sceneSettings;
  float radius = float(scene.aoRadius());
  if (clampedSlider("AO Radius", radius, 0.0f, aoRadiusBound, "%.3f")) scene.setAoRadius(radius);
  float samples = float(scene.aoSamples());
  if (clampedSlider("AO Samples", samples, 1.0f, 50.0f, "%.0f"))
    scene.setAoSamples(std::clamp(int(samples), 1, 50));
  ImGui::Separator();

  // Fixed before sectionDepth changes, because it also decides at the end whether to pop: an open
  // TreeNode needs TreePop, a CollapsingHeader does not.
  const bool nested = overlay->sectionDepth > 0;
  const bool open =
      nested ? ImGui::TreeNode("Advanced AO options") : ImGui::CollapsingHeader("Advanced AO options");
  // A closed TreeNode has pushed nothing, so leaving without TreePop is correct.
  if (!open) return;
  ++overlay->sectionDepth;
  // The sliders below read their values after this, while radius and samples were already drawn
  // above and show the reset in the next frame.
  if (ImGui::Button("Reset")) resetAmbientOcclusion();
  ImGui::SameLine();
  // Dec and Inc move only the upper end of the AO Radius slider; the scene's radius is not written
  // here.
  if (ImGui::Button("Dec")) aoRadiusBound = decreasedRadiusBound(aoRadiusBound);
  ImGui::SameLine();
  if (ImGui::Button("Inc")) aoRadiusBound = increasedRadiusBound(aoRadiusBound);
  float distribution = float(scene.aoDistribution());
  if (clampedSlider("Distribution", distribution, -3.0f, 3.0f, "%.3f")) scene.setAoDistribution(distribution);
  float falloff = float(scene.aoFalloff());
  if (clampedSlider("Falloff", falloff, 0.0f, FLT_MAX, "%.3f")) scene.setAoFalloff(falloff);
  float bias[3] = {float(scene.aoBiasX()), float(scene.aoBiasY()), float(scene.aoBiasZ())};
  if (clampedSlider("Bias X", bias[0], -1.0f, 1.0f, "%.3f")) scene.setAoBiasX(bias[0]);
  if (clampedSlider("Bias Y", bias[1], -1.0f, 1.0f, "%.3f")) scene.setAoBiasY(bias[1]);
  if (clampedSlider("Bias Z", bias[2], -1.0f, 1.0f, "%.3f")) scene.setAoBiasZ(bias[2]);
  bool invert = scene.aoInvert() != 0;
  if (ImGui::Checkbox("Invert", &invert)) scene.setAoInvert(invert ? 1 : 0);
  bool doubleSided = scene.aoDoubleSided() != 0;
  if (ImGui::Checkbox("Double Sided", &doubleSided)) scene.setAoDoubleSided(doubleSided ? 1 : 0);
  --overlay->sectionDepth;
  if (nested) ImGui::TreePop();
}
