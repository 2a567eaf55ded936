// Fitting, reducing and flattening the package's pictures for the page.
#pragma once

#include <wx/colour.h>
#include <wx/image.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace wxfe {

// The smooth reduction: every source pixel spreads over the two nearest target
// pixels. The weight tables depend only on the two lengths and are kept.
class Resampler {
 public:
  struct Weights {
    std::vector<int> target;      // per source pixel: k
    std::vector<float> fraction;  // per source pixel: f
    std::vector<float> reciprocal;  // per target pixel: 1 / total weight
  };
  const Weights& weights(int n, int m);

 private:
  std::map<std::pair<int, int>, Weights> cache_;
};

// The weighted sums of a reduction of a valid image to at most its size, C floats
// a target pixel (C 3, or 4 with alpha), before the weights are divided out.
void reductionSums(Resampler& resampler, const wxImage& image, int width, int height, std::vector<float>& sums);
void reduceImage(Resampler& resampler, wxImage& out, const wxImage& image, int width, int height);
// Scales to a box (0 = free) by uiScale; within 2 pixels the image itself.
wxImage fitImage(const wxImage& image, int boxWidth, int boxHeight);
// Alpha blended onto the colour; the result is opaque.
void flattenAlpha(wxImage& image, const wxColour& colour);
// (240, 240, 240) becomes (241, 241, 241), so no pixel takes the panel's grey.
void avoidPanelGrey(wxImage& image);

}  // namespace wxfe
