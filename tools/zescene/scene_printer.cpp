/*
 * Turns a parsed scene into text by visiting its instances and appending a block for each one to a
 * single string. Control runs from the visitor to value, which splits animated parameters into
 * keys, then to values, which picks a list constructor or a single element, and on to element,
 * which formats by kind. Nested lists go back from element to values, so the recursion is as deep
 * as the data.
 */
#include "scene_printer.h"

#include <charconv>
#include <string>

#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace {

using namespace ZUtils;

// Shortest texts that read back as the same number.
std::string num(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
// Kept apart from the double overload because the shortest text depends on the type: 0.1f gives
// 0.1 here, but widened to double it would give 0.10000000149011612.
std::string num(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string vec(const char* ctor, float a, float b, float c) {
  return std::string(ctor) + "(" + num(a) + ", " + num(b) + ", " + num(c) + ")";
}

std::string matrix(const Matrix& m) {
  std::string s = "Matrix(";
  for (int i = 0; i < 3; ++i) s += (i ? ", " : "") + vec("Vector", m.v[i].x, m.v[i].y, m.v[i].z);
  return s + ")";
}

// Escapes five characters and copies other bytes unchanged, so a"b becomes "a\"b" with its outer
// quotes.
std::string quoted(const zeth::CoreString& text) {
  std::string s = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
      case '\\':
        s += '\\';
        s += c;
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\r':
        s += "\\r";
        break;
      default:
        s += c;
    }
  }
  return s + "\"";
}

std::string element(const ZethValues& v, int i);

std::string values(const ZethValues& v, bool list) {
  // A single value that holds nothing prints as List(), since element would index past the end of
  // an empty array.
  if (!list) return v.size() > 0 ? element(v, 0) : "List()";
  const char* ctor = "List";
  switch (v.kind) {
    case paramInt:
      ctor = "ListInt";
      break;
    case paramFloat:
      ctor = "ListFloat";
      break;
    case paramVector:
      ctor = "ListVector";
      break;
    case paramColor:
      ctor = "ListColor";
      break;
    case paramString:
      ctor = "ListString";
      break;
    default:
      break;
  }
  std::string s = std::string(ctor) + "(";
  for (int i = 0; i < v.size(); ++i) s += (i ? ", " : "") + element(v, i);
  return s + ")";
}

// Reads the array that belongs to v.kind without a bounds check, so i must be below v.size().
// Booleans live in the integer array and print as numbers.
std::string element(const ZethValues& v, int i) {
  switch (v.kind) {
    case paramInt:
    case paramBool:
    case paramTextureInt:
      return std::to_string(v.ints[i]);
    case paramFloat:
    case paramTextureFloat:
      return num(v.floats[i]);
    case paramDouble:
      return num(v.doubles[i]);
    case paramVector:
    case paramTextureVector:
      return vec("Vector", v.vectors[i].x, v.vectors[i].y, v.vectors[i].z);
    case paramColor:
      return vec("Color", v.colors[i].r, v.colors[i].g, v.colors[i].b);
    case paramAColor:
    case paramTexture: {
      const AColor& c = v.acolors[i];
      return "AColor(" + num(c.r) + ", " + num(c.g) + ", " + num(c.b) + ", " + num(c.a) + ")";
    }
    case paramMatrix:
    case paramTextureMatrix:
      return matrix(v.matrices[i]);
    case paramTransform:
    case paramTextureTransform: {
      const Transform& t = v.transforms[i];
      return "Transform(" + matrix(t.m) + ", " + vec("Vector", t.offs.x, t.offs.y, t.offs.z) + ")";
    }
    case paramString:
      return quoted(v.strings[i]);
    case paramPlugin: {
      const ZethValues::PluginRef& r = v.plugins[i];
      std::string s(r.name.data(), r.name.size());
      // With name t and output out_alpha this gives t::out_alpha; without an output the bare name
      // remains.
      if (!r.output.empty()) s += "::" + std::string(r.output.data(), r.output.size());
      return s;
    }
    case paramList: {
      ZethPluginParameter* item = v.items[i].get();
      return values(item->values(), item->isList());
    }
  }
  return "?";
}

// Keys print as (time, value) pairs: 10 at time 0 and 30 at time 24 give interpolate((0, 10), (24,
// 30)).
std::string value(ZethPluginParameter* p) {
  if (!p->isAnimated()) return values(p->values(), p->isList());
  std::string s = "interpolate(";
  for (int k = 0; k < p->keyCount(); ++k)
    s += (k ? ", (" : "(") + num(p->keyTime(k)) + ", " + values(p->keys()[k].values, p->isList()) + ")";
  return s + ")";
}

struct Printer : EnumPluginCallback {
  std::string text;
  int visit(Plugin* plugin) override {
    // Either name may be null, and building a std::string from a null pointer is undefined, hence
    // the substitutes.
    const char* type = getPluginTypeName(plugin);
    text += std::string(type ? type : "?") + " " +
            (plugin->getInstanceName() ? plugin->getInstanceName() : "") + " {\n";
    ZethPlugin* zp = zethPluginOf(plugin);
    if (zp && zp->paramList) {
      for (int i = 0; i < zp->paramList->getNumParams(); ++i) {
        ZethPluginParameter* p = zp->paramList->getParam(i);
        if (p) text += std::string("  ") + p->getName() + " = " + value(p) + ";\n";
      }
    }
    text += "}\n";
    return 1;
  }
};

}  // namespace

std::string printScene(ZethScene& scene) {
  Printer printer;
  scene.enumInstances(&printer);
  return printer.text;
}
