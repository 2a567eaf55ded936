/*
 * Converts settings values to members of a RapidJSON tree and back. A writer builds its value in
 * the caller's allocator and hands it to add, which moves it into the object; vectors and
 * transforms go through jsonPushVec3, so their element order is set in one place. A reader finds
 * the member with jsonMember, tests it with floatOf, floatsOf, textOf or RapidJSON's own type
 * query, and assigns the output as its last step, which leaves a caller's default standing after a
 * failed read. No state is kept between calls, but the allocator must belong to the document that
 * will hold the object.
 */
#include "settings/json_values.h"

#include <cmath>
#include <cstring>

namespace {

// The doubles that narrow to a finite float: below FLT_MAX plus half its last step.
constexpr double kFloatLimit = 0x1.ffffffp127;

rapidjson::Value nameValue(const char* name, JsonAllocator& allocator) {
  return rapidjson::Value(name, allocator);
}

// AddMember appends without looking for an equal name, so adding a name twice leaves two members,
// of which jsonMember finds the first. The value is moved, not copied: the source is null
// afterwards.
void add(rapidjson::Value& object, const char* name, rapidjson::Value&& value, JsonAllocator& allocator) {
  object.AddMember(nameValue(name, allocator), value, allocator);
}

// Accepts integers as well as doubles, so 3 reads as 3.0f; out is written only once the range test
// has passed.
bool floatOf(const rapidjson::Value& value, float& out) {
  if (!value.IsNumber()) return false;
  const double d = value.GetDouble();
  // The negated comparison also turns away a NaN. The limit itself is excluded because it lies
  // halfway between FLT_MAX and the next step, and rounding to even would make it infinity: 3.5e38
  // is refused, FLT_MAX passes.
  if (!(std::fabs(d) < kFloatLimit)) return false;
  out = static_cast<float>(d);
  return true;
}

// The count numbers of an array from first on, all readable, or nothing.
bool floatsOf(const rapidjson::Value& array, rapidjson::SizeType first, rapidjson::SizeType count,
              float* out) {
  // Sizes are unsigned, so Size() < first must be tested before the subtraction, which would
  // otherwise wrap round to a huge number. With 6 elements and first 4, 2 remain and a count of 3
  // fails.
  if (!array.IsArray() || array.Size() < first || array.Size() - first < count) return false;
  // Holds the numbers until all have passed, so out is never half filled. Its size caps count at
  // 12, the length of a transform; a longer shape needs a larger buffer.
  float read[12];
  for (rapidjson::SizeType k = 0; k < count; ++k)
    if (!floatOf(array[first + k], read[k])) return false;
  std::memcpy(out, read, count * sizeof(float));
  return true;
}

// Returns a pointer into the JSON value, valid as long as that value is. Callers build their
// strings from a C string, which would cut "a\0b" down to "a", so text with a NUL inside gives
// null instead; an empty string gives an empty text, not null.
const char* textOf(const rapidjson::Value* value) {
  if (!value || !value->IsString()) return nullptr;
  const char* text = value->GetString();
  return std::memchr(text, 0, value->GetStringLength()) ? nullptr : text;
}

}  // namespace

void jsonAddInt(rapidjson::Value& object, const char* name, int32_t value, JsonAllocator& allocator) {
  add(object, name, rapidjson::Value(value), allocator);
}

void jsonAddFloat(rapidjson::Value& object, const char* name, float value, JsonAllocator& allocator) {
  add(object, name, rapidjson::Value(static_cast<double>(value)), allocator);
}

void jsonAddBool(rapidjson::Value& object, const char* name, bool value, JsonAllocator& allocator) {
  add(object, name, rapidjson::Value(value), allocator);
}

void jsonAddTransform(rapidjson::Value& object, const char* name, const ZUtils::Transform& value,
                      JsonAllocator& allocator) {
  rapidjson::Value array(rapidjson::kArrayType);
  // Room for four vectors of three numbers, so the pushes below need not grow the array.
  array.Reserve(12, allocator);
  for (const ZUtils::Vector& axis : value.m.v) jsonPushVec3(array, axis, allocator);
  jsonPushVec3(array, value.offs, allocator);
  add(object, name, std::move(array), allocator);
}

void jsonAddRefString(rapidjson::Value& object, const char* name, const ZUtils::RefString& value,
                      JsonAllocator& allocator) {
  if (value.length() == 0) return;
  add(object, name,
      rapidjson::Value(value.c_str(), static_cast<rapidjson::SizeType>(value.length()), allocator),
      allocator);
}

void jsonAddString(rapidjson::Value& object, const char* name, const QString& value,
                   JsonAllocator& allocator) {
  if (value.isEmpty()) return;
  // Kept in a local because the JSON value copies from its buffer; the size passed below counts
  // UTF-8 bytes, not characters.
  const QByteArray utf8 = value.toUtf8();
  add(object, name,
      rapidjson::Value(utf8.constData(), static_cast<rapidjson::SizeType>(utf8.size()), allocator),
      allocator);
}

void jsonAddVec3(rapidjson::Value& object, const char* name, const ZUtils::Vector& value,
                 JsonAllocator& allocator) {
  rapidjson::Value array(rapidjson::kArrayType);
  array.Reserve(3, allocator);
  jsonPushVec3(array, value, allocator);
  add(object, name, std::move(array), allocator);
}

void jsonAddColor(rapidjson::Value& object, const char* name, const QColor& value, JsonAllocator& allocator) {
  rapidjson::Value array(rapidjson::kArrayType);
  array.Reserve(3, allocator);
  array.PushBack(value.redF(), allocator)
      .PushBack(value.greenF(), allocator)
      .PushBack(value.blueF(), allocator);
  add(object, name, std::move(array), allocator);
}

void jsonPushVec3(rapidjson::Value& array, const ZUtils::Vector& value, JsonAllocator& allocator) {
  array.PushBack(static_cast<double>(value.x), allocator)
      .PushBack(static_cast<double>(value.y), allocator)
      .PushBack(static_cast<double>(value.z), allocator);
}

bool jsonGetInt(const rapidjson::Value& object, const char* name, int32_t& value) {
  const rapidjson::Value* found = jsonMember(object, name);
  // IsInt is true only for integers that fit 32 bits, so 3000000000 fails here although
  // jsonGetFloat reads it.
  if (!found || !found->IsInt()) return false;
  value = found->GetInt();
  return true;
}

bool jsonGetFloat(const rapidjson::Value& object, const char* name, float& value) {
  const rapidjson::Value* found = jsonMember(object, name);
  return found && floatOf(*found, value);
}

bool jsonGetBool(const rapidjson::Value& object, const char* name, bool& value) {
  const rapidjson::Value* found = jsonMember(object, name);
  if (!found || !found->IsBool()) return false;
  value = found->GetBool();
  return true;
}

bool jsonGetTransform(const rapidjson::Value& object, const char* name, ZUtils::Transform& value) {
  const rapidjson::Value* found = jsonMember(object, name);
  float f[12];
  if (!found || !floatsOf(*found, 0, 12, f)) return false;
  // Undoes the order of jsonAddTransform: axis 1 takes elements 3, 4 and 5, and the translation
  // takes the last three.
  for (int axis = 0; axis < 3; ++axis) value.m.v[axis] = {f[3 * axis], f[3 * axis + 1], f[3 * axis + 2]};
  value.offs = {f[9], f[10], f[11]};
  return true;
}

bool jsonGetRefString(const rapidjson::Value& object, const char* name, ZUtils::RefString& value) {
  const char* text = textOf(jsonMember(object, name));
  if (!text) return false;
  value = ZUtils::RefString::fromCString(text);
  return true;
}

bool jsonGetByteArray(const rapidjson::Value& object, const char* name, QByteArray& value) {
  const char* text = textOf(jsonMember(object, name));
  if (!text) return false;
  value = QByteArray(text);
  return true;
}

bool jsonGetVec3(const rapidjson::Value& object, const char* name, ZUtils::Vector& value) {
  const rapidjson::Value* found = jsonMember(object, name);
  return found && jsonReadVec3At(*found, 0, value);
}

bool jsonGetColor(const rapidjson::Value& object, const char* name, QColor& value) {
  const rapidjson::Value* found = jsonMember(object, name);
  float f[3];
  // Used here for its checks on shape and size; the channels are then read again as doubles, so
  // the range test sees the stored number and not its rounded float.
  if (!found || !floatsOf(*found, 0, 3, f)) return false;
  double channel[3];
  for (int k = 0; k < 3; ++k) {
    channel[k] = (*found)[k].GetDouble();
    if (!(channel[k] >= 0.0 && channel[k] <= 1.0)) return false;
  }
  // Reached after all three channels have passed, so a bad blue cannot leave a new red behind. The
  // old alpha is passed back in because setRgbF replaces all four channels.
  value.setRgbF(channel[0], channel[1], channel[2], value.alphaF());
  return true;
}

bool jsonReadVec3At(const rapidjson::Value& array, int index, ZUtils::Vector& value) {
  float f[3];
  // A negative index is refused before the cast, which would turn -1 into the largest unsigned
  // value.
  if (index < 0 || !floatsOf(array, static_cast<rapidjson::SizeType>(index), 3, f)) return false;
  value = {f[0], f[1], f[2]};
  return true;
}

rapidjson::Value jsonCopyMember(rapidjson::Value& object, const char* name, JsonAllocator* allocator) {
  rapidjson::Value copy;
  rapidjson::Value* found = jsonMember(object, name);
  if (!found) return copy;
  if (allocator) {
    copy.CopyFrom(*found, *allocator);
  } else {
    // The swap puts the fresh null into the object and takes the member out without copying. The
    // result still uses memory of the object's own allocator, so it must not outlive that
    // document.
    copy.Swap(*found);
  }
  return copy;
}
