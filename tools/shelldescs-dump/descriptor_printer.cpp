/*
 * Renders plugin descriptors as plain text lines. printType takes the headline from typeLine and,
 * when asked, the rows from parameterLines, which builds each row out of kindText, countText,
 * defaultText and quotedText. Interface ids go through interfaceText, which tries several name
 * sources in turn before it falls back to hexadecimal. Nothing is kept between calls; running
 * counts live in the caller's DumpTotals.
 */
#include "descriptor_printer.h"

#include <charconv>
#include <cstdio>

#include "table_interfaces.h"
#include "zeth/plugin.h"
#include "zeth/zeth_plugin.h"

namespace {

using namespace ZUtils;

// The ids a descriptor may answer, in the order the type line names them.
constexpr InterfaceID kInterfaceOrder[] = {
    EXT_MATERIAL,
    EXT_GEOMETRY_SOURCE,
    EXT_RENDER_VIEW,
    EXT_CAMERA_SETTINGS,
    EXT_BRDF,
    EXT_TEXTURE_COLOR,
    EXT_BITMAP_BUFFER,
    EXT_LIGHT,
    EXT_MAP_CHANNELS,
    EXT_SCENE_NODE,
    EXT_TEXTURE_FLOAT,
    EXT_TEXTURE_VECTOR,
    EXT_TEXTURE_MATRIX,
    EXT_TEXTURE_TRANSFORM,
    EXT_TEXTURE_INT,
    EXT_RENDER_CHANNEL,
    EXT_FOG_GIZMO,
    EXT_LIGHT_LINKER,
    EXT_UVW_GENERATOR,
    EXT_SCENE_PARSER,
    EXT_OBJECT_PROPERTIES,
    EXT_SPHERE_FADE_GIZMO,
    EXT_VOLUME,
    EXT_REMAP_FLOAT_TO_COLOR,
    EXT_REMAP_FLOAT_TO_FLOAT,
    EXT_MAYA_FLUID_TEXTURE,
    EXT_WORLD_MATRIX,
};

// The descriptor library's names for the ids the SDK header names otherwise.
const char* descriptorName(InterfaceID id) {
  struct Name {
    InterfaceID id;
    const char* name;
  };
  static constexpr Name names[] = {
      {EXT_TEXTURE_COLOR, "EXT_TEXTURE_COLOR"},   {EXT_TEXTURE_FLOAT, "EXT_TEXTURE_FLOAT"},
      {EXT_TEXTURE_VECTOR, "EXT_TEXTURE_VECTOR"}, {EXT_TEXTURE_INT, "EXT_TEXTURE_INT"},
      {EXT_TEXTURE_MATRIX, "EXT_TEXTURE_MATRIX"}, {EXT_TEXTURE_TRANSFORM, "EXT_TEXTURE_TRANSFORM"},
      {EXT_UVW_GENERATOR, "EXT_UVW_GENERATOR"},   {EXT_GEOMETRY_SOURCE, "EXT_GEOMETRY_SOURCE"},
      {EXT_SCENE_NODE, "EXT_SCENE_NODE"},
  };
  for (const Name& n : names)
    if (n.id == id) return n.name;
  // Null tells interfaceText to go on to its next source of names.
  return nullptr;
}

// to_chars without a precision writes the fewest digits that read back as the same T, whatever the
// locale. The value must stay a float for this: 0.333333f gives 0.333333, while widened to double
// it would show extra digits.
template <class T>
std::string shortest(T value) {
  char text[64];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// The opening bracket is written with the first value, so the list must not be empty. {0, 0, 2}
// gives "(0, 0, 2)".
std::string floats(std::initializer_list<float> values) {
  std::string s;
  for (float v : values) s += (s.empty() ? "(" : ", ") + shortest(v);
  return s + ")";
}

// identity, else the three columns and (for a transform) the offset.
std::string matrixText(const Matrix& m, const Vector* offset) {
  // A default-built Matrix is the identity. With an offset both parts must be default: an identity
  // matrix moved by (0, 0, 2) prints all twelve numbers.
  if (m == Matrix{} && (!offset || *offset == Vector{})) return "identity";
  const Vector& x = m.v[0];
  const Vector& y = m.v[1];
  const Vector& z = m.v[2];
  if (!offset) return floats({x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z});
  return floats({x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z, offset->x, offset->y, offset->z});
}

// The table's kind words: the core's kind names with underscores, and the placement
// flag, the required interface and the output marker written into them.
std::string kindText(const ZethParameterDef& def) {
  if (def.type == paramList) return "mixed";
  // Interface id 0 means that no particular interface is required and prints as plugin(any).
  if (def.type == paramPlugin)
    return "plugin(" + (def.pluginInterface ? interfaceText(def.pluginInterface) : std::string("any")) + ")";
  std::string kind = parameterTypeName(def.type);
  // Fields in a row are separated by spaces, so a kind name must not contain one: "texture float"
  // becomes texture_float.
  for (char& c : kind)
    if (c == ' ') c = '_';
  if (def.type == paramTransform && def.transformFlag) kind += "(" + std::to_string(def.transformFlag) + ")";
  return def.isOutput ? "output_" + kind : kind;
}

// Outputs print - whatever their count holds. Otherwise -1 gives one, 0 gives list and 3 gives 3.
std::string countText(const ZethParameterDef& def) {
  if (def.isOutput) return "-";
  if (def.count < 0) return "one";
  if (def.count == 0) return "list";
  return std::to_string(def.count);
}

// The parameter's type decides which member of the default value is read, so a new kind needs its
// own case here or it prints none.
std::string defaultText(const ZethParameterDef& def) {
  if (def.isOutput) return "-";
  if (!def.hasDefault) return "none";
  const ZethDefaultValue& v = def.defaultValue;
  switch (def.type) {
    case paramInt:
    case paramTextureInt:
      return std::to_string(v.i);
    case paramBool:
      // A bool default is held in the integer member.
      return v.i ? "true" : "false";
    case paramFloat:
    case paramTextureFloat:
      return shortest(v.f);
    case paramDouble:
      return shortest(v.d);
    case paramVector:
    case paramTextureVector:
      return floats({v.v.x, v.v.y, v.v.z});
    case paramColor:
      return floats({v.c.r, v.c.g, v.c.b});
    case paramAColor:
    case paramTexture:
      return floats({v.ac.r, v.ac.g, v.ac.b, v.ac.a});
    case paramMatrix:
    case paramTextureMatrix:
      return matrixText(v.t.m, nullptr);
    case paramTransform:
    case paramTextureTransform:
      return matrixText(v.t.m, &v.t.offs);
    case paramString:
      // A null string default prints as bare null, an empty one as a pair of quotes.
      return v.stringIsNull ? "null" : quotedText(v.s.c_str());
    default:
      return "none";
  }
}

}  // namespace

// The callback gathers the descriptors as enumerate visits them, newest first, and the copy is
// made backwards to restore registration order. A null library gives an empty vector. The vector
// holds plain pointers and owns none of them.
std::vector<PluginDesc*> descriptorsInRegistrationOrder(PluginLibDesc* lib) {
  struct Collect : EnumPluginDescCallback {
    std::vector<PluginDesc*> descs;
    int visit(PluginDesc* desc) override {
      descs.push_back(desc);
      return 1;
    }
  } collect;
  if (lib) lib->enumerate(&collect);
  return {collect.descs.rbegin(), collect.descs.rend()};
}

std::string interfaceText(InterfaceID id) {
  // This lookup comes first so that the descriptor library's word wins where interfaceName would
  // give another.
  if (const char* name = descriptorName(id)) return name;
  if (const char* name = interfaceName(id)) return name;
  // The table ends at an entry whose name is null.
  for (const TableInterface* t = kTableInterfaces; t->name; ++t)
    if (t->id == id) return t->name;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llX", static_cast<unsigned long long>(id));
  return hex;
}

// Escaping keeps a text on one line, whatever line breaks it holds. Null gives the bare word null,
// so it stays distinct from the quoted text "null".
std::string quotedText(const char* text) {
  if (!text) return "null";
  std::string s = "\"";
  for (const char* p = text; *p; ++p) {
    // Through a signed char, bytes from 0x80 up would be negative and pass the test for control
    // characters. As unsigned they are copied unchanged, which keeps UTF-8 intact.
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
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
        if (c < 0x20 || c == 0x7F) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02X", c);
          s += esc;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  return s + "\"";
}

std::string typeLine(PluginDesc* desc) {
  std::string ifaces;
  for (InterfaceID id : kInterfaceOrder)
    if (desc->supportsInterface(id)) ifaces += (ifaces.empty() ? "" : ",") + interfaceText(id);
  // The two arrays must not share an id, or the interface would be named twice.
  for (const TableInterface* t = kTableInterfaces; t->name; ++t)
    if (desc->supportsInterface(t->id)) ifaces += (ifaces.empty() ? "" : ",") + std::string(t->name);
  // A descriptor of another class, or one without a parameter list, reports 0 parameters.
  auto* zeth = dynamic_cast<ZethPluginDesc*>(desc);
  int count = zeth && zeth->paramListDesc ? zeth->paramListDesc->getNumParams() : 0;
  return "type " + std::string(desc->getName()) + " " + std::to_string(desc->getPluginID()) + " " +
         (ifaces.empty() ? "none" : ifaces) + " " + std::to_string(count);
}

std::string parameterLines(const ZethParameterListDesc& params) {
  std::string s;
  for (int i = 0; i < params.getNumParams(); ++i) {
    const ZethParameterDef& d = *params.getParamDef(i);
    // The has flags decide between null and a quoted text, so an empty description that was
    // registered still shows as "".
    s += "  " + std::to_string(i) + " " + d.name.c_str() + " " + kindText(d) + " " + countText(d) + " " +
         defaultText(d) + " " + quotedText(d.hasDescription ? d.description.c_str() : nullptr) + " " +
         quotedText(d.hasHints ? d.hints.c_str() : nullptr) + "\n";
    for (const auto& alias : d.aliases)
      s += "  alias " + std::string(d.name.c_str()) + " " + alias.c_str() + "\n";
  }
  return s;
}

// Parameters and aliases are counted even when their rows are left out, so a summary reports the
// same totals as a full dump. Each call adds to totals, so printing a descriptor twice counts it
// twice.
std::string printType(PluginDesc* desc, bool withParameters, DumpTotals& totals) {
  std::string s = typeLine(desc) + "\n";
  ++totals.types;
  auto* zeth = dynamic_cast<ZethPluginDesc*>(desc);
  if (zeth && zeth->paramListDesc) {
    const ZethParameterListDesc& params = *zeth->paramListDesc;
    totals.parameters += params.getNumParams();
    for (int i = 0; i < params.getNumParams(); ++i)
      totals.aliases += static_cast<int>(params.getParamDef(i)->aliases.size());
    if (withParameters) s += parameterLines(params);
  }
  return s;
}
