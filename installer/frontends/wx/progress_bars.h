// The progress bars: a rounded, shaded bar drawn once into a two-state image and
// shown by copying six pieces of it, a flat bar of two rectangles, and the native
// gauge behind the same interface.
#pragma once

#include <wx/bitmap.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/panel.h>

#include <cstdint>
#include <vector>

namespace wxfe {

class ProgressBarInterface {
 public:
  virtual ~ProgressBarInterface() = default;
  virtual int GetRange() = 0;
  virtual void SetRange(int range) = 0;
  virtual int GetValue() = 0;
  virtual void SetValue(int value) = 0;
};

// Grid helpers of the rounded bar.
wxColour scaleColour(const wxColour& c, float f);
std::vector<float> circleDistanceField(int r, int n);
void smoothColourGrid(std::vector<wxColour>& grid, int w, int h, float weight);

class wxCustomProgressBar : public wxPanel, public ProgressBarInterface {
 public:
  wxCustomProgressBar(wxWindow* parent, int id, int range, wxPoint pos, wxSize size, long style, int cornerRadius);
  ~wxCustomProgressBar() override;
  int GetRange() override { return range_; }
  void SetRange(int range) override;
  int GetValue() override { return value_; }
  void SetValue(int value) override;
  virtual void drawBar(wxDC& dc);
  // What the cached image holds (tests look at it).
  const wxBitmap* cachedBitmap() const { return cached_; }
  // Number of times the cached image was built.
  int rebuilds() const { return rebuilds_; }
  int redraws() const { return redraws_; }

 protected:
  void redrawNow();
  int range_;
  int value_ = 0;
  int r_;
  wxSize size_;
  wxColour parentBackground_, track_, fill_;

 private:
  void buildBarBitmap();
  void renderTrack(wxImage& image, int w, int h, int r);
  void renderFill(wxImage& image, int a, int h, int r);
  wxBitmap* cached_ = nullptr;
  wxRect pieces_[6];
  int rebuilds_ = 0;
  int redraws_ = 0;
};

class wxSpecialProgressBar : public wxCustomProgressBar {
 public:
  wxSpecialProgressBar(wxWindow* parent, int id, int range, wxPoint pos, wxSize size, long style, int cornerRadius,
                       uint32_t trackColour, uint32_t fillColour);
  void drawBar(wxDC& dc) override;
};

class NativeWxProgressBar : public wxGauge, public ProgressBarInterface {
 public:
  NativeWxProgressBar(wxWindow* parent, int id, int range, wxPoint pos, wxSize size)
      : wxGauge(parent, id, range, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge") {}
  int GetRange() override { return wxGauge::GetRange(); }
  void SetRange(int range) override { wxGauge::SetRange(range == 0 ? 100 : range); }
  int GetValue() override { return wxGauge::GetValue(); }
  void SetValue(int value) override { wxGauge::SetValue(value); }
};

}  // namespace wxfe
