// The overlay on the software device: input between frames, the buffers' growth, the
// character and key queues, the time step, and the pixels it blends into a back buffer.
#include "foundation/thread_manager.h"  // before the Direct3D headers

#include <swd/d3d12.h>

#include <gtest/gtest.h>

#include <directx/d3dx12.h>
#include <imgui.h>

#include <QEvent>
#include <QImage>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "app/tesmor_gui.h"
#include "renderer/gpu/command_wrapper.h"

namespace {

// At four bytes a pixel, a 64-pixel row is exactly 256 bytes, the row pitch alignment Direct3D 12
// demands of buffer copies. Staging rows therefore have no padding; a wider target needs a larger
// pitch than the 256 written out in stage, fill and pixels.
constexpr unsigned kWidth = 64, kHeight = 48;

// The COM pointers here are raw and own one reference each, so whatever SetUp or makeBackBuffer
// creates must be released in TearDown.
struct OverlayFixture : testing::Test {
  ID3D12Device5* device = nullptr;
  ID3D12CommandQueue* queue = nullptr;
  std::unique_ptr<zedx::CommandWrapper> copies;
  ID3D12Resource* backBuffer = nullptr;
  ID3D12DescriptorHeap* rtvHeap = nullptr;
  std::unique_ptr<TesmorGUI> gui;

  void SetUp() override {
    // Without WINDIR the overlay takes its built-in font, so the results do not depend on the
    // fonts of the machine; the font test relies on this too.
    unsetenv("WINDIR");
    ASSERT_EQ(S_OK, D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device)));
    D3D12_COMMAND_QUEUE_DESC queueDesc{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(S_OK, device->CreateCommandQueue(&queueDesc, IID_PPV_ARGS(&queue)));
    copies = std::make_unique<zedx::CommandWrapper>(device, 0, queue, 1, D3D12_COMMAND_LIST_TYPE_DIRECT);
    makeBackBuffer(kWidth, kHeight);
    gui = std::make_unique<TesmorGUI>(device, queue);
    gui->setDisplaySize(kWidth, kHeight);
    // Dear ImGui works on one global current context. The tests call ImGui functions directly, so
    // the overlay's context has to be the current one.
    ImGui::SetCurrentContext(gui->context());
  }
  void TearDown() override {
    // The overlay and the copy wrapper were given the device and the queue, so they go before
    // those are released.
    gui.reset();
    copies.reset();
    if (rtvHeap) rtvHeap->Release();
    if (backBuffer) backBuffer->Release();
    queue->Release();
    device->Release();
  }

  void makeBackBuffer(unsigned width, unsigned height) {
    const CD3DX12_HEAP_PROPERTIES props(D3D12_HEAP_TYPE_DEFAULT);
    const CD3DX12_RESOURCE_DESC desc = CD3DX12_RESOURCE_DESC::Tex2D(
        DXGI_FORMAT_R8G8B8A8_UNORM, width, height, 1, 1, 1, 0, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET);
    // The texture starts in the present state, the state render and stage both expect to find and
    // to leave behind.
    ASSERT_EQ(S_OK, device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc,
                                                    D3D12_RESOURCE_STATE_PRESENT, nullptr,
                                                    IID_PPV_ARGS(&backBuffer)));
    D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_NONE,
                                        0};
    ASSERT_EQ(S_OK, device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&rtvHeap)));
    // A null description makes the view take the format of the texture itself.
    device->CreateRenderTargetView(backBuffer, nullptr, rtvHeap->GetCPUDescriptorHandleForHeapStart());
  }

  // A staging buffer of the back buffer's rows (256 bytes each), copied into the back
  // buffer (upload) or from it (readback) on the queue.
  ID3D12Resource* stage(D3D12_HEAP_TYPE heap, const std::function<void(uint8_t*)>& beforeCopy) {
    const CD3DX12_RESOURCE_DESC bufferDesc = CD3DX12_RESOURCE_DESC::Buffer(uint64_t(kHeight) * 256);
    const CD3DX12_HEAP_PROPERTIES props(heap);
    // The heap decides the direction. Direct3D 12 wants an upload buffer created in the generic
    // read state and a readback buffer in the copy destination state; the back buffer takes the
    // opposite role in the copy.
    const bool upload = heap == D3D12_HEAP_TYPE_UPLOAD;
    ID3D12Resource* staging = nullptr;
    EXPECT_EQ(S_OK, device->CreateCommittedResource(
                        &props, D3D12_HEAP_FLAG_NONE, &bufferDesc,
                        upload ? D3D12_RESOURCE_STATE_GENERIC_READ : D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                        IID_PPV_ARGS(&staging)));
    // The upload rows must be written before the copy is executed. The readback passes no callback
    // and maps the buffer after the return instead.
    if (beforeCopy) {
      uint8_t* mapped = nullptr;
      EXPECT_EQ(S_OK, staging->Map(0, nullptr, reinterpret_cast<void**>(&mapped)));
      beforeCopy(mapped);
      staging->Unmap(0, nullptr);
    }
    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{0,
                                                       {DXGI_FORMAT_R8G8B8A8_UNORM, kWidth, kHeight, 1, 256}};
    // The buffer side is addressed by its footprint, as a buffer has no rows of its own, and the
    // texture side by subresource 0.
    const CD3DX12_TEXTURE_COPY_LOCATION buffer(staging, footprint), texture(backBuffer, 0);
    const D3D12_RESOURCE_STATES copyState =
        upload ? D3D12_RESOURCE_STATE_COPY_DEST : D3D12_RESOURCE_STATE_COPY_SOURCE;
    copies->transitionBarrier(backBuffer, D3D12_RESOURCE_STATE_PRESENT, copyState);
    if (upload)
      copies->cmdList->CopyTextureRegion(&texture, 0, 0, 0, &buffer, nullptr);
    else
      copies->cmdList->CopyTextureRegion(&buffer, 0, 0, 0, &texture, nullptr);
    copies->transitionBarrier(backBuffer, copyState, D3D12_RESOURCE_STATE_PRESENT);
    copies->executeAndSignal();
    // Waiting here lets the caller read or release the staging buffer at once. The caller owns the
    // returned reference.
    copies->waitForGpu();
    return staging;
  }

  // Fills the back buffer with one colour (R, G, B, A bytes).
  void fill(const uint8_t rgba[4]) {
    // The buffer can be released straight away, because stage returns only after the GPU has
    // finished the copy.
    stage(D3D12_HEAP_TYPE_UPLOAD, [&](uint8_t* rows) {
      for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x) std::memcpy(rows + y * 256 + x * 4, rgba, 4);
    })->Release();
  }

  // The back buffer's pixels, R, G, B, A bytes, rows packed.
  std::vector<uint8_t> pixels() {
    ID3D12Resource* staging = stage(D3D12_HEAP_TYPE_READBACK, nullptr);
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    uint8_t* mapped = nullptr;
    EXPECT_EQ(S_OK, staging->Map(0, nullptr, reinterpret_cast<void**>(&mapped)));
    for (unsigned y = 0; y < kHeight; ++y)
      std::memcpy(&out[size_t(y) * kWidth * 4], mapped + y * 256, kWidth * 4);
    staging->Unmap(0, nullptr);
    staging->Release();
    return out;
  }

  // Makes the overlay's context current again after drawing, since the tests go on to query Dear
  // ImGui whatever context render left behind.
  void render(float seconds = 0.016f) {
    gui->render(device, backBuffer, rtvHeap->GetCPUDescriptorHandleForHeapStart(), seconds);
    ImGui::SetCurrentContext(gui->context());
  }
  // One frame whose foreground list holds what `draw` adds.
  template <class Draw>
  void frame(Draw draw) {
    // The foreground list belongs to the running frame, so the frame must be started before the
    // list is fetched.
    gui->newFrame();
    draw(*ImGui::GetForegroundDrawList());
    render();
  }
};

// A press and its release that both arrive between two frames must still be seen as a click, and
// must not last longer than one frame.
TEST_F(OverlayFixture, ClickBetweenFramesIsDownForExactlyOneFrame) {
  frame([](ImDrawList&) {});
  gui->onMouseEvent({OverlayMouseEvent::kMove, 10, 10, 0, 0});
  gui->onMouseEvent({OverlayMouseEvent::kLeftPress, 10, 10, 0, 0});
  gui->onMouseEvent({OverlayMouseEvent::kLeftRelease, 10, 10, 0, 0});
  render();  // an empty frame hands the button state on
  std::vector<bool> down;
  for (int i = 0; i < 3; ++i) {
    // The state is sampled inside a started frame, because IsMouseDown reports what that frame
    // took over. The three samples show the click once and then twice nothing.
    gui->newFrame();
    down.push_back(ImGui::IsMouseDown(ImGuiMouseButton_Left));
    render();
  }
  EXPECT_EQ(down, (std::vector<bool>{true, false, false}));
  // A button held across frames stays down until its release.
  gui->onMouseEvent({OverlayMouseEvent::kRightPress, 10, 10, 0, 0});
  render();
  gui->newFrame();
  EXPECT_TRUE(ImGui::IsMouseDown(ImGuiMouseButton_Right));
  render();
  gui->newFrame();
  EXPECT_TRUE(ImGui::IsMouseDown(ImGuiMouseButton_Right));
  gui->onMouseEvent({OverlayMouseEvent::kRightRelease, 10, 10, 0, 0});
  render();
  gui->newFrame();
  EXPECT_TRUE(ImGui::IsMouseDown(ImGuiMouseButton_Right));  // seen for the frame of its release
  render();
  gui->newFrame();
  EXPECT_FALSE(ImGui::IsMouseDown(ImGuiMouseButton_Right));
  render();
}

TEST_F(OverlayFixture, BuffersGrowToTheNeedPlusTheMargin) {
  const ImGuiRenderer& r = gui->drawRenderer();
  // The first buffers: the frame's need (one rectangle) plus the margins.
  frame([](ImDrawList& list) { list.AddRectFilled({1, 1}, {5, 5}, IM_COL32_WHITE); });
  EXPECT_EQ(r.frameResource(0).vertexCapacity, 4u + ImGuiRenderer::kVertexMargin);
  EXPECT_EQ(r.frameResource(0).indexCapacity, 6u + ImGuiRenderer::kIndexMargin);
  // 2000 rectangles: 8000 vertices and 12000 indices, over both first sizes; drawn with
  // frame resource 1.
  frame([](ImDrawList& list) {
    for (int i = 0; i < 2000; ++i) list.AddRectFilled({1, 1}, {5, 5}, IM_COL32_WHITE);
  });
  // The draw data stays valid after the frame is rendered until the next one starts, so the totals
  // are read before any further frame.
  const int vertices = ImGui::GetDrawData()->TotalVtxCount, indices = ImGui::GetDrawData()->TotalIdxCount;
  // Without a need this large the capacity checks below would prove no growth, so the test stops
  // here if the list came out smaller.
  ASSERT_GT(vertices, 5000);
  ASSERT_GT(indices, 10000);
  EXPECT_EQ(r.frameResource(1).vertexCapacity, uint32_t(vertices) + ImGuiRenderer::kVertexMargin);
  EXPECT_EQ(r.frameResource(1).indexCapacity, uint32_t(indices) + ImGuiRenderer::kIndexMargin);
  // Never shrunk.
  frame([](ImDrawList&) {});
  frame([](ImDrawList&) {});
  EXPECT_EQ(r.frameResource(1).vertexCapacity, uint32_t(vertices) + ImGuiRenderer::kVertexMargin);
}

TEST_F(OverlayFixture, CharactersAndKeys) {
  frame([](ImDrawList&) {});
  ImGuiIO& io = ImGui::GetIO();
  // Seventeen characters, 'a' to 'q', are sent to a frame that takes sixteen. The last one is
  // dropped, yet still reported as a character; the queue ends with 'p' at index 15.
  for (int i = 0; i < 17; ++i)
    EXPECT_TRUE(gui->onCharInput({Qt::Key_A, QEvent::KeyPress, 0, uint32_t('a' + i)}));
  EXPECT_EQ(io.InputQueueCharacters.Size, 16);
  EXPECT_EQ(io.InputQueueCharacters[15], ImWchar('a' + 15));
  render();
  // The next frame takes 16 again; a character beyond the basic plane is two units.
  gui->newFrame();
  EXPECT_TRUE(gui->onCharInput({0, QEvent::KeyPress, 0, 0x1F600}));
  EXPECT_TRUE(gui->onCharInput({0, QEvent::KeyPress, 0, 'z'}));
  // Two entries for two characters, not three, although the first one takes two units.
  EXPECT_EQ(io.InputQueueCharacters.Size, 2);
  render();

  // A key without a character: its state and the modifiers, nothing queued.
  bool before[TesmorGUI::kKeyStates];
  // A copy of the whole key table lets the loop below show that the event changed entry 274 and no
  // other.
  std::memcpy(before, io.KeysDown, sizeof before);
  gui->onCharInput({Qt::Key_Left, QEvent::KeyPress, uint32_t(Qt::ControlModifier | Qt::ShiftModifier), 0});
  EXPECT_EQ(io.InputQueueCharacters.Size, 0);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_TRUE(io.KeyShift);
  EXPECT_FALSE(io.KeyAlt);
  EXPECT_FALSE(io.KeySuper);
  for (int k = 0; k < TesmorGUI::kKeyStates; ++k) EXPECT_EQ(io.KeysDown[k], before[k] || k == 274) << k;
  // The modifiers are taken afresh from each event: this one carries only Alt, so Ctrl is off
  // again although no release of it was sent.
  gui->onCharInput({Qt::Key_Left, QEvent::KeyRelease, uint32_t(Qt::AltModifier), 0});
  EXPECT_FALSE(io.KeysDown[274]);
  EXPECT_TRUE(io.KeyAlt);
  EXPECT_FALSE(io.KeyCtrl);
}

// Needs no device, because keyIndex is static. Key_Escape is the first special key and gives 256 +
// 0; Key_Left lies 18 further and gives 274. Key_Enter would give 261 by its offset but is folded
// into Return's 260.
TEST(OverlayKeys, KeyIndices) {
  const struct {
    int qtKey, index;
  } cases[] = {{Qt::Key_Escape, 256}, {Qt::Key_Tab, 257},    {Qt::Key_Backspace, 259}, {Qt::Key_Return, 260},
               {Qt::Key_Enter, 260},  {Qt::Key_Insert, 262}, {Qt::Key_Delete, 263},    {Qt::Key_Home, 272},
               {Qt::Key_End, 273},    {Qt::Key_Left, 274},   {Qt::Key_Up, 275},        {Qt::Key_Right, 276},
               {Qt::Key_Down, 277},   {Qt::Key_PageUp, 278}, {Qt::Key_PageDown, 279},  {Qt::Key_Space, 32},
               {Qt::Key_A, 65},       {Qt::Key_Z, 90}};
  for (const auto& c : cases) EXPECT_EQ(TesmorGUI::keyIndex(c.qtKey), c.index) << c.qtKey;
  // Qt's telephony keys lie past the states.
  EXPECT_GE(TesmorGUI::keyIndex(Qt::Key_Call), TesmorGUI::kKeyStates);
}

// The index of Key_Call lies beyond the 512 entries of the key table, so the event must leave the
// table alone. It has no text either, so nothing is queued and the result is false.
TEST_F(OverlayFixture, KeyBeyondTheStatesIsIgnored) {
  frame([](ImDrawList&) {});
  EXPECT_FALSE(gui->onCharInput({Qt::Key_Call, QEvent::KeyPress, 0, 0}));
  EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 0);
}

TEST_F(OverlayFixture, ZeroMillisecondFrameGivesAPositiveStep) {
  frame([](ImDrawList&) {});
  // No newFrame precedes this call, so render starts and finishes a frame of its own before it
  // takes over the time step of zero.
  render(0.0f);
  EXPECT_GT(ImGui::GetIO().DeltaTime, 0.0f);
  gui->newFrame();  // Dear ImGui refuses a frame of no time
  // A step above the minimum is handed on unchanged.
  render(0.25f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().DeltaTime, 0.25f);
}

TEST_F(OverlayFixture, WithoutTheWindowsFontTheBuiltInOneIsUsed) {
  EXPECT_TRUE(gui->usesBuiltInFont());
  ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);
  // Dear ImGui's built-in font is 13 pixels high and the Windows one would be loaded at 14, so the
  // size tells them apart.
  EXPECT_FLOAT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 13.0f);
  // The other way to miss the font: the variable is set, but its folder does not exist. It has to
  // be set before the second overlay is constructed, because the font is chosen there.
  setenv("WINDIR", "/nonexistent", 1);
  TesmorGUI other(device, queue);
  unsetenv("WINDIR");
  EXPECT_TRUE(other.usesBuiltInFont());
}

TEST_F(OverlayFixture, BlendsHalfAlphaWhiteWithinTheScissor) {
  const uint8_t base[4] = {51, 102, 153, 255};
  fill(base);
  frame([](ImDrawList& list) {
    // The rectangle covers the whole target, so the clip rectangle alone limits what is drawn. Its
    // lower right corner is exclusive: 40 and 30 make column 39 and row 29 the last ones touched.
    list.PushClipRect({8, 8}, {40, 30});
    list.AddRectFilled({0, 0}, {float(kWidth), float(kHeight)}, IM_COL32(255, 255, 255, 128));
    list.PopClipRect();
  });
  const std::vector<uint8_t> image = pixels();
  auto at = [&](int x, int y, int c) { return int(image[(size_t(y) * kWidth + x) * 4 + c]); };
  // colour = a x source + (1 - a) x destination; alpha = (1 - a) x a.
  const double a = 128.0 / 255.0;
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(at(20, 20, c), std::lround(255.0 * (a + (1 - a) * base[c] / 255.0)), 1) << c;
  EXPECT_NEAR(at(20, 20, 3), std::lround(255.0 * (1 - a) * a), 1);
  // The scissor's edges: inside from (8, 8) to (39, 29), untouched outside.
  for (const auto& [x, y, inside] : {std::tuple{8, 8, true},
                                     {39, 29, true},
                                     {7, 20, false},
                                     {40, 20, false},
                                     {20, 7, false},
                                     {20, 30, false}})
    EXPECT_EQ(at(x, y, 0) != base[0], inside) << x << "," << y;

  // What the window looks like, when asked for: PROSKET_OVERLAY_PICTURE=FILE.
  if (const char* picture = std::getenv("PROSKET_OVERLAY_PICTURE"))
    QImage(image.data(), int(kWidth), int(kHeight), QImage::Format_RGBA8888).save(picture);
}

TEST_F(OverlayFixture, NothingIsDrawnWithoutADisplaySize) {
  const uint8_t base[4] = {10, 20, 30, 255};
  fill(base);
  // A width of zero alone leaves no display area, even with a valid height. The rectangle would
  // cover the first pixel, so that pixel keeping its base colour shows that nothing was drawn.
  gui->setDisplaySize(0, kHeight);
  frame([](ImDrawList& list) { list.AddRectFilled({0, 0}, {20, 20}, IM_COL32_WHITE); });
  const std::vector<uint8_t> image = pixels();
  EXPECT_EQ(image[0], 10);
  EXPECT_EQ(gui->drawRenderer().currentFrameResource(), 0);
}

}  // namespace
