// Typed members of the JSON documents: the one place their value conventions live.
// Writers append a member to an object being built: integers (and 0/1 flags) as JSON
// integers, floats as the double equal to them, colours and vectors as [x, y, z],
// transforms as 12 numbers (the three axes, then the translation); an empty string
// adds no member at all. Names and strings are copied into the document.
//
// Readers answer whether the member was there and fill the output only then. One rule
// for every reader: a member of another JSON type is absent (an integer reader meeting
// 3.0, true or "3"; a boolean reader meeting 1); a vector, colour or transform needs an
// array whose needed leading elements are all numbers, else it is absent whole; a number
// a float cannot hold (narrowing would give infinity) is absent, as is a colour channel
// outside 0 to 1 (a QColor cannot hold it); a string holding a NUL is absent; an object
// that is no object (a section not found, null) holds nothing.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <cstdint>
#include <utility>

#include "foundation/ref_string.h"
#include "settings/json_document.h"
#include "zeth/math_types.h"

using JsonAllocator = rapidjson::Document::AllocatorType;

// The value of an object's first member of that name; null when there is none or the
// object is no object.
inline const rapidjson::Value* jsonMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto found = object.FindMember(name);
  return found == object.MemberEnd() ? nullptr : &found->value;
}
// (Through the const lookup: rapidjson's mutable member iterators compare ambiguously
// under C++20.)
inline rapidjson::Value* jsonMember(rapidjson::Value& object, const char* name) {
  return const_cast<rapidjson::Value*>(jsonMember(std::as_const(object), name));
}

void jsonAddInt(rapidjson::Value& object, const char* name, int32_t value, JsonAllocator& allocator);
void jsonAddFloat(rapidjson::Value& object, const char* name, float value, JsonAllocator& allocator);
void jsonAddBool(rapidjson::Value& object, const char* name, bool value, JsonAllocator& allocator);
void jsonAddTransform(rapidjson::Value& object, const char* name, const ZUtils::Transform& value,
                      JsonAllocator& allocator);
void jsonAddRefString(rapidjson::Value& object, const char* name, const ZUtils::RefString& value,
                      JsonAllocator& allocator);
void jsonAddString(rapidjson::Value& object, const char* name, const QString& value,
                   JsonAllocator& allocator);
void jsonAddVec3(rapidjson::Value& object, const char* name, const ZUtils::Vector& value,
                 JsonAllocator& allocator);
// [red, green, blue] of the colour's floating-point channels; alpha is not stored.
void jsonAddColor(rapidjson::Value& object, const char* name, const QColor& value, JsonAllocator& allocator);
// Appends x, y and z to an array.
void jsonPushVec3(rapidjson::Value& array, const ZUtils::Vector& value, JsonAllocator& allocator);

bool jsonGetInt(const rapidjson::Value& object, const char* name, int32_t& value);
// Any number, narrowed to single precision.
bool jsonGetFloat(const rapidjson::Value& object, const char* name, float& value);
bool jsonGetBool(const rapidjson::Value& object, const char* name, bool& value);
bool jsonGetTransform(const rapidjson::Value& object, const char* name, ZUtils::Transform& value);
bool jsonGetRefString(const rapidjson::Value& object, const char* name, ZUtils::RefString& value);
bool jsonGetByteArray(const rapidjson::Value& object, const char* name, QByteArray& value);
bool jsonGetVec3(const rapidjson::Value& object, const char* name, ZUtils::Vector& value);
// Sets red, green and blue; alpha stays as it was (1 for a default-constructed colour).
bool jsonGetColor(const rapidjson::Value& object, const char* name, QColor& value);
// The numbers at index, index + 1 and index + 2 of an array, under the readers' rule.
bool jsonReadVec3At(const rapidjson::Value& array, int index, ZUtils::Vector& value);

// The named member of an object, or null when there is none. With an allocator, a deep
// copy made there (the object unchanged); without, the member's value moved out, the
// object keeping null in its place.
rapidjson::Value jsonCopyMember(rapidjson::Value& object, const char* name,
                                JsonAllocator* allocator = nullptr);
