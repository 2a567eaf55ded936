// The developer overlay drawn inside the viewport: a Dear ImGui context fed with the
// viewport's mouse, wheel, keys and size, whose draw data ImGuiRenderer blends into the
// back buffer before it is presented. Inactive unless the application switches it on.
#pragma once

#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <swd/d3d12.h>

#include <cstdint>
#include <memory>

#include "app/imgui_renderer.h"

struct ImGuiContext;

// A mouse event in widget pixels; wheel steps are the angle delta / 120.
struct OverlayMouseEvent {
  enum Kind : int32_t {
    kMove = 0,
    kLeftPress = 1,
    kLeftRelease = 2,
    kMiddlePress = 3,
    kMiddleRelease = 4,
    kRightPress = 5,
    kRightRelease = 6,
    kWheel = 7
  };
  int32_t kind = kMove;
  double x = 0.0, y = 0.0;
  float wheelX = 0.0f, wheelY = 0.0f;
};

// A key event: the Qt key code, the event type (QEvent::KeyPress or KeyRelease), the Qt
// modifier flags and the Unicode code point of the event's text (0 for none).
struct OverlayKeyEvent {
  int key = 0;
  int type = 0;
  uint32_t modifiers = 0;
  uint32_t codePoint = 0;
};

class TesmorGUI {
 public:
  // Dear ImGui keeps this many key states; higher indices are ignored.
  static constexpr int kKeyStates = 512;
  // Characters a frame takes; Dear ImGui's own queue would grow without limit.
  static constexpr int kCharactersPerFrame = 16;
  // Dear ImGui needs a positive time step; frames are timed in whole milliseconds.
  static constexpr float kMinimumDeltaSeconds = 1e-4f;

  // The context and its style, the GPU objects on the presentation device and queue, the
  // font ("trebucbd.ttf" from the Windows folder at 14 pixels, else the built-in one).
  TesmorGUI(ID3D12Device5* device, ID3D12CommandQueue* queue);
  ~TesmorGUI();
  TesmorGUI(const TesmorGUI&) = delete;
  TesmorGUI& operator=(const TesmorGUI&) = delete;

  void setDisplaySize(unsigned width, unsigned height);
  // Whether Dear ImGui wants the mouse after the event.
  bool onMouseEvent(const OverlayMouseEvent& event);
  // True for a character; for a key, whether Dear ImGui wants the keyboard.
  bool onCharInput(const OverlayKeyEvent& event);

  // Starts the frame the window content is built in (render starts one itself when
  // nothing did; a frame left undrawn is finished first).
  void newFrame();
  // Finishes the frame and draws it into the back buffer (present state before and
  // after); `seconds` becomes the next frame's time step.
  void render(ID3D12Device5* device, ID3D12Resource* backBuffer, D3D12_CPU_DESCRIPTOR_HANDLE renderTarget,
              float seconds);

  // The key-state index of a Qt key code: ordinary keys by their code, Qt's special keys
  // (from Key_Escape up) at 256 + their offset; keypad Enter counts as Return.
  static int keyIndex(int qtKey);

  ImGuiContext* context() const { return context_; }
  const ImGuiRenderer& drawRenderer() const { return *renderer_; }
  // The built-in font stands in for the Windows one.
  bool usesBuiltInFont() const { return builtInFont_; }

  bool active = false;
  // Open collapsible sections of the options panel.
  int sectionDepth = 0;

 private:
  void makeCurrent() const;
  void loadFont();

  std::unique_ptr<ImGuiRenderer> renderer_;
  ImGuiContext* context_ = nullptr;
  uint8_t mouseDown_[3] = {0, 0, 0};      // left, right, middle
  uint8_t mouseReleased_[3] = {0, 0, 0};  // released since the last frame
  int charactersThisFrame_ = 0;
  bool frameStarted_ = false;
  bool builtInFont_ = false;
};
