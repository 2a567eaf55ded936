#include "zeth/scene.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "zeth/zeth_plugin.h"

namespace ZUtils {

std::string ZethParseError::text() const {
  return path + ":" + std::to_string(line) + ": " + message;
}

namespace {

constexpr int kMaxIncludeDepth = 32;
constexpr int kMaxValueDepth = 64;

bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@';
}
bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == ':' || c == '.' || c == '|' || c == '-';
}

enum class Tok { End, Name, Int, Float, String, Punct, Bad };

struct Token {
  Tok kind = Tok::End;
  const char* begin = nullptr;
  size_t length = 0;
  int line = 1;
  double number = 0;
  char punct = 0;
  std::string text;  // decoded string literal
  std::string_view view() const { return {begin, length}; }
};

// A parsed value before it is stored in the kind its definition declares.
struct Val {
  enum Kind { Int, Float, Str, Ref, Vec, Col, ACol, Mat, Xform, List, Typed, Interp } kind = Int;
  int line = 0;
  double num = 0;
  std::string str, output;
  float f[12] = {};
  std::vector<Val> items;
  std::vector<double> times;
  ZethValues typed;
  ZethParameterType typedKind = paramInt;
};

std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool readWholeFile(const std::string& path, std::string* out) {
  // Only regular files: a device or a pipe named by an include could never end.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = std::move(ss).str();
  return true;
}

}  // namespace

class SceneParser {
 public:
  SceneParser(ZethScene& scene, const char* text, size_t length, std::string path)
      : scene_(scene), p_(text), end_(text + length), path_(std::move(path)) {
    auto it = std::find(scene_.files_.begin(), scene_.files_.end(), path_);
    file_ = static_cast<int>(it - scene_.files_.begin());
    if (it == scene_.files_.end()) scene_.files_.push_back(path_);
    next();
  }

  void run() {
    while (tok_.kind != Tok::End) {
      if (tok_.kind == Tok::Name && tok_.view() == "include") {
        parseInclude();
      } else if (tok_.kind == Tok::Name) {
        parseInstance();
      } else {
        error(tok_.line, "expected a plugin type or include");
        next();
      }
    }
  }

 private:
  // ---- lexer

  void skipSpace() {
    while (p_ < end_) {
      char c = *p_;
      if (c == '\n') {
        ++line_;
        ++p_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++p_;
      } else if (c == '#') {
        while (p_ < end_ && *p_ != '\n') ++p_;
      } else {
        break;
      }
    }
  }

  void next() {
    skipSpace();
    tok_.line = line_;
    tok_.begin = p_;
    tok_.length = 0;
    if (p_ >= end_) {
      tok_.kind = Tok::End;
      return;
    }
    char c = *p_;
    if (isNameStart(c)) {
      const char* s = p_;
      while (p_ < end_ && isNameChar(*p_)) ++p_;
      tok_.kind = Tok::Name;
      tok_.length = p_ - s;
      return;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      lexNumber();
      return;
    }
    if (c == '"') {
      lexString();
      return;
    }
    if (std::strchr("(){},;=", c)) {
      tok_.kind = Tok::Punct;
      tok_.punct = c;
      tok_.length = 1;
      ++p_;
      return;
    }
    tok_.kind = Tok::Bad;
    tok_.length = 1;
    ++p_;
  }

  void lexNumber() {
    const char* s = p_;
    if (*s == '+') ++s;
    bool isFloat = false;
    const char* q = s;
    if (q < end_ && *q == '-') ++q;
    while (q < end_ && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' ||
                        ((*q == '-' || *q == '+') && (q[-1] == 'e' || q[-1] == 'E')))) {
      if (*q == '.' || *q == 'e' || *q == 'E') isFloat = true;
      ++q;
    }
    double value = 0;
    auto r = std::from_chars(s, q, value);
    if (r.ec == std::errc::result_out_of_range) {
      tok_.kind = Tok::Bad;
      p_ = q > p_ ? q : p_ + 1;
      tok_.length = p_ - tok_.begin;
      badText_ = "number out of range";
      return;
    }
    if (r.ec != std::errc() || r.ptr != q) {
      tok_.kind = Tok::Bad;
      p_ = q > p_ ? q : p_ + 1;
      tok_.length = p_ - tok_.begin;
      badText_ = "malformed number";
      return;
    }
    p_ = q;
    tok_.kind = isFloat ? Tok::Float : Tok::Int;
    tok_.number = value;
    tok_.length = p_ - tok_.begin;
  }

  void lexString() {
    ++p_;
    tok_.text.clear();
    while (p_ < end_ && *p_ != '"') {
      char c = *p_++;
      if (c == '\n') ++line_;
      if (c == '\\' && p_ < end_) {
        char e = *p_++;
        switch (e) {
          case 'n':
            c = '\n';
            break;
          case 't':
            c = '\t';
            break;
          default:
            c = e;
            break;
        }
      }
      tok_.text.push_back(c);
    }
    if (p_ >= end_) {
      tok_.kind = Tok::Bad;
      badText_ = "unterminated string";
      return;
    }
    ++p_;
    tok_.kind = Tok::String;
    tok_.length = p_ - tok_.begin;
  }

  bool isPunct(char c) const { return tok_.kind == Tok::Punct && tok_.punct == c; }

  bool expect(char c, const char* what) {
    if (isPunct(c)) {
      next();
      return true;
    }
    error(tok_.line, std::string("expected ") + what);
    return false;
  }

  // ---- errors and recovery

  void error(int line, std::string message) {
    if (tok_.kind == Tok::Bad && !badText_.empty()) {
      message = badText_;
      badText_.clear();
    }
    scene_.errors_.push_back({path_, line, std::move(message)});
  }

  // Skips to the end of the current parameter: past its ';', or up to the '}' that
  // closes the instance.
  void skipParameter() {
    int depth = 0;
    while (tok_.kind != Tok::End) {
      if (isPunct('(')) ++depth;
      if (isPunct(')') && depth > 0) --depth;
      if (depth == 0 && isPunct(';')) {
        next();
        return;
      }
      if (isPunct('}')) return;
      next();
    }
  }

  void skipBlock() {
    while (tok_.kind != Tok::End && !isPunct('{')) {
      if (isPunct(';')) {
        next();
        return;
      }
      next();
    }
    if (tok_.kind == Tok::End) return;
    next();
    while (tok_.kind != Tok::End && !isPunct('}')) next();
    if (isPunct('}')) next();
  }

  // ---- directives and instances

  void parseInclude() {
    int line = tok_.line;
    next();
    if (tok_.kind != Tok::String) {
      error(tok_.line, "expected a file name after include");
      skipParameter();
      return;
    }
    std::string name = tok_.text;
    next();
    if (isPunct(';')) next();
    std::string path = name;
    bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
    if (!absolute) path = dirOf(path_) + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (scene_.includeDepth_ >= kMaxIncludeDepth) {
      error(line, "include nested too deeply: \"" + name + "\"");
      return;
    }
    std::string text;
    if (!readWholeFile(path, &text)) {
      error(line, "cannot open included file \"" + name + "\"");
      return;
    }
    ++scene_.includeDepth_;
    SceneParser inner(scene_, text.data(), text.size(), path);
    inner.run();
    --scene_.includeDepth_;
  }

  void parseInstance() {
    std::string type(tok_.view());
    int typeLine = tok_.line;
    next();
    if (tok_.kind != Tok::Name) {
      error(tok_.line, "expected an instance name after " + type);
      skipBlock();
      return;
    }
    std::string name(tok_.view());
    int nameLine = tok_.line;
    next();
    if (!isPunct('{')) {
      error(tok_.line, "expected '{' after " + name);
      skipBlock();
      return;
    }
    PluginManager* manager = scene_.manager_;
    PluginDesc* desc = manager ? manager->findPluginDesc(type.c_str()) : nullptr;
    if (!desc) {
      error(typeLine, "unknown plugin type \"" + type + "\"");
      skipBlock();
      return;
    }
    Plugin* plugin = nullptr;
    auto found = scene_.byName_.find(name);
    if (found != scene_.byName_.end()) {
      plugin = found->second;
      if (plugin->getPluginDesc() != desc) {
        const char* other = getPluginTypeName(plugin);
        error(nameLine, "instance \"" + name + "\" already defined as " + (other ? other : "another type"));
        skipBlock();
        return;
      }
    } else {
      plugin = scene_.addInstance(type.c_str(), name.c_str());
      if (!plugin) {
        error(nameLine, "cannot create instance \"" + name + "\" of " + type);
        skipBlock();
        return;
      }
    }
    ZethPlugin* zp = zethPluginOf(plugin);
    ZethParameterList* list = zp ? zp->paramList : nullptr;
    const ZethParameterListDesc* pdesc = list ? list->getDesc() : nullptr;
    next();  // '{'
    while (tok_.kind != Tok::End && !isPunct('}')) parseParameter(type, zp, pdesc);
    if (!isPunct('}')) {
      error(tok_.line, "unterminated instance \"" + name + "\"");
      return;
    }
    next();
  }

  void parseParameter(const std::string& type, ZethPlugin* zp, const ZethParameterListDesc* pdesc) {
    if (tok_.kind != Tok::Name) {
      error(tok_.line, "expected a parameter name");
      if (!isPunct('}')) next();
      skipParameter();
      return;
    }
    std::string pname(tok_.view());
    int line = tok_.line;
    next();
    if (!expect('=', ("'=' after " + pname).c_str())) {
      skipParameter();
      return;
    }
    const ZethParameterDef* def = pdesc ? pdesc->findParamDef(pname.c_str()) : nullptr;
    if (!def) {
      error(line, "unknown parameter \"" + pname + "\" of " + type);
      skipParameter();
      return;
    }
    if (def->isOutput) {
      error(line, "parameter \"" + pname + "\" of " + type + " is an output");
      skipParameter();
      return;
    }
    Val v;
    if (!parseValue(v, 0)) {
      skipParameter();
      return;
    }
    auto* param = new ZethPluginParameter(def->name.c_str(), def->type, def->isList());
    std::string problem = store(v, *def, *param);
    if (!problem.empty()) {
      delete param;
      error(v.line, "parameter \"" + pname + "\" of " + type + ": " + problem);
      skipParameter();
      return;
    }
    if (!zp->setParameter(param)) delete param;
    if (!expect(';', ("';' after the value of " + pname).c_str())) skipParameter();
  }

  // ---- values

  bool number(float* out) {
    if (tok_.kind != Tok::Int && tok_.kind != Tok::Float) {
      error(tok_.line, "expected a number");
      return false;
    }
    *out = static_cast<float>(tok_.number);
    next();
    return true;
  }

  bool numbers(float* out, int n) {
    next();  // the constructor name
    if (!expect('(', "'('")) return false;
    for (int i = 0; i < n; ++i) {
      if (i > 0 && !expect(',', "','")) return false;
      if (!number(&out[i])) return false;
    }
    return expect(')', "')'");
  }

  // Between list elements: ',' goes on, ')' ends, anything else means the list never closed.
  int listSeparator() {
    if (isPunct(',')) {
      next();
      return 1;
    }
    if (isPunct(')')) {
      next();
      return 0;
    }
    error(tok_.line, "unterminated list");
    return -1;
  }

  // Large meshes are long runs of Vector(x, y, z): read one straight from the text
  // when it has the plain form; anything else goes back to the token path.
  bool fastVector(Vector* out) {
    if (tok_.kind != Tok::Name || tok_.view() != "Vector") return false;
    const char* savedP = p_;
    int savedLine = line_;
    auto fail = [&] {
      p_ = savedP;
      line_ = savedLine;
      return false;
    };
    float f[3];
    skipSpace();
    if (p_ >= end_ || *p_ != '(') return fail();
    ++p_;
    for (int i = 0; i < 3; ++i) {
      skipSpace();
      if (i > 0) {
        if (p_ >= end_ || *p_ != ',') return fail();
        ++p_;
        skipSpace();
      }
      if (p_ >= end_ || !((*p_ >= '0' && *p_ <= '9') || *p_ == '-' || *p_ == '.')) return fail();
      double v;
      auto r = std::from_chars(p_, end_, v);
      if (r.ec != std::errc() || (r.ptr < end_ && isNameChar(*r.ptr))) return fail();
      f[i] = static_cast<float>(v);
      p_ = r.ptr;
    }
    skipSpace();
    if (p_ >= end_ || *p_ != ')') return fail();
    ++p_;
    next();
    *out = {f[0], f[1], f[2]};
    return true;
  }

  bool vectorCtor(const char* ctor, Vector* out) {
    if (tok_.kind != Tok::Name || tok_.view() != ctor) {
      error(tok_.line, std::string("expected ") + ctor + "(...)");
      return false;
    }
    float f[3];
    if (!numbers(f, 3)) return false;
    *out = {f[0], f[1], f[2]};
    return true;
  }

  bool typedList(Val& v, std::string_view ctor) {
    v.kind = Val::Typed;
    next();  // name
    if (!expect('(', "'('")) return false;
    ZethValues& t = v.typed;
    if (isPunct(')')) {
      next();
    } else {
      for (;;) {
        if (ctor == "ListInt") {
          if (tok_.kind != Tok::Int) {
            error(tok_.line, tok_.kind == Tok::Float ? "float value in ListInt" : "expected an integer");
            return false;
          }
          if (tok_.number < -2147483648.0 || tok_.number > 2147483647.0) {
            error(tok_.line, "integer out of range");
            return false;
          }
          t.ints.push_back(static_cast<int>(tok_.number));
          next();
        } else if (ctor == "ListFloat") {
          float f;
          if (!number(&f)) return false;
          t.floats.push_back(f);
        } else if (ctor == "ListVector") {
          Vector vec;
          if (!fastVector(&vec) && !vectorCtor("Vector", &vec)) return false;
          t.vectors.push_back(vec);
        } else if (ctor == "ListColor") {
          Vector vec;
          if (!vectorCtor("Color", &vec)) return false;
          t.colors.push_back({vec.x, vec.y, vec.z});
        } else {
          if (tok_.kind != Tok::String) {
            error(tok_.line, "expected a string");
            return false;
          }
          t.strings.push_back(tok_.text);
          next();
        }
        int s = listSeparator();
        if (s < 0) return false;
        if (s == 0) break;
      }
    }
    if (ctor == "ListInt") v.typedKind = paramInt;
    if (ctor == "ListFloat") v.typedKind = paramFloat;
    if (ctor == "ListVector") v.typedKind = paramVector;
    if (ctor == "ListColor") v.typedKind = paramColor;
    if (ctor == "ListString") v.typedKind = paramString;
    t.kind = v.typedKind;
    return true;
  }

  bool nextIsParen() {
    const char* q = p_;
    while (q < end_ && (*q == ' ' || *q == '\t' || *q == '\r')) ++q;
    return q < end_ && *q == '(';
  }

  bool parseValue(Val& v, int depth) {
    v.line = tok_.line;
    if (depth > kMaxValueDepth) {
      error(tok_.line, "value nested too deeply");
      return false;
    }
    switch (tok_.kind) {
      case Tok::Int:
      case Tok::Float:
        v.kind = tok_.kind == Tok::Int ? Val::Int : Val::Float;
        v.num = tok_.number;
        next();
        return true;
      case Tok::String:
        v.kind = Val::Str;
        v.str = tok_.text;
        next();
        return true;
      case Tok::Name:
        break;
      default:
        error(tok_.line, "expected a value");
        return false;
    }
    std::string_view name = tok_.view();
    if (nextIsParen()) {
      if (name == "Vector" || name == "Color") {
        v.kind = name == "Vector" ? Val::Vec : Val::Col;
        return numbers(v.f, 3);
      }
      if (name == "AColor") {
        v.kind = Val::ACol;
        return numbers(v.f, 4);
      }
      if (name == "Matrix") {
        v.kind = Val::Mat;
        next();
        if (!expect('(', "'('")) return false;
        for (int i = 0; i < 3; ++i) {
          if (i > 0 && !expect(',', "','")) return false;
          Vector col;
          if (!vectorCtor("Vector", &col)) return false;
          v.f[i * 3] = col.x, v.f[i * 3 + 1] = col.y, v.f[i * 3 + 2] = col.z;
        }
        return expect(')', "')'");
      }
      if (name == "Transform") {
        v.kind = Val::Xform;
        next();
        if (!expect('(', "'('")) return false;
        Val m;
        if (!parseValue(m, depth + 1)) return false;
        if (m.kind != Val::Mat) {
          error(m.line, "expected Matrix(...)");
          return false;
        }
        std::copy(m.f, m.f + 9, v.f);
        if (!expect(',', "','")) return false;
        Vector offs;
        if (!vectorCtor("Vector", &offs)) return false;
        v.f[9] = offs.x, v.f[10] = offs.y, v.f[11] = offs.z;
        return expect(')', "')'");
      }
      if (name == "ListInt" || name == "ListFloat" || name == "ListVector" || name == "ListColor" ||
          name == "ListString")
        return typedList(v, name);
      if (name == "List") {
        v.kind = Val::List;
        next();
        if (!expect('(', "'('")) return false;
        if (isPunct(')')) {
          next();
          return true;
        }
        for (;;) {
          Val& item = v.items.emplace_back();
          if (!parseValue(item, depth + 1)) return false;
          int s = listSeparator();
          if (s < 0) return false;
          if (s == 0) return true;
        }
      }
      if (name == "interpolate") {
        v.kind = Val::Interp;
        next();
        if (!expect('(', "'('")) return false;
        for (;;) {
          if (!expect('(', "'(' opening a key")) return false;
          float t;
          if (!number(&t)) return false;
          if (!expect(',', "','")) return false;
          Val& item = v.items.emplace_back();
          if (!parseValue(item, depth + 1)) return false;
          if (item.kind == Val::Interp) {
            error(item.line, "interpolate inside interpolate");
            return false;
          }
          if (!expect(')', "')' closing a key")) return false;
          if (!v.times.empty() && t < v.times.back()) {
            error(item.line, "key times must not decrease");
            return false;
          }
          v.times.push_back(t);
          int s = listSeparator();
          if (s < 0) return false;
          if (s == 0) return true;
        }
      }
      error(tok_.line, "unknown constructor \"" + std::string(name) + "\"");
      return false;
    }
    v.kind = Val::Ref;
    size_t sep = name.find("::");
    v.str = std::string(name.substr(0, sep));
    if (sep != std::string_view::npos) v.output = std::string(name.substr(sep + 2));
    next();
    return true;
  }

  // ---- storing a value in its declared kind

  static bool acceptsRef(ZethParameterType t) {
    return t == paramPlugin || t == paramTexture || t == paramTextureFloat || t == paramTextureInt ||
           t == paramTextureVector || t == paramTextureMatrix || t == paramTextureTransform;
  }

  // Appends one element; empty string on success, else what was wrong.
  std::string element(const Val& v, ZethParameterType t, ZethValues& out, bool first) {
    ZethParameterType storage;
    if (v.kind == Val::Ref) {
      if (!acceptsRef(t)) return std::string("expects ") + parameterTypeName(t) + ", got a reference";
      storage = paramPlugin;
    } else {
      switch (t) {
        case paramInt:
        case paramBool:
        case paramTextureInt:
          if (v.kind == Val::Float)
            return std::string("float value where ") + parameterTypeName(t) + " is declared";
          if (v.kind != Val::Int) break;
          if (v.num < -2147483648.0 || v.num > 2147483647.0) return "integer out of range";
          storage = paramInt;
          goto store;
        case paramFloat:
        case paramTextureFloat:
        case paramDouble:
          if (v.kind != Val::Int && v.kind != Val::Float) break;
          storage = t == paramDouble ? paramDouble : paramFloat;
          goto store;
        case paramVector:
        case paramTextureVector:
          if (v.kind != Val::Vec) break;
          storage = paramVector;
          goto store;
        case paramColor:
          if (v.kind != Val::Col) break;
          storage = paramColor;
          goto store;
        case paramAColor:
        case paramTexture:
          if (v.kind != Val::Col && v.kind != Val::ACol &&
              !(t == paramTexture && (v.kind == Val::Int || v.kind == Val::Float)))
            break;
          storage = paramAColor;
          goto store;
        case paramMatrix:
        case paramTextureMatrix:
          if (v.kind != Val::Mat) break;
          storage = paramMatrix;
          goto store;
        case paramTransform:
        case paramTextureTransform:
          if (v.kind != Val::Xform) break;
          storage = paramTransform;
          goto store;
        case paramString:
          if (v.kind != Val::Str) break;
          storage = paramString;
          goto store;
        case paramList:
          storage = paramList;
          goto store;
        case paramPlugin:
          break;
      }
      return std::string("expects ") + parameterTypeName(t);
    }
  store:
    if (first)
      out.kind = storage;
    else if (out.kind != storage)
      return "list mixes references and values";
    switch (storage) {
      case paramInt:
        out.ints.push_back(static_cast<int>(v.num));
        break;
      case paramFloat:
        out.floats.push_back(static_cast<float>(v.num));
        break;
      case paramDouble:
        out.doubles.push_back(v.num);
        break;
      case paramVector:
        out.vectors.push_back({v.f[0], v.f[1], v.f[2]});
        break;
      case paramColor:
        out.colors.push_back({v.f[0], v.f[1], v.f[2]});
        break;
      case paramAColor:
        if (v.kind == Val::ACol)
          out.acolors.push_back({v.f[0], v.f[1], v.f[2], v.f[3]});
        else if (v.kind == Val::Col)
          out.acolors.push_back({v.f[0], v.f[1], v.f[2], 1});
        else
          out.acolors.push_back({float(v.num), float(v.num), float(v.num), 1});
        break;
      case paramMatrix: {
        Matrix m;
        for (int i = 0; i < 3; ++i) m.v[i] = {v.f[i * 3], v.f[i * 3 + 1], v.f[i * 3 + 2]};
        out.matrices.push_back(m);
        break;
      }
      case paramTransform: {
        Transform x;
        for (int i = 0; i < 3; ++i) x.m.v[i] = {v.f[i * 3], v.f[i * 3 + 1], v.f[i * 3 + 2]};
        x.offs = {v.f[9], v.f[10], v.f[11]};
        out.transforms.push_back(x);
        break;
      }
      case paramString:
        out.strings.push_back(v.str);
        break;
      case paramPlugin: {
        ZethValues::PluginRef& r = out.plugins.emplace_back();
        r.name = v.str;
        r.output = v.output;
        r.line = v.line;
        r.file = file_;
        break;
      }
      case paramList: {
        std::unique_ptr<ZethPluginParameter> item;
        std::string problem = mixedItem(v, &item);
        if (!problem.empty()) return problem;
        out.items.push_back(std::move(item));
        break;
      }
      default:
        break;
    }
    return {};
  }

  // An element of a mixed list keeps the kind it was written in.
  std::string mixedItem(const Val& v, std::unique_ptr<ZethPluginParameter>* out) {
    ZethParameterType t = paramInt;
    bool list = false;
    switch (v.kind) {
      case Val::Int:
        t = paramInt;
        break;
      case Val::Float:
        t = paramFloat;
        break;
      case Val::Str:
        t = paramString;
        break;
      case Val::Ref:
        t = paramPlugin;
        break;
      case Val::Vec:
        t = paramVector;
        break;
      case Val::Col:
        t = paramColor;
        break;
      case Val::ACol:
        t = paramAColor;
        break;
      case Val::Mat:
        t = paramMatrix;
        break;
      case Val::Xform:
        t = paramTransform;
        break;
      case Val::List:
        t = paramList, list = true;
        break;
      case Val::Typed:
        t = v.typedKind, list = true;
        break;
      case Val::Interp:
        return "interpolate inside a list";
    }
    auto item = std::make_unique<ZethPluginParameter>("", t, list);
    ZethValues& values = item->values();
    if (v.kind == Val::Typed) {
      moveTyped(const_cast<Val&>(v), values);
    } else if (v.kind == Val::List) {
      values.kind = paramList;
      for (const Val& sub : v.items) {
        std::unique_ptr<ZethPluginParameter> subItem;
        std::string problem = mixedItem(sub, &subItem);
        if (!problem.empty()) return problem;
        values.items.push_back(std::move(subItem));
      }
    } else {
      std::string problem = element(v, t, values, true);
      if (!problem.empty()) return problem;
    }
    *out = std::move(item);
    return {};
  }

  static void moveTyped(Val& v, ZethValues& out) {
    out.kind = v.typedKind;
    out.ints = std::move(v.typed.ints);
    out.floats = std::move(v.typed.floats);
    out.vectors = std::move(v.typed.vectors);
    out.colors = std::move(v.typed.colors);
    out.strings = std::move(v.typed.strings);
  }

  // A typed list in the declared element kind, without copying where the kinds agree.
  std::string typedInto(Val& v, ZethParameterType t, ZethValues& out) {
    ZethParameterType k = v.typedKind;
    auto bad = [&] {
      return std::string("expects a list of ") + parameterTypeName(t) + ", got a typed list of " +
             parameterTypeName(k);
    };
    switch (t) {
      case paramInt:
      case paramBool:
      case paramTextureInt:
        if (k != paramInt) return bad();
        moveTyped(v, out);
        return {};
      case paramFloat:
      case paramTextureFloat:
      case paramDouble:
        if (k == paramInt) {
          v.typed.floats.assign(v.typed.ints.begin(), v.typed.ints.end());
          v.typedKind = paramFloat;
        } else if (k != paramFloat) {
          return bad();
        }
        if (t == paramDouble) {
          out.kind = paramDouble;
          out.doubles.assign(v.typed.floats.begin(), v.typed.floats.end());
          return {};
        }
        moveTyped(v, out);
        return {};
      case paramVector:
      case paramTextureVector:
        if (k != paramVector) return bad();
        moveTyped(v, out);
        return {};
      case paramColor:
        if (k != paramColor) return bad();
        moveTyped(v, out);
        return {};
      case paramAColor:
      case paramTexture:
        if (k != paramColor) return bad();
        out.kind = paramAColor;
        for (const Color& c : v.typed.colors) out.acolors.push_back({c.r, c.g, c.b, 1});
        return {};
      case paramString:
        if (k != paramString) return bad();
        moveTyped(v, out);
        return {};
      case paramList: {
        out.kind = paramList;
        std::unique_ptr<ZethPluginParameter> item;
        std::string problem = mixedItem(v, &item);
        if (!problem.empty()) return problem;
        // A typed list given for a mixed list is that list's content.
        out = std::move(item->values());
        return {};
      }
      default:
        return bad();
    }
  }

  std::string storeOne(Val& v, const ZethParameterDef& def, ZethValues& out) {
    if (def.isList()) {
      std::string problem;
      if (v.kind == Val::Typed) {
        problem = typedInto(v, def.type, out);
      } else if (v.kind == Val::List) {
        out.kind = def.type == paramList ? paramList : out.kind;
        bool first = true;
        for (const Val& item : v.items) {
          problem = element(item, def.type, out, first);
          if (!problem.empty()) break;
          first = false;
        }
        if (v.items.empty()) out.kind = storageOf(def.type);
      } else {
        return std::string("expects a list of ") + parameterTypeName(def.type);
      }
      if (problem.empty() && def.count > 0 && out.size() != def.count)
        problem = "expects " + std::to_string(def.count) + " values, got " + std::to_string(out.size());
      return problem;
    }
    if (v.kind == Val::List || v.kind == Val::Typed)
      return std::string("expects a single ") + parameterTypeName(def.type) + ", got a list";
    return element(v, def.type, out, true);
  }

  static ZethParameterType storageOf(ZethParameterType t) {
    switch (t) {
      case paramBool:
      case paramTextureInt:
        return paramInt;
      case paramTextureFloat:
        return paramFloat;
      case paramTextureVector:
        return paramVector;
      case paramTexture:
        return paramAColor;
      case paramTextureMatrix:
        return paramMatrix;
      case paramTextureTransform:
        return paramTransform;
      default:
        return t;
    }
  }

  std::string store(Val& v, const ZethParameterDef& def, ZethPluginParameter& param) {
    if (v.kind != Val::Interp) return storeOne(v, def, param.values());
    for (size_t i = 0; i < v.items.size(); ++i) {
      std::string problem = storeOne(v.items[i], def, param.addKey(v.times[i]));
      if (!problem.empty()) return problem;
    }
    return {};
  }

  ZethScene& scene_;
  const char* p_;
  const char* end_;
  std::string path_;
  int file_ = 0;
  int line_ = 1;
  Token tok_;
  std::string badText_;
};

// ---- the scene

ZethScene::ZethScene(PluginManager* manager, void* parser, int mode)
    : manager_(manager), parser_(parser), mode_(mode) {}

ZethScene::~ZethScene() {
  emptyScene();
}

PluginManager* ZethScene::getPluginManager() {
  return manager_;
}

const char* ZethScene::getLastError(int* line) {
  if (line) *line = lastErrorLine_;
  return lastError_.empty() ? nullptr : lastError_.c_str();
}

int ZethScene::parseFile(ZethParseResult* result, const char* path, ZethProgress*, int, int) {
  std::string text;
  if (!path || !readWholeFile(path, &text)) {
    errors_.clear();
    files_.clear();
    errors_.push_back({path ? path : "", 0, "cannot open the file"});
    finishParse(result);
    return 1;
  }
  return parseText(text.data(), text.size(), path, result);
}

int ZethScene::parseText(const char* text, size_t length, const char* path, ZethParseResult* result) {
  errors_.clear();
  files_.clear();
  includeDepth_ = 0;
  {
    SceneParser parser(*this, text, length, path ? path : "");
    parser.run();
  }
  resolveReferences();
  finishParse(result);
  return static_cast<int>(errors_.size());
}

void ZethScene::finishParse(ZethParseResult* result) {
  // Errors of references come last from the walk; report in file order.
  std::stable_sort(errors_.begin(), errors_.end(), [this](const ZethParseError& a, const ZethParseError& b) {
    auto fa = std::find(files_.begin(), files_.end(), a.path) - files_.begin();
    auto fb = std::find(files_.begin(), files_.end(), b.path) - files_.begin();
    return fa != fb ? fa < fb : a.line < b.line;
  });
  lastError_ = errors_.empty() ? std::string() : errors_.front().text();
  lastErrorLine_ = errors_.empty() ? 0 : errors_.front().line;
  if (result) {
    result->errorCount = static_cast<int>(errors_.size());
    result->first = errors_.empty() ? ZethParseError() : errors_.front();
  }
}

namespace {

template <class F>
void forEachRef(ZethPluginParameter* param, F&& f) {
  if (!param) return;
  for (ZethPluginParameter::Key& key : param->keys()) {
    for (ZethValues::PluginRef& r : key.values.plugins) f(r);
    for (auto& item : key.values.items) forEachRef(item.get(), f);
  }
}

template <class F>
void forEachRef(Plugin* plugin, F&& f) {
  ZethPlugin* zp = zethPluginOf(plugin);
  if (!zp || !zp->paramList) return;
  for (int i = 0; i < zp->paramList->getNumParams(); ++i) forEachRef(zp->paramList->getParam(i), f);
}

}  // namespace

void ZethScene::resolveReferences() {
  for (Plugin* plugin : instances_) {
    forEachRef(plugin, [&](ZethValues::PluginRef& r) {
      if (r.state != 0) return;
      auto it = byName_.find(r.name);
      if (it != byName_.end()) {
        r.target = it->second;
        r.state = 1;
      } else {
        r.state = 2;
        std::string file = r.file >= 0 && r.file < static_cast<int>(files_.size()) ? files_[r.file] : "";
        errors_.push_back({file, r.line, "unknown instance \"" + r.name + "\""});
      }
    });
  }
}

Plugin* ZethScene::addInstance(const char* typeName, const char* name) {
  Plugin* plugin = manager_ ? manager_->newPlugin(typeName, this, 0) : nullptr;
  if (!plugin) return nullptr;
  plugin->setName(name);
  instances_.push_back(plugin);
  if (name) byName_[name] = plugin;
  return plugin;
}

void ZethScene::forget(Plugin* plugin) {
  instances_.erase(std::remove(instances_.begin(), instances_.end(), plugin), instances_.end());
  for (auto it = byName_.begin(); it != byName_.end();) {
    if (it->second == plugin)
      it = byName_.erase(it);
    else
      ++it;
  }
  // References to it would dangle; they read as empty from now on.
  for (Plugin* other : instances_)
    forEachRef(other, [&](ZethValues::PluginRef& r) {
      if (r.target == plugin) {
        r.target = nullptr;
        r.state = 2;
      }
    });
}

void ZethScene::emptyScene() {
  std::vector<Plugin*> all;
  all.swap(instances_);
  byName_.clear();
  for (Plugin* plugin : all)
    if (manager_) manager_->deletePlugin(plugin);
}

int ZethScene::deleteInstance(uint64_t id, int) {
  Plugin* plugin = findInstanceById(id);
  if (!plugin) return 0;
  forget(plugin);
  manager_->deletePlugin(plugin);
  return 1;
}

int ZethScene::changeInstanceId(uint64_t oldId, uint64_t newId) {
  Plugin* plugin = findInstanceById(oldId);
  if (!plugin || findInstanceById(newId)) return 0;
  manager_->changePluginId(plugin, newId);
  return 1;
}

int ZethScene::setReserved(int) {
  return 0;
}

Plugin* ZethScene::findInstanceById(uint64_t id) {
  for (Plugin* plugin : instances_)
    if (plugin->getInstanceId() == id) return plugin;
  return nullptr;
}

Plugin* ZethScene::findInstanceByName(const char* name) {
  if (!name) return nullptr;
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

void ZethScene::clear(int, int) {
  emptyScene();
  errors_.clear();
  lastError_.clear();
  lastErrorLine_ = 0;
}

Plugin* ZethScene::createInstance(PluginID typeId, const char* name, uint64_t id) {
  if (!manager_ || (name && findInstanceByName(name))) return nullptr;
  Plugin* plugin = manager_->newPluginById(typeId, this, id);
  if (!plugin) return nullptr;
  plugin->setName(name);
  instances_.push_back(plugin);
  if (name) byName_[name] = plugin;
  return plugin;
}

int ZethScene::enumInstances(EnumPluginCallback* callback) {
  int n = 0;
  for (Plugin* plugin : std::vector<Plugin*>(instances_)) {
    ++n;
    if (callback && !callback->visit(plugin)) break;
  }
  return n;
}

int ZethScene::indirectParamValueChange(uint64_t id, const char* name, const void* value,
                                        ZethParameterType kind) {
  ZethPlugin* zp = zethPluginOf(findInstanceById(id));
  if (!zp || !zp->paramList || !name || !value) return 0;
  const ZethParameterDef* def = zp->paramList->getDesc()->findParamDef(name);
  if (!def) return 0;
  auto* param = new ZethPluginParameter(def->name.c_str(), def->type, false);
  ZethValues& v = param->values();
  switch (kind) {
    case paramInt:
    case paramBool:
    case paramTextureInt:
      v.kind = paramInt, v.ints.push_back(*static_cast<const int*>(value));
      break;
    case paramFloat:
    case paramTextureFloat:
      v.kind = paramFloat, v.floats.push_back(*static_cast<const float*>(value));
      break;
    case paramDouble:
      v.kind = paramDouble, v.doubles.push_back(*static_cast<const double*>(value));
      break;
    case paramVector:
    case paramTextureVector:
      v.kind = paramVector, v.vectors.push_back(*static_cast<const Vector*>(value));
      break;
    case paramColor:
      v.kind = paramColor, v.colors.push_back(*static_cast<const Color*>(value));
      break;
    case paramAColor:
    case paramTexture:
      v.kind = paramAColor, v.acolors.push_back(*static_cast<const AColor*>(value));
      break;
    case paramMatrix:
    case paramTextureMatrix:
      v.kind = paramMatrix, v.matrices.push_back(*static_cast<const Matrix*>(value));
      break;
    case paramTransform:
    case paramTextureTransform:
      v.kind = paramTransform, v.transforms.push_back(*static_cast<const Transform*>(value));
      break;
    case paramString:
      v.kind = paramString, v.strings.emplace_back(static_cast<const char*>(value));
      break;
    case paramPlugin: {
      v.kind = paramPlugin;
      ZethValues::PluginRef& r = v.plugins.emplace_back();
      r.target = const_cast<Plugin*>(static_cast<const Plugin*>(value));
      r.state = 1;
      if (r.target->getInstanceName()) r.name = r.target->getInstanceName();
      break;
    }
    case paramList:
      delete param;
      return 0;
  }
  if (zp->setParameter(param)) return 1;
  delete param;
  return 0;
}

}  // namespace ZUtils
