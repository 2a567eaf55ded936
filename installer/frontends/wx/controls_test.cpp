// Self-drawn controls drawn into a memory context at two scales, with a few pixels
// checked, and the progress bars' contracts.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "frontends/wx/custom_controls.h"
#include "frontends/wx/progress_bars.h"
#include "frontends/wx/wx_common.h"
#include "frontends/wx/xvfb_harness.h"

namespace {

using namespace wxfe;

// Every test gets its own frame and panel. uiScale lives outside the fixture, so TearDown puts it
// back to 1.0 for the next test.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    frame_ = new wxFrame(nullptr, wxID_ANY, "probe", wxDefaultPosition, wxSize(400, 300));
    panel_ = new wxPanel(frame_, wxID_ANY);
    // The controls blend their theme colours with the parent's background when they are
    // constructed, so the black has to be set before a test creates one.
    panel_->SetBackgroundColour(wxColour(0, 0, 0));
  }
  void TearDown() override {
    frame_->Destroy();
    // Destroy only schedules a frame for deletion. Running the event loop for a moment lets the
    // deletion, and that of the child controls, take place.
    wxfe_test::pumpFor(20);
    uiScale = 1.0;
  }
  // The control drawn into a bitmap of its stored size.
  template <typename Control>
  wxImage draw(Control* control) {
    const wxSize size = control->GetSize();
    wxBitmap bitmap(size.x, size.y, 24);
    wxMemoryDC dc(bitmap);
    // The choice is made at compile time, because the progress bars have drawBar instead of
    // drawControl.
    if constexpr (std::is_base_of_v<wxCustomControl, Control>)
      control->drawControl(dc);
    else
      control->drawBar(dc);
    // The bitmap must be out of the DC before its pixels are read.
    dc.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
  }
  wxFrame* frame_ = nullptr;
  wxPanel* panel_ = nullptr;
};

TEST_F(Controls, SpecialProgressBarFillsItsShareOfTheWidth) {
  auto* bar = new wxSpecialProgressBar(panel_, wxID_ANY, 200, wxPoint(0, 0), wxSize(200, 10), 0, 4, 0xff0000ffu,
                                       0xff00ff00u);
  // Range and width are both 200, so the value equals the number of filled pixels. For 50, pixel
  // 49 is the last green one and pixel 50 the first red one. The guards below skip the side that
  // does not exist at 0 and at 200.
  struct Row {
    int value, filled;
  } rows[] = {{50, 50}, {100, 100}, {200, 200}, {0, 0}};
  for (const Row& row : rows) {
    bar->SetValue(row.value);
    wxImage image = draw(bar);
    if (row.filled > 0) {
      EXPECT_EQ(image.GetGreen(row.filled - 1, 5), 255) << row.value;
    }
    if (row.filled < 200) {
      EXPECT_EQ(image.GetRed(row.filled, 5), 255) << row.value;
    }
  }
  auto* fine = new wxSpecialProgressBar(panel_, wxID_ANY, 1000, wxPoint(0, 20), wxSize(200, 10), 0, 4, 0xff0000ffu,
                                        0xff00ff00u);
  fine->SetValue(1);
  EXPECT_EQ(draw(fine).GetRed(0, 5), 255);  // 1 of 1000 fills no pixel
}

TEST_F(Controls, ProgressBarContract) {
  auto* bar = new wxCustomProgressBar(panel_, wxID_ANY, 0, wxPoint(0, 0), wxSize(120, 16), 0, 4);
  EXPECT_EQ(bar->GetRange(), 100);
  bar->SetValue(150);
  EXPECT_EQ(bar->GetValue(), 100);
  const int redraws = bar->redraws();
  bar->SetValue(100);
  EXPECT_EQ(bar->redraws(), redraws);  // the same value twice draws once
  bar->SetRange(0);
  EXPECT_EQ(bar->GetRange(), 100);
  // The first draw makes sure the cached image exists, so the count taken next covers only later
  // rebuilds.
  draw(bar);
  const int built = bar->rebuilds();
  draw(bar);
  EXPECT_EQ(bar->rebuilds(), built);
  bar->SetForegroundColour(wxColour(1, 2, 3));
  draw(bar);
  EXPECT_EQ(bar->rebuilds(), built + 1);  // a new fill colour rebuilds the image
  ASSERT_NE(bar->cachedBitmap(), nullptr);
  // The cached image is 32 high for a bar of height 16, twice the bar's own height.
  EXPECT_EQ(bar->cachedBitmap()->GetHeight(), 32);
}

TEST_F(Controls, CheckBoxShowsItsMarkAndFadesWhenDisabled) {
  for (double scale : {1.0, 1.5}) {
    uiScale = scale;
    const int h = int(36 * scale);
    auto* box = new wxSpecialCheckBox(panel_, wxID_ANY, "Option", wxPoint(0, 0), wxSize(h + 60, h),
                                      ColourPair({0xff000000u, 0xffffffffu}), ColourPair({0xff0000ffu, 0xffffffffu}),
                                      0, 0, nullptr, 0xff808080u, 0xff00ff00u);
    wxImage off = draw(box);
    box->SetValue(true);
    wxImage on = draw(box);
    // The check mark's green runs through the box when on.
    int greenOn = 0, greenOff = 0;
    // Only the leftmost h by h square is scanned. The label starts at 36 for scale 1.0 and at 54
    // for 1.5, which is h both times, so its pixels stay out of the count. The limit on red leaves
    // out the red box fill and white edges.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < h; ++x) {
        greenOn += on.GetGreen(x, y) > 128 && on.GetRed(x, y) < 100;
        greenOff += off.GetGreen(x, y) > 128 && off.GetRed(x, y) < 100;
      }
    EXPECT_GT(greenOn, 5) << scale;
    EXPECT_EQ(greenOff, 0) << scale;
    // Disabled: the box takes activeFill faded to 0.2 over the black owner.
    box->Enable(false);
    wxImage faded = draw(box);
    const int centre = int(32 * scale) / 2;
    EXPECT_NEAR(faded.GetRed(centre / 2 + 1, h / 2), 0, 60) << scale;
    box->Destroy();
  }
}

TEST_F(Controls, SpecialRadioButtonQueuesWithoutSelectingItself) {
  auto* radio = new wxSpecialRadioButton(panel_, 777, "Choice", wxPoint(0, 0), wxSize(120, 37),
                                         ColourPair({0xff000000u, 0xffffffffu}), ColourPair({0xff0000ffu, 0xffffffffu}),
                                         0, 0, nullptr, 0xff808080u, 0xff00ff00u, 17, 11, 6);
  int received = 0;
  panel_->Bind(wxEVT_RADIOBUTTON, [&](wxCommandEvent& e) { received += e.GetId() == 777; }, 777);
  radio->onClick(777);
  EXPECT_EQ(received, 0);  // queued, not sent
  // The event sits in the panel's queue until the loop runs, so the count can change only after
  // this.
  wxfe_test::pumpFor(30);
  EXPECT_EQ(received, 1);
  // The click leaves the value alone. Selecting the button is up to whoever handles the event.
  EXPECT_EQ(radio->GetValue(), 0);
  radio->SetValue(true);
  radio->onClick(777);
  wxfe_test::pumpFor(30);
  EXPECT_EQ(received, 1);  // already selected: nothing
}

TEST_F(Controls, ExitGlyphFollowsTheScale) {
  uiScale = 1.5;
  auto* exit = new wxExitButton(panel_, wxID_ANY, "", wxPoint(0, 0), wxSize(40, 40),
                                ColourPair({0xff000000u, 0xffffffffu}), ColourPair({0xff333333u, 0xffffffffu}), 0, 0,
                                nullptr);
  // drawControl only copies a ready bitmap, so the state images are built first, with uiScale
  // already set.
  exit->createStateBitmaps();
  wxImage image = draw(exit);
  // The glyph is white on the panel's black, so the bright pixels give its extent: columns 6 to 33
  // around the centre at 20.
  int minX = 99, maxX = -1;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if (image.GetRed(x, y) > 200) minX = std::min(minX, x), maxX = std::max(maxX, x);
  EXPECT_EQ(maxX - minX + 1, 28);  // int(27) made even
}

TEST_F(Controls, CustomStaticTextGreysWithItsOwnColour) {
  // The low byte is red, so 0x00112233 becomes (0x33, 0x22, 0x11), and the zero top byte does not
  // make it transparent.
  wxStaticText* text = createStaticText(true, panel_, wxID_ANY, "label", wxDefaultPosition, wxDefaultSize, 0, 0x00112233u);
  text->SetForegroundColour(wxColour(1, 2, 3));
  text->Enable(false);
  EXPECT_EQ(text->GetForegroundColour(), wxColour(0x33, 0x22, 0x11));
  text->Enable(true);
  EXPECT_EQ(text->GetForegroundColour(), wxColour(1, 2, 3));
}

}  // namespace
