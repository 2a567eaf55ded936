#pragma once

// The generated form of the type tables: plain records in read-only data. Texts
// are offsets into one block of NUL-terminated strings and values indexes into
// pools, so that loading the library relocates next to nothing.

#include <cstdint>

#include "zeth/plugin_ids.h"

enum class RecordKind : uint8_t {
  Int,
  Bool,
  Float,
  Double,
  String,
  Color,
  AColor,
  Vector,
  Matrix,
  Transform,
  Plugin,
  Texture,
  TextureFloat,
  TextureInt,
  TextureVector,
  TextureMatrix,
  TextureTransform,
  Mixed,
  OutputTexture,
  OutputTextureFloat,
  OutputTextureInt,
  OutputTextureVector,
  OutputTextureTransform,
  Alias,  // name: the parameter, value: the second name
};

enum RecordFlags : uint8_t {
  kHasDefault = 1,
  kHasDescription = 2,
  kHasHints = 4,
  kPlacementFlag = 8,  // a transform registered with flag 1
};

constexpr uint32_t kNullText = 0xFFFFFFFFu;

// One registration. value holds an int's bits, a float or double pool index (the
// first of the floats a colour, vector, matrix or transform needs), a string
// default's offset (kNullText for null), an interface pool index, or an alias.
struct ParamRecord {
  RecordKind kind;
  uint8_t flags;
  uint16_t unused;
  int32_t count;
  uint32_t name;
  uint32_t description;
  uint32_t hints;
  uint32_t value;
};

// Interface sets: EXT_ZETH_PLUGIN first, then the type's own ids, zero-terminated
// (a set without ids of its own lists EXT_ZETH_PLUGIN twice).
constexpr int kInterfaceSetWidth = 8;

struct TypeRecord {
  PluginID id;
  uint32_t name;
  uint32_t interfaceSet;
  uint32_t firstParam;
  uint32_t paramRecords;  // aliases included
};

struct TableData {
  const char* strings;
  const ParamRecord* params;
  const float* floats;
  const double* doubles;
  const InterfaceID* interfaces;
  const InterfaceID (*interfaceSets)[kInterfaceSetWidth];
  const TypeRecord* types;
};

// Sums the bytes of the tables' strings, records and floats (for the load benchmark).
inline unsigned sumTableBytes(const TableData& data, unsigned strings, unsigned params, unsigned floats) {
  unsigned sum = 0;
  for (unsigned i = 0; i < strings; ++i) sum += static_cast<unsigned char>(data.strings[i]);
  const auto* records = reinterpret_cast<const unsigned char*>(data.params);
  for (unsigned i = 0; i < params; ++i) sum += records[i];
  const auto* values = reinterpret_cast<const unsigned char*>(data.floats);
  for (unsigned i = 0; i < floats; ++i) sum += values[i];
  return sum;
}
