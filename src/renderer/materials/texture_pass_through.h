#pragma once

// The input that stands in for a texture type the GPU cannot evaluate: the first
// layer of a layered texture, the input of a colour correction, the mean of a
// checker's two colours. A process-wide table, filled once when the first material
// manager is made and read-only afterwards.

#include <cstdint>

struct TexturePassThrough {
  // Null: the type is known but offers nothing to follow.
  const char* firstParam = nullptr;
  // Set: the texture stands for the mean of firstParam and secondParam.
  const char* secondParam = nullptr;
  // 0 or more: firstParam is a plug-in list and that element is followed.
  int32_t listIndex = -1;
  // Followed instead when the list has no element there.
  const char* fallbackParam = nullptr;
};

struct TexturePassThroughEntry {
  const char* typeName;
  TexturePassThrough entry;
};

// The generated entries (texture_pass_through.txt).
extern const TexturePassThroughEntry kTexturePassThroughEntries[];
extern const int kTexturePassThroughEntryCount;

// Fills the table on the first call; later calls do nothing.
void buildTexturePassThroughTable();
// A copy of the type's entry; {null, null, -1, null} for a name not in the table
// (or before it is built). Names compare exactly.
TexturePassThrough findTexturePassThrough(const char* typeName);
