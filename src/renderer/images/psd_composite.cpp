// Turns a parsed document into its 8-bit RGBA canvas: the merged image in any colour
// mode, a named layer group, or a single named layer. Every plane is kept to the
// document's rectangle, since nothing outside it reaches the canvas, and to where the
// file holds pixel data: a layer's alpha is 0 wherever its first channel has none, so
// such pixels change nothing and a layer or group without data costs nothing.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "renderer/images/psd_blend.h"
#include "renderer/images/psd_document.h"

namespace ZUtils {

namespace {

uint8_t toByte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return uint8_t(v * 255.0f);
}

// One pixel's colour bytes to RGB by the document's colour mode.
void convertPixel(const PSDDocument& doc, const uint8_t* c, uint8_t* rgb) {
  switch (doc.header.mode) {
    case 1:
      rgb[0] = rgb[1] = rgb[2] = c[0];
      break;
    case 2:
    case 8:
      if (doc.palette) {
        for (int k = 0; k < 3; ++k) rgb[k] = (*doc.palette)[size_t(k) * 256 + c[0]];
      } else {
        rgb[0] = rgb[1] = rgb[2] = c[0];
      }
      break;
    case 3:
      rgb[0] = c[0], rgb[1] = c[1], rgb[2] = c[2];
      break;
    case 4: {
      float out[3];
      cmykToRGB(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f, out);
      for (int k = 0; k < 3; ++k) rgb[k] = uint8_t(out[k] * 255.0f);
      break;
    }
    case 9: {
      float out[3];
      labToRGB(float(c[0]) * 0.39215687f, float(int(c[1]) - 128), float(int(c[2]) - 128), out);
      for (int k = 0; k < 3; ++k) rgb[k] = uint8_t(out[k] * 255.0f);
      break;
    }
    default:
      rgb[0] = rgb[1] = rgb[2] = c[0];
      break;
  }
}

struct Selection {
  PSDString layers, alpha;
  int d = -1;  // merged channel of the alpha selection
};

void findAlphaChannel(const PSDDocument& doc, Selection& s) {
  for (size_t j = 0; j < doc.alphaNames.size(); ++j) {
    if (doc.alphaNames[j] != s.alpha) continue;
    size_t d = j + psdColourChannels(doc.header.mode);
    if (d < doc.merged.size() && (!doc.merged[d].empty() || doc.mergedUnread)) s.d = int(d);
    return;
  }
}

uint8_t mergedByte(const PSDDocument& doc, size_t channel, size_t index) {
  if (channel >= doc.merged.size() || index >= doc.merged[channel].size()) return 0;
  return doc.merged[channel][index];
}

// One pixel of the merged image, through the colour mode unless raw is asked for.
void mergedPixel(const PSDDocument& doc, uint32_t x, uint32_t y, bool raw, uint8_t* rgb) {
  const PSDHeader& h = doc.header;
  size_t width = h.width, i = size_t(y) * width + x;
  if (h.mode == 0) {
    uint8_t byte = mergedByte(doc, 0, size_t(y) * ((width + 7) / 8) + x / 8);
    rgb[0] = rgb[1] = rgb[2] = (byte >> (7 - x % 8)) & 1 ? 0 : 255;
  } else if (raw) {
    for (int k = 0; k < 3; ++k) rgb[k] = mergedByte(doc, size_t(k), i);
  } else {
    uint8_t c[4];
    for (int k = 0; k < 4; ++k) c[k] = mergedByte(doc, size_t(k), i);
    convertPixel(doc, c, rgb);
  }
}

bool hasMergedData(const PSDDocument& doc) {
  for (const auto& channel : doc.merged)
    if (!channel.empty()) return true;
  return false;
}

// The merged image on the canvas. Without merged data every pixel reads as zero
// bytes, so the canvas is one colour and needs no planes.
void copyMergedToCanvas(PSDDocument& doc, bool raw) {
  PSDPlanes& canvas = doc.canvas;
  const PSDHeader& h = doc.header;
  if (!hasMergedData(doc)) {
    canvas.release();
    canvas.rect = {};
    mergedPixel(doc, 0, 0, raw, canvas.outside);
    canvas.outside[3] = 255;
    return;
  }
  canvas.allocate(doc.rect());
  for (uint32_t y = 0; y < h.height; ++y) {
    for (uint32_t x = 0; x < h.width; ++x) {
      size_t o = canvas.index(y, x);
      uint8_t rgb[3];
      mergedPixel(doc, x, y, raw, rgb);
      for (int k = 0; k < 3; ++k) canvas.plane[k][o] = rgb[k];
      canvas.plane[3][o] = 255;
    }
  }
}

// Planes over the whole document, for the steps that read the merged image pixel
// by pixel everywhere.
void expandCanvasToDocument(PSDDocument& doc) {
  if (doc.canvas.allocated() && doc.canvas.rect.top == 0 && doc.canvas.rect.left == 0 &&
      doc.canvas.rect.bottom == doc.rect().bottom && doc.canvas.rect.right == doc.rect().right)
    return;
  PSDPlanes full;
  full.allocate(doc.rect());
  for (int k = 0; k < 4; ++k) {
    full.outside[k] = doc.canvas.outside[k];
    std::fill(full.plane[k].begin(), full.plane[k].end(), doc.canvas.outside[k]);
  }
  PSDRect overlap = doc.canvas.allocated() ? doc.canvas.rect.intersect(doc.rect()) : PSDRect{};
  for (int64_t row = overlap.top; row < overlap.bottom; ++row)
    for (int64_t column = overlap.left; column < overlap.right; ++column)
      for (int k = 0; k < 4; ++k)
        full.plane[k][full.index(row, column)] = doc.canvas.plane[k][doc.canvas.index(row, column)];
  doc.canvas = std::move(full);
}

void setCanvasAlpha(PSDDocument& doc, uint8_t value) {
  std::fill(doc.canvas.plane[3].begin(), doc.canvas.plane[3].end(), value);
  doc.canvas.outside[3] = value;
}

void multiplyCanvasAlpha(PSDDocument& doc, int channel) {
  // An alpha channel without data reads as 0 everywhere.
  if (size_t(channel) >= doc.merged.size() || doc.merged[size_t(channel)].empty()) {
    setCanvasAlpha(doc, 0);
    return;
  }
  expandCanvasToDocument(doc);
  PSDPlanes& canvas = doc.canvas;
  for (uint32_t y = 0; y < doc.header.height; ++y)
    for (uint32_t x = 0; x < doc.header.width; ++x) {
      size_t o = canvas.index(y, x);
      float a = float(mergedByte(doc, size_t(channel), size_t(y) * doc.header.width + x)) / 255.0f;
      canvas.plane[3][o] = uint8_t(a * float(canvas.plane[3][o]));
    }
}

void flattenPixelOnWhite(uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) {
  if (a == 0) r = g = b = 255;
  a = 255;
}

void flattenOnWhite(PSDDocument& doc) {
  PSDPlanes& canvas = doc.canvas;
  for (size_t i = 0; i < canvas.plane[3].size(); ++i)
    flattenPixelOnWhite(canvas.plane[0][i], canvas.plane[1][i], canvas.plane[2][i], canvas.plane[3][i]);
  flattenPixelOnWhite(canvas.outside[0], canvas.outside[1], canvas.outside[2], canvas.outside[3]);
}

int mergedComposite(PSDDocument& doc, const Selection& s, bool singleMode, bool alphaGiven) {
  copyMergedToCanvas(doc, false);
  if (psdEquals(s.alpha, "Default")) {
    setCanvasAlpha(doc, 255);
  } else if (!singleMode) {
    if (alphaGiven && s.d >= 0)
      multiplyCanvasAlpha(doc, s.d);
    else if (!alphaGiven)
      setCanvasAlpha(doc, 255);
  } else if (s.d >= 0) {
    multiplyCanvasAlpha(doc, s.d);
  }
  return kPsdOk;
}

// --- layers ---------------------------------------------------------------

class Compositor {
 public:
  explicit Compositor(PSDDocument& doc) : doc_(doc) {}

  // Builds the group tree and answers how deep groups nest (1 for groups at the top).
  unsigned buildHierarchy() {
    PSDLayer* current = nullptr;
    unsigned depth = 0, deepest = 0;
    for (size_t n = doc_.layers.size(); n-- > 0;) {
      PSDLayer* layer = doc_.layers[n].get();
      layer->parent = current;
      if (current) current->children.push_back(layer);
      if (layer->sectionType == 1) {
        current = layer;
        deepest = std::max(deepest, ++depth);
      } else if (layer->sectionType == 2 && current) {
        current = current->parent;
        --depth;
      }
    }
    for (auto& layer : doc_.layers) {
      auto& children = layer->children;
      if (!children.empty()) children.pop_back();
      std::reverse(children.begin(), children.end());
    }
    return deepest;
  }

  // A group's bounds hold where its visible layers have data, so that a group whose
  // layers have none is empty.
  void computeGroupBounds(PSDLayer& group) {
    group.bounds = {};
    for (PSDLayer* child : group.children) {
      if (child->sectionType == 2 || !child->visible) continue;
      if (child->sectionType == 1) {
        computeGroupBounds(*child);
        addRect(group.bounds, child->bounds);
      } else {
        addRect(group.bounds, dataRect(*child));
      }
    }
  }

  void compositeGroup(PSDLayer& group, PSDPlanes& target) {
    if (group.children.empty() || !group.visible || group.opacity == 0) return;
    if (group.bounds.intersect(doc_.rect()).empty()) return;
    decodeChannels(group);
    if (!group.keyIs("pass")) {
      group.planes.allocate(group.bounds.intersect(doc_.rect()));
      for (PSDLayer* child : group.children) compositeChild(*child, group.planes);
      group.rect = group.bounds;
      compositeLayer(group, target);
    } else {
      for (PSDLayer* child : group.children) compositeChild(*child, target);
    }
    group.planes.release();
  }

  void compositeLayer(PSDLayer& layer, PSDPlanes& target) {
    if (!layer.visible) return;
    bool ordinary = layer.sectionType == 0;
    if (ordinary) {
      if (dataRect(layer).empty()) {
        hideClippedLayers(layer);
        return;
      }
      decodeLayerChannels(layer);
      applyClippedLayers(layer);
    }
    if (!layer.planes.allocated()) return;
    float o = layer.opacity / 255.0f;
    PSDRect area = layer.planes.rect.intersect(target.rect);
    if (layer.keyIs("diss")) {
      random_.seed(737893334u);
      for (int64_t row = area.top; row < area.bottom; ++row)
        for (int64_t column = area.left; column < area.right; ++column) {
          size_t i = layer.planes.index(row, column);
          float m = layerMaskValue(layer, row, column);
          uint8_t& alpha = layer.planes.plane[3][i];
          if (ordinary) {
            float v = alpha / 255.0f * o * m;
            alpha = v == 0.0f ? 0 : v == 1.0f ? 255 : (v > dissolveRandom() ? 255 : 0);
          } else {
            float om = o * m;
            if (om == 0.0f || (om != 1.0f && om <= dissolveRandom())) alpha = 0;
          }
        }
      layer.mask.reset();
      std::memcpy(layer.key, "norm", 4);
      o = 1.0f;
    }
    for (PSDLayer* up = layer.parent; up && up->keyIs("pass"); up = up->parent) o *= up->opacity / 255.0f;
    PSDBlendFunction blend = psdBlendFunction(layer.key);
    for (int64_t row = area.top; row < area.bottom; ++row)
      for (int64_t column = area.left; column < area.right; ++column) {
        size_t i = layer.planes.index(row, column), t = target.index(row, column);
        float source[3], backdrop[3], out[4];
        for (int k = 0; k < 3; ++k) {
          source[k] = layer.planes.plane[k][i] / 255.0f;
          backdrop[k] = target.plane[k][t] / 255.0f;
        }
        float sourceAlpha = layer.planes.plane[3][i] / 255.0f * o * inheritedMaskValue(layer, row, column);
        blend(backdrop, target.plane[3][t] / 255.0f, source, sourceAlpha, out);
        for (int k = 0; k < 4; ++k) target.plane[k][t] = toByte(out[k]);
      }
    if (ordinary) layer.planes.release();
  }

 private:
  static void addRect(PSDRect& bounds, const PSDRect& r) {
    if (r.empty()) return;
    if (bounds.empty()) {
      bounds = r;
      return;
    }
    bounds = {std::min(bounds.top, r.top), std::min(bounds.left, r.left), std::max(bounds.bottom, r.bottom),
              std::max(bounds.right, r.right)};
  }

  // Each composite draws from its own generator, so that loads on several threads
  // dissolve alike.
  float dissolveRandom() { return float(random_() % 1001) * 0.001f; }

  void compositeChild(PSDLayer& child, PSDPlanes& target) {
    if (child.sectionType == 1)
      compositeGroup(child, target);
    else if (child.sectionType == 0)
      compositeLayer(child, target);
  }

  void decodeChannels(PSDLayer& layer) {
    for (PSDChannel& channel : layer.channels)
      if (channel.id != -3 && channel.data.empty() && !channel.decodeTried) {
        channel.decodeTried = true;
        readPSDChannel(doc_, channel);
      }
  }

  // Where the layer's alpha can be above 0: inside the layer, the document and its
  // first channel's rectangle, in the rows that channel's data reaches.
  PSDRect dataRect(PSDLayer& layer) {
    if (layer.channels.empty()) return {};
    decodeChannels(layer);
    const PSDChannel& alpha = layer.channels[0];
    if (alpha.data.empty() || alpha.rect.empty()) return {};
    PSDRect r = layer.rect.intersect(doc_.rect()).intersect(alpha.rect);
    const uint64_t width = uint64_t(alpha.rect.width());
    const int64_t rows = int64_t((alpha.data.size() + width - 1) / width);
    r.bottom = std::min(r.bottom, alpha.rect.top + rows);
    return r.empty() ? PSDRect{} : r;
  }

  static uint8_t channelByte(const PSDChannel& channel, int64_t row, int64_t column) {
    if (!channel.rect.contains(row, column)) return 0;
    size_t i = size_t((row - channel.rect.top) * channel.rect.width() + (column - channel.rect.left));
    return i < channel.data.size() ? channel.data[i] : 0;
  }

  // Four planes over the layer's rectangle (within the document): alpha from the first
  // channel record, colours from the records after it through the colour mode.
  void decodeLayerChannels(PSDLayer& layer) {
    layer.planes.allocate(dataRect(layer));
    if (layer.channels.empty()) return;
    const PSDRect& r = layer.planes.rect;
    for (int64_t row = r.top; row < r.bottom; ++row)
      for (int64_t column = r.left; column < r.right; ++column) {
        size_t i = layer.planes.index(row, column);
        layer.planes.plane[3][i] = channelByte(layer.channels[0], row, column);
        uint8_t c[4] = {};
        for (size_t k = 1; k < layer.channels.size() && k <= 4; ++k)
          c[k - 1] = channelByte(layer.channels[k], row, column);
        uint8_t rgb[3];
        if (doc_.header.mode == 0)
          rgb[0] = rgb[1] = rgb[2] = c[0];
        else
          convertPixel(doc_, c, rgb);
        for (int k = 0; k < 3; ++k) layer.planes.plane[k][i] = rgb[k];
      }
  }

  float layerMaskValue(const PSDLayer& layer, int64_t row, int64_t column) const {
    if (!layer.mask || layer.mask->disabled) return 1.0f;
    const PSDLayerMask& mask = *layer.mask;
    uint8_t value = mask.defaultColour;
    if (mask.rect.contains(row, column)) {
      value = 0;
      if (mask.channel >= 0 && size_t(mask.channel) < layer.channels.size())
        value = channelByte(layer.channels[size_t(mask.channel)], row, column);
    }
    float v = value / 255.0f;
    return mask.invert ? 1.0f - v : v;
  }

  float inheritedMaskValue(const PSDLayer& layer, int64_t row, int64_t column) const {
    float value = layerMaskValue(layer, row, column);
    for (const PSDLayer* up = layer.parent; up && up->keyIs("pass"); up = up->parent)
      value *= layerMaskValue(*up, row, column);
    return value;
  }

  // Only ordinary layers of the base's own group clip to it: a group folder or an end
  // of group above it ends the walk (a clipping flag on a folder must not make the
  // group that is being composited decode itself into its own target).
  PSDLayer* clippedLayer(const PSDLayer& base, size_t n) const {
    if (n >= doc_.layers.size()) return nullptr;
    PSDLayer& clipped = *doc_.layers[n];
    if (!clipped.clipping || clipped.sectionType != 0 || clipped.parent != base.parent) return nullptr;
    return &clipped;
  }

  // The layers clipped to a base that shows nothing show nothing either.
  void hideClippedLayers(const PSDLayer& base) {
    for (size_t n = base.recordIndex + 1; PSDLayer* clipped = clippedLayer(base, n); ++n)
      clipped->visible = false;
  }

  void applyClippedLayers(PSDLayer& base) {
    for (size_t n = base.recordIndex + 1; PSDLayer* found = clippedLayer(base, n); ++n) {
      PSDLayer& clipped = *found;
      if (!clipped.visible) continue;
      decodeLayerChannels(clipped);
      PSDBlendFunction blend = psdBlendFunction(clipped.key);
      PSDRect area = clipped.planes.rect.intersect(base.planes.rect);
      for (int64_t row = area.top; row < area.bottom; ++row)
        for (int64_t column = area.left; column < area.right; ++column) {
          size_t b = base.planes.index(row, column), s = clipped.planes.index(row, column);
          float backdrop[3], source[3], out[4];
          for (int k = 0; k < 3; ++k) {
            backdrop[k] = base.planes.plane[k][b] / 255.0f;
            source[k] = clipped.planes.plane[k][s] / 255.0f;
          }
          float backdropAlpha = layerMaskValue(base, row, column) * base.planes.plane[3][b] / 255.0f;
          float sourceAlpha = clipped.planes.plane[3][s] / 255.0f * clipped.opacity / 255.0f *
                              layerMaskValue(clipped, row, column);
          blend(backdrop, backdropAlpha, source, sourceAlpha, out);
          for (int k = 0; k < 3; ++k) base.planes.plane[k][b] = toByte(out[k]);
        }
      clipped.visible = false;
      clipped.planes.release();
    }
  }

  PSDDocument& doc_;
  std::minstd_rand random_{737893334u};
};

}  // namespace

int compositePSDDocument(PSDDocument& doc, const PSDString& layers, const PSDString& alpha, bool alphaGiven) {
  Selection s;
  if (!layers.empty() && !alpha.empty()) {
    s.layers = layers;
    s.alpha = alpha;
  } else {
    s.layers = psdStringFromUtf8("Composite");
    s.alpha = psdStringFromUtf8("Transparency");
  }
  findAlphaChannel(doc, s);
  if (psdEquals(s.layers, "Composite")) return mergedComposite(doc, s, false, alphaGiven);
  Compositor compositor(doc);
  // Groups nest a few levels in practice; deeper nesting would only grow the stack of
  // the recursive composite.
  if (compositor.buildHierarchy() > kMaxPsdGroupDepth) return kPsdNotSupported;
  PSDLayer* group = nullptr;
  for (auto& layer : doc.layers)
    if (layer->name == s.layers && !layer->parent && layer->sectionType == 1) {
      group = layer.get();
      break;
    }
  if (!group) return kPsdReadError;
  group->visible = true;
  compositor.computeGroupBounds(*group);
  if (!group->keyIs("diss")) std::memcpy(group->key, "norm", 4);
  // Only where the group's layers have data; the rest of the document stays
  // transparent black without planes.
  doc.canvas.allocate(group->bounds.intersect(doc.rect()));
  compositor.compositeGroup(*group, doc.canvas);
  if (!psdEquals(s.alpha, "Default")) {
    flattenOnWhite(doc);
    if (s.d >= 0) multiplyCanvasAlpha(doc, s.d);
  }
  return kPsdOk;
}

int extractPSDLayer(PSDDocument& doc, const PSDString& layers) {
  Selection s;
  if (!layers.empty()) {
    s.layers = layers;
    s.alpha = psdStringFromUtf8("Default");
  } else {
    s.layers = psdStringFromUtf8("Composite");
    s.alpha = psdStringFromUtf8("Transparency");
  }
  findAlphaChannel(doc, s);
  if (psdEquals(s.layers, "Composite")) return mergedComposite(doc, s, true, true);
  PSDLayer* layer = nullptr;
  for (auto& candidate : doc.layers)
    if (candidate->name == s.layers) {
      layer = candidate.get();
      break;
    }
  // A group folder has no pixels of its own to extract.
  if (!layer || layer->sectionType != 0) return kPsdReadError;
  layer->visible = true;
  if (!layer->keyIs("diss")) std::memcpy(layer->key, "norm", 4);
  const PSDRect& r = layer->rect;
  bool inside = r.top == 0 && r.left == 0 && r.bottom >= 0 && r.right >= 0 &&
                r.bottom <= int64_t(doc.header.height) && r.right <= int64_t(doc.header.width);
  if (inside) {
    doc.canvas.allocate(doc.rect());
    Compositor compositor(doc);
    compositor.compositeLayer(*layer, doc.canvas);
  } else {
    // Fewer than three channels have no raw colours to copy; they go through the mode.
    copyMergedToCanvas(doc, doc.header.channels >= 3);
  }
  return kPsdOk;
}

}  // namespace ZUtils
