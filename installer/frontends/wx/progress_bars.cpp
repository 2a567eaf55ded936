/*
 * Draws two kinds of progress bar. wxCustomProgressBar renders an empty track and a completely
 * filled bar once, one above the other in a cached bitmap, and then shows any value by copying six
 * pieces of it. The bitmap is rebuilt when the window's colours or size change, not when the value
 * does. wxSpecialProgressBar keeps the same value handling but draws two flat rectangles. SetValue
 * and SetRange paint at once instead of waiting for a paint event.
 */
#include "frontends/wx/progress_bars.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>

#include <algorithm>
#include <cstdlib>

#include "frontends/wx/wx_common.h"

namespace wxfe {

// Factors above 1 lighten and are capped per channel: at 1.25, 200 becomes 250 and 220 becomes
// 255. The result is opaque.
wxColour scaleColour(const wxColour& c, float f) {
  auto ch = [f](unsigned v) { return static_cast<unsigned char>(std::clamp(int(float(v) * f), 0, 255)); };
  return wxColour(ch(c.Red()), ch(c.Green()), ch(c.Blue()), 255);
}

// Each cell holds the squared distance from the centre minus r squared: negative inside the
// circle, zero on it, positive outside. The n x n field is stored row by row, and n should be
// even.
std::vector<float> circleDistanceField(int r, int n) {
  std::vector<float> d(size_t(n) * size_t(n));
  // Both middle cells get offset 0, which makes the field symmetrical. For n = 10, cells 4 and 5
  // give 0 and cells 0 and 9 give -4; with r = 3 the corner is then 16 + 16 - 9 = 23.
  auto offset = [n](int k) { return k < n / 2 ? k - (n / 2 - 1) : (n - 1 - k) - (n / 2 - 1); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float dx = float(offset(j)), dy = float(offset(i));
      d[size_t(i) * size_t(n) + size_t(j)] = dx * dx + dy * dy - float(r) * float(r);
    }
  return d;
}

// Mixes each cell with its four neighbours. At weight 0.6 the cell counts 0.6 and each neighbour
// 0.1, so 200 among neighbours of 100 becomes about 160. A weight outside 0 to 1 is replaced by
// 0.2, a plain average of the five.
void smoothColourGrid(std::vector<wxColour>& grid, int w, int h, float weight) {
  if (weight < 0 || weight > 1) weight = 0.2f;
  // Reading from a copy keeps cells that are already smoothed from feeding into the next ones. At
  // the border the clamped coordinates repeat the edge cell.
  const std::vector<wxColour> copy = grid;
  auto cell = [&](int x, int y) -> const wxColour& {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return copy[size_t(y) * size_t(w) + size_t(x)];
  };
  const float side = (1.0f - weight) / 4.0f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const wxColour& c = cell(x, y);
      const wxColour* n[4] = {&cell(x, y - 1), &cell(x, y + 1), &cell(x - 1, y), &cell(x + 1, y)};
      auto mix = [&](unsigned char (wxColour::*channel)() const) {
        float sum = 0;
        for (const wxColour* k : n) sum += float((k->*channel)());
        return static_cast<unsigned char>(std::clamp(int(weight * float((c.*channel)()) + side * sum), 0, 255));
      };
      grid[size_t(y) * size_t(w) + size_t(x)] =
          wxColour(mix(&wxColour::Red), mix(&wxColour::Green), mix(&wxColour::Blue), 255);
    }
}

wxCustomProgressBar::wxCustomProgressBar(wxWindow* parent, int id, int range, wxPoint pos, wxSize size, long style,
                                         int cornerRadius)
    : range_(range == 0 ? 100 : range), r_(cornerRadius), size_(size) {
  wxPanel::Create(parent, id, pos, size, style, "panel");
  // Needed for wxBufferedPaintDC: the background is not erased separately, so the bar does not
  // flicker. The empty erase handler below serves the same end.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  parentBackground_ = parent ? parent->GetBackgroundColour() : *wxWHITE;
  track_ = GetBackgroundColour();
  fill_ = GetForegroundColour();
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxBufferedPaintDC dc(this, wxBUFFER_CLIENT_AREA);
    drawBar(dc);
  });
  Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
}

wxCustomProgressBar::~wxCustomProgressBar() { delete cached_; }

// Draws directly on the window, so progress shows even while a long task keeps paint events from
// being handled.
void wxCustomProgressBar::redrawNow() {
  ++redraws_;
  wxClientDC dc(this);
  drawBar(dc);
}

void wxCustomProgressBar::SetRange(int range) {
  range_ = range == 0 ? 100 : range;
  redrawNow();
}

void wxCustomProgressBar::SetValue(int value) {
  // An unchanged value returns early, so frequent reports of the same progress cost no drawing.
  if (value == value_) return;
  value_ = std::min(value, range_);
  redrawNow();
}

namespace {
bool sameRgb(const wxColour& a, const wxColour& b) {
  return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}
void put(wxImage& image, int x, int y, const wxColour& c) {
  if (x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight()) image.SetRGB(x, y, c.Red(), c.Green(), c.Blue());
}
}  // namespace

void wxCustomProgressBar::drawBar(wxDC& dc) {
  const wxSize now = GetSize();
  // Colours set on the window after construction are picked up here by comparing them with those
  // of the last build.
  if (!cached_ || !sameRgb(GetBackgroundColour(), track_) || !sameRgb(GetForegroundColour(), fill_) || now != size_) {
    track_ = GetBackgroundColour();
    fill_ = GetForegroundColour();
    size_ = now;
    buildBarBitmap();
  }
  if (!cached_ || !cached_->IsOk()) return;
  const int w = size_.x, h = size_.y, r = r_;
  wxMemoryDC source(*cached_);
  // The length the fill can grow by, leaving out the ends. With w = 200 and r = 4 it is 186, so
  // value 50 of 100 gives o = 93. The product is computed in 64 bits so that large values do not
  // overflow.
  const int wm = w - 4 * r + 2;
  const int o = range_ != 0 ? int(int64_t(value_) * wm / range_) : 0;
  // Too short to show a fill, so the upper half, the empty track, is copied whole.
  if (o < 2) {
    dc.Blit(0, 0, w, h, &source, 0, 0);
    return;
  }
  auto copy = [&](int x, int width, const wxRect& piece) {
    dc.Blit(x, 0, width, h, &source, piece.x, piece.y);
  };
  // The pieces meet without gaps. With w = 200, r = 4 and o = 93, the fill's left cap covers
  // columns 3 to 5, its body 6 to 99 and its right cap 100 to 102; the track continues from 103 to
  // 195 and its right end from 196. Column 3 also belongs to the track's left end, so the cap must
  // be copied after it.
  copy(0, pieces_[0].width, pieces_[0]);
  copy(3 * r - 2 + o, w - 4 * r + 2 - o, pieces_[1]);
  copy(w - r, pieces_[2].width, pieces_[2]);
  copy(r - 1, pieces_[3].width, pieces_[3]);
  copy(2 * r - 2, o + 1, pieces_[4]);
  copy(2 * r - 1 + o, pieces_[5].width, pieces_[5]);
}

void wxCustomProgressBar::buildBarBitmap() {
  ++rebuilds_;
  delete cached_;
  // Cleared because the next line but one may return early; otherwise drawBar and the destructor
  // would use a deleted bitmap.
  cached_ = nullptr;
  const int w = size_.x, h = size_.y, r = r_;
  if (w <= 0 || h <= 0) return;
  wxImage image(w, 2 * h, true);
  renderTrack(image, w, h, r);
  // The lower half starts as the track.
  unsigned char* data = image.GetData();
  std::copy(data, data + size_t(w) * size_t(h) * 3, data + size_t(w) * size_t(h) * 3);
  renderFill(image, w - 2 * r, h, r);
  cached_ = new wxBitmap(image);
  // Pieces 0 to 2 are the left end, middle and right end of the track in the upper half. Pieces 3
  // to 5 are the left cap, body and right cap of the fill in the lower half. drawBar relies on
  // this order.
  pieces_[0] = wxRect(0, 0, r, h);
  pieces_[1] = wxRect(r, 0, w - 2 * r, h);
  pieces_[2] = wxRect(w - r, 0, r, h);
  pieces_[3] = wxRect(r - 1, h, r - 1, h);
  pieces_[4] = wxRect(2 * r - 2, h, w - 4 * r + 2, h);
  pieces_[5] = wxRect(w - 2 * r + 1, h, r - 1, h);
}

// Draws one small rounded frame in an n x n grid, smooths it, then spreads its quarters to the
// corners and stretches its middle row and column along the sides. A radius of 0 leaves a plain
// rectangle.
void wxCustomProgressBar::renderTrack(wxImage& image, int w, int h, int r) {
  image.SetRGB(wxRect(0, 0, w, h), track_.Red(), track_.Green(), track_.Blue());
  if (r <= 0) return;
  const int n = 2 * r + 2;
  const std::vector<float> d = circleDistanceField(r - 1, n);
  std::vector<wxColour> g(size_t(n) * size_t(n), track_);
  const wxColour outline = scaleColour(track_, 0.5f);
  const wxColour light = scaleColour(parentBackground_, 1.25f);
  for (int u = 0; u < n; ++u)
    for (int k = 0; k < n; ++k) {
      const float dist = d[size_t(u) * size_t(n) + size_t(k)];
      wxColour& cell = g[size_t(u) * size_t(n) + size_t(k)];
      // The u + k limit keeps the dark outline to the upper left half. The light cells in the last
      // row depend on the row above, so rows must be processed from the top down.
      if (std::abs(dist) < float(r) && u + k <= n) {
        cell = outline;
      } else if (u == n - 1 && (sameRgb(g[size_t(u - 1) * size_t(n) + size_t(k)], track_) ||
                                sameRgb(g[size_t(u - 1) * size_t(n) + size_t(k)], outline))) {
        cell = light;
      } else if (dist >= float(r)) {
        cell = parentBackground_;
      }
    }
  smoothColourGrid(g, n, n, 0.6f);
  const int o = n / 2 - 1, t = h - 2 * r - 1, ww = w - 2 * r - 1;
  auto G = [&](int i, int j) -> const wxColour& { return g[size_t(i) * size_t(n) + size_t(j)]; };
  for (int i = 0; i <= n - 2; ++i) {
    // The first r rows stay at the top and the rest move to the bottom: with r = 4 and h = 20, row
    // 8 lands on 8 + 11 = 19, the last one.
    const int y = i < o ? i : i + t;
    for (int x = 0; x < w; ++x) put(image, x, y, G(i + 1, n / 2));
  }
  for (int i = 0; i <= n - 2; ++i) {
    const int x = i < o ? i : i + ww;
    for (int y = 0; y <= h - 2; ++y) put(image, x, y, G(n / 2, i + 1));
  }
  // Drawn last, since the two passes above run straight through the corners.
  for (int i = 0; i <= n - 2; ++i)
    for (int j = 0; j <= n - 2; ++j) put(image, j < o ? j : j + ww, i < o ? i : i + t, G(i + 1, j + 1));
}

// Paints a vertical gradient from the fill colour to a darker one into the lower half, then adds
// rounded caps at both ends. A bar too low for its radius gets no fill and keeps the copied track
// there.
void wxCustomProgressBar::renderFill(wxImage& image, int a, int h, int r) {
  const int top = h;  // the lower half
  // A quarter of the strongest channel is taken off all three: (0, 120, 200) darkens to (0, 70,
  // 150).
  const int most = std::max({fill_.Red(), fill_.Green(), fill_.Blue()}) / 4;
  const wxColour dark(static_cast<unsigned char>(std::max(0, fill_.Red() - most)),
                      static_cast<unsigned char>(std::max(0, fill_.Green() - most)),
                      static_cast<unsigned char>(std::max(0, fill_.Blue() - most)), 255);
  const int m = h - 2 * r - 1;
  if (m <= 0) return;
  float weight = 1.0f;
  const float step = 1.0f / float(m);
  for (int i = 0; i < m; ++i, weight -= step) {
    const wxColour c = blendColours(fill_, dark, weight);
    for (int x = r; x < r + a; ++x) put(image, x, top + r + i, c);
  }
  if (r < 2) return;
  // The grid has two rows more than the gradient, one above and one below, which hold track colour
  // so that smoothing softens the edges.
  const int n = 2 * r, q = h - 2 * r + 1;
  const std::vector<float> d = circleDistanceField(r - 2, n);
  std::vector<wxColour> grid(size_t(n) * size_t(q));
  float w = 1.0f;
  for (int i = 0; i < q; ++i) {
    // Rows 0 and 1 share the full weight because row 0 is border. Grid row i thus matches gradient
    // row i - 1, and the caps continue the body's shading.
    if (i >= 2) w -= step;
    const wxColour c = blendColours(fill_, dark, w);
    for (int j = 0; j < n; ++j) {
      bool trackCell = i == 0 || i == q - 1 || j == 0 || j == n - 1;
      if (!trackCell && i < n / 2 && d[size_t(i) * size_t(n) + size_t(j)] >= float(r)) trackCell = true;
      // Maps the lower rows onto the lower half of the circle. With n = 8 and q = 13, rows 10 to
      // 12 use field rows 5 to 7, and the rows between the two halves stay straight.
      if (!trackCell && i > n / 2 + (q - n)) {
        const int moved = i - (q - n);
        if (moved >= 0 && moved < n && d[size_t(moved) * size_t(n) + size_t(j)] >= float(r)) trackCell = true;
      }
      grid[size_t(i) * size_t(n) + size_t(j)] = trackCell ? track_ : c;
    }
  }
  smoothColourGrid(grid, n, q, 0.6f);
  for (int i = 1; i <= q - 2; ++i)
    for (int j = 0; j < n; ++j)
      put(image, j + (j < r ? r - 1 : a - r), top + r + i - 1, grid[size_t(i) * size_t(n) + size_t(j)]);
}

wxSpecialProgressBar::wxSpecialProgressBar(wxWindow* parent, int id, int range, wxPoint pos, wxSize size, long style,
                                           int cornerRadius, uint32_t trackColour, uint32_t fillColour)
    : wxCustomProgressBar(parent, id, range, pos, size, style, cornerRadius) {
  // Replaces the colours the base constructor took from the window with the theme colours blended
  // against the parent's background.
  parentBackground_ = parent ? parent->GetBackgroundColour() : *wxWHITE;
  track_ = blendThemeColour(trackColour, parentBackground_);
  fill_ = blendThemeColour(fillColour, parentBackground_);
}

// Uses the colours from the constructor, so colours set on the window later do not alter the bar.
// No bitmap is built and the corner radius has no effect.
void wxSpecialProgressBar::drawBar(wxDC& dc) {
  const int w = size_.x, h = size_.y;
  // Proportional to the full width: value 25 of 100 on 200 pixels fills 50.
  const int filled = range_ != 0 ? int(int64_t(value_) * w / range_) : 0;
  // Without a transparent pen, each rectangle would get an outline in the pen's colour.
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(fill_));
  dc.DrawRectangle(0, 0, filled, h);
  dc.SetBrush(wxBrush(track_));
  dc.DrawRectangle(filled, 0, w - filled, h);
}

}  // namespace wxfe
