// Prints the instances of a .zescene file and the values each one carries, in the
// file's own syntax, followed by any parse errors. Exit status 1 on errors.

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "import/plugin/plugin_manager_impl.h"
#include "zeth/progress.h"
#include "zeth/scene.h"
#include "zeth/zeth_plugin.h"

namespace {

using namespace ZUtils;

std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// Shortest text that reads back as the same float.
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

std::string quoted(const std::string& text) {
  std::string s = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string element(const ZethValues& v, int i);

std::string values(const ZethValues& v, bool list) {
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
      return r.output.empty() ? r.name : r.name + "::" + r.output;
    }
    case paramList: {
      ZethPluginParameter* item = v.items[i].get();
      return values(item->values(), item->isList());
    }
  }
  return "?";
}

std::string value(ZethPluginParameter* p) {
  if (!p->isAnimated()) return values(p->values(), p->isList());
  std::string s = "interpolate(";
  for (int k = 0; k < p->keyCount(); ++k)
    s += (k ? ", (" : "(") + num(static_cast<double>(p->keyTime(k))) + ", " +
         values(p->keys()[k].values, p->isList()) + ")";
  return s + ")";
}

struct Printer : EnumPluginCallback {
  int visit(Plugin* plugin) override {
    const char* type = getPluginTypeName(plugin);
    std::printf("%s %s {\n", type ? type : "?", plugin->getInstanceName() ? plugin->getInstanceName() : "");
    ZethPlugin* zp = zethPluginOf(plugin);
    if (zp && zp->paramList) {
      for (int i = 0; i < zp->paramList->getNumParams(); ++i) {
        ZethPluginParameter* p = zp->paramList->getParam(i);
        if (p) std::printf("  %s = %s;\n", p->getName(), value(p).c_str());
      }
    }
    std::printf("}\n");
    return 1;
  }
};

std::string programFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s(path);
  return s.substr(0, s.find_last_of('/'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zescene FILE.zescene\n");
    return 2;
  }
  DefaultPluginManager* manager = newDefaultPluginManager();
  std::string pattern = programFolder() + "/plugins/*.*";
  manager->loadLibraries(pattern.c_str(), nullptr, nullptr);
  int errors = 0;
  {
    ZethScene scene(manager, nullptr, ZethScene::modeParsing);
    ZethParseResult result;
    errors = scene.parseFile(&result, argv[1], nullptr, 1, 0);
    Printer printer;
    scene.enumInstances(&printer);
    for (const ZethParseError& e : scene.errors()) std::fprintf(stderr, "%s\n", e.text().c_str());
    if (errors) std::fprintf(stderr, "%d error(s)\n", errors);
  }
  manager->release();
  return errors ? 1 : 0;
}
