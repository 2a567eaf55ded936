/*
 * Runs a Dear ImGui overlay in a context of its own: Qt-style mouse and key events become ImGui
 * input, and finished frames go to the renderer. Input, newFrame and render each make the context
 * current first and leave it so. A frame goes from newFrame through the content's widgets to
 * render, which starts one itself if none is open; frameStarted_ keeps the two paired. Button
 * changes are held in mouseDown_ and mouseReleased_ until render passes them on, so the next frame
 * sees them.
 */
#include "app/tesmor_gui.h"

#include <imgui.h>

#include <QEvent>
#include <Qt>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Dear ImGui's keys and where they sit in the key states.
struct KeyBinding {
  ImGuiKey key;
  int index;
};
// The indices are the results of keyIndex and must change with it. Qt::Key_Left, for example, lies
// 18 above Qt::Key_Escape, giving 256 + 18 = 274; letters and space keep their Qt codes.
constexpr KeyBinding kKeyMap[] = {
    {ImGuiKey_Tab, 257},      {ImGuiKey_LeftArrow, 274}, {ImGuiKey_RightArrow, 276},
    {ImGuiKey_UpArrow, 275},  {ImGuiKey_DownArrow, 277}, {ImGuiKey_PageUp, 278},
    {ImGuiKey_PageDown, 279}, {ImGuiKey_Home, 272},      {ImGuiKey_End, 273},
    {ImGuiKey_Insert, 262},   {ImGuiKey_Delete, 263},    {ImGuiKey_Backspace, 259},
    {ImGuiKey_Space, 32},     {ImGuiKey_Enter, 260},     {ImGuiKey_Escape, 256},
    {ImGuiKey_A, 65},         {ImGuiKey_C, 67},          {ImGuiKey_V, 86},
    {ImGuiKey_X, 88},         {ImGuiKey_Y, 89},          {ImGuiKey_Z, 90}};

bool readable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

}  // namespace

// The new context is current only while it is set up; a context that was current before is put
// back at the end. The renderer has to exist before loadFont, which uploads the font texture
// through it.
TesmorGUI::TesmorGUI(ID3D12Device5* device, ID3D12CommandQueue* queue) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_HasSetMousePos;
  io.IniFilename = nullptr;  // no settings file
  io.LogFilename = nullptr;
  for (const KeyBinding& binding : kKeyMap) io.KeyMap[binding.key] = binding.index;

  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 4.0f;
  style.FrameRounding = 2.0f;
  style.GrabRounding = 2.0f;
  style.Colors[ImGuiCol_WindowBg].w = 0.85f;
  style.Colors[ImGuiCol_TitleBgActive] = ImVec4(0.1f, 0.3f, 0.25f, 1.0f);
  style.Colors[ImGuiCol_TitleBgCollapsed] = ImVec4(0.1f, 0.3f, 0.25f, 0.8f);

  renderer_ = std::make_unique<ImGuiRenderer>(device, queue);
  loadFont();
  if (previous) ImGui::SetCurrentContext(previous);
}

TesmorGUI::~TesmorGUI() {
  if (context_) {
    // Clears the current context only if it is this one, so another that is in use stays current.
    if (ImGui::GetCurrentContext() == context_) ImGui::SetCurrentContext(nullptr);
    ImGui::DestroyContext(context_);
  }
  renderer_.reset();
}

void TesmorGUI::makeCurrent() const {
  ImGui::SetCurrentContext(context_);
}

// Needs this object's context current and renderer_ made. A missing or empty WINDIR, an unreadable
// file or a failed load all end in the built-in font.
void TesmorGUI::loadFont() {
  ImGuiIO& io = ImGui::GetIO();
  const char* windows = std::getenv("WINDIR");
  ImFont* font = nullptr;
  if (windows && *windows) {
    const std::string path = std::string(windows) + "/Fonts/trebucbd.ttf";
    // Dear ImGui treats an unreadable font file as a programming error.
    if (readable(path)) font = io.Fonts->AddFontFromFileTTF(path.c_str(), 14.0f);
  }
  if (!font) {
    io.Fonts->Clear();
    io.Fonts->AddFontDefault();
    builtInFont_ = true;
  }
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  const uint64_t id = renderer_->uploadFont(pixels, width, height);
  // Dear ImGui hands this id back with the draw commands that use the font texture.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(id)));
}

void TesmorGUI::setDisplaySize(unsigned width, unsigned height) {
  makeCurrent();
  ImGui::GetIO().DisplaySize = ImVec2(float(width), float(height));
}

// A release is only noted here and the button stays down until render has passed it on. The slots
// follow Dear ImGui's order: 0 left, 1 right, 2 middle. The returned capture flag was worked out
// by the last NewFrame, before this event.
bool TesmorGUI::onMouseEvent(const OverlayMouseEvent& event) {
  makeCurrent();
  ImGuiIO& io = ImGui::GetIO();
  switch (event.kind) {
    case OverlayMouseEvent::kMove:
      io.MousePos = ImVec2(float(event.x), float(event.y));
      break;
    case OverlayMouseEvent::kLeftPress:
      mouseDown_[0] = 1;
      break;
    case OverlayMouseEvent::kLeftRelease:
      mouseReleased_[0] = 1;
      break;
    case OverlayMouseEvent::kMiddlePress:
      mouseDown_[2] = 1;
      break;
    case OverlayMouseEvent::kMiddleRelease:
      mouseReleased_[2] = 1;
      break;
    case OverlayMouseEvent::kRightPress:
      mouseDown_[1] = 1;
      break;
    case OverlayMouseEvent::kRightRelease:
      mouseReleased_[1] = 1;
      break;
    case OverlayMouseEvent::kWheel:
      io.MouseWheel += event.wheelY;
      break;
    default:
      break;
  }
  return io.WantCaptureMouse;
}

// Moves Qt's special keys, whose codes start at Qt::Key_Escape, down to 256 and up; other codes
// stay as they are. Both Enter keys share one index: Qt::Key_Return is 4 above Escape, so 260. The
// result can exceed the key states, so callers must check its range.
int TesmorGUI::keyIndex(int qtKey) {
  if (qtKey == Qt::Key_Enter) qtKey = Qt::Key_Return;
  if (qtKey >= Qt::Key_Escape) return 256 + (qtKey - Qt::Key_Escape);
  return qtKey;
}

// An event with a code point is text and is reported as used even when nothing could be added.
// Others update the key states and modifiers, and Dear ImGui's capture flag is the answer.
bool TesmorGUI::onCharInput(const OverlayKeyEvent& event) {
  makeCurrent();
  ImGuiIO& io = ImGui::GetIO();
  if (event.codePoint != 0) {
    ImWchar16 units[2];
    int count = 0;
    const uint32_t c = event.codePoint;
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // Splits the code point into a UTF-16 surrogate pair. For U+1F600 the remainder is 0xF600,
      // giving 0xD83D and 0xDE00. The pair counts as two against the limit per frame.
      units[count++] = ImWchar16(0xD800 + ((c - 0x10000) >> 10));
      units[count++] = ImWchar16(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else if (c < 0x10000) {
      units[count++] = ImWchar16(c);
    }
    for (int i = 0; i < count && charactersThisFrame_ < kCharactersPerFrame; ++i, ++charactersThisFrame_)
      io.AddInputCharacterUTF16(units[i]);
    return true;
  }
  const int index = keyIndex(event.key);
  if (index >= 0 && index < kKeyStates) {
    if (event.type == QEvent::KeyPress) io.KeysDown[index] = true;
    if (event.type == QEvent::KeyRelease) io.KeysDown[index] = false;
  }
  io.KeyCtrl = (event.modifiers & Qt::ControlModifier) != 0;
  io.KeyAlt = (event.modifiers & Qt::AltModifier) != 0;
  io.KeyShift = (event.modifiers & Qt::ShiftModifier) != 0;
  io.KeySuper = false;
  return io.WantCaptureKeyboard;
}

void TesmorGUI::newFrame() {
  makeCurrent();
  // A frame built but never drawn (a paused tick presents without the overlay) is
  // finished unseen, so that Dear ImGui's frames stay paired.
  if (frameStarted_) {
    ImGui::Render();
    frameStarted_ = false;
  }
  ImGuiIO& io = ImGui::GetIO();
  // Written as a negation so that NaN is replaced too.
  if (!(io.DeltaTime > 0.0f)) io.DeltaTime = kMinimumDeltaSeconds;
  ImGui::NewFrame();
  frameStarted_ = true;
}

void TesmorGUI::render(ID3D12Device5*, ID3D12Resource* backBuffer, D3D12_CPU_DESCRIPTOR_HANDLE renderTarget,
                       float seconds) {
  makeCurrent();
  ImGuiIO& io = ImGui::GetIO();
  const float width = io.DisplaySize.x, height = io.DisplaySize.y;
  // Without a display size the held button changes and the character count stay as they are for a
  // later render.
  if (!(width > 0.0f) || !(height > 0.0f)) {
    // Nothing is drawn; a frame the content began still has to end.
    if (frameStarted_) ImGui::EndFrame();
    frameStarted_ = false;
    return;
  }
  if (!frameStarted_) newFrame();
  // The frame has already begun, so these states take effect at the next NewFrame.
  io.MouseDown[0] = mouseDown_[0] != 0;
  io.MouseDown[1] = mouseDown_[1] != 0;
  io.MouseDown[2] = mouseDown_[2] != 0;
  io.MouseDown[3] = io.MouseDown[4] = false;
  ImGui::Render();
  frameStarted_ = false;
  charactersThisFrame_ = 0;
  // A click that began and ended between two frames is down for exactly one.
  for (int b = 0; b < 3; ++b)
    if (mouseReleased_[b]) mouseDown_[b] = mouseReleased_[b] = 0;
  if (const ImDrawData* data = ImGui::GetDrawData())
    renderer_->draw(*data, backBuffer, renderTarget, width, height);
  // Sets the time step for the next frame; zero, negative and NaN values become the minimum.
  io.DeltaTime = seconds > kMinimumDeltaSeconds ? seconds : kMinimumDeltaSeconds;
}
