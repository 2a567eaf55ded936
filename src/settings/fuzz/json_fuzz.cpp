// Any bytes as a JSON file: parsed as the reader parses files; where they parse, every
// reader runs on every member (each must answer under the readers' rule and leave its
// output alone when it answers false), members are copied and moved out and back, and
// the document is written and parsed again, which must give the same text.
#include <QColor>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "settings/fuzz/fuzz_require.h"
#include "settings/json_file.h"
#include "settings/json_values.h"

namespace {

bool finite(const ZUtils::Vector& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The range test is made after narrowing: 1e39 is a finite double but becomes infinity as a float,
// so it does not fit.
bool numberFitsFloat(const rapidjson::Value& v) {
  return v.IsNumber() && std::isfinite(static_cast<float>(v.GetDouble()));
}

// The size is tested against `first` before the subtraction, which is unsigned: size 2 with first
// 3 would wrap to a huge number. Elements past first + count are ignored, so an array of 13
// numbers still holds a transform.
bool isVectorOf(const rapidjson::Value& v, rapidjson::SizeType first, rapidjson::SizeType count) {
  if (!v.IsArray() || v.Size() < first || v.Size() - first < count) return false;
  for (rapidjson::SizeType k = first; k < first + count; ++k)
    if (!numberFitsFloat(v[k])) return false;
  return true;
}

// Works out each reader's proper answer from the value itself. Outputs start at marker values (7,
// "kept", alpha 64), so a reader that answers false but writes anyway is caught. `value` must be
// the member that a lookup of `name` finds.
void checkReaders(const rapidjson::Value& object, const char* name, const rapidjson::Value& value) {
  int32_t i = 7;
  require(jsonGetInt(object, name, i) == value.IsInt());
  require(value.IsInt() ? i == value.GetInt() : i == 7);

  float f = 7.0f;
  require(jsonGetFloat(object, name, f) == numberFitsFloat(value));
  require(std::isfinite(f));

  bool b = false;
  require(jsonGetBool(object, name, b) == value.IsBool());
  require(b == (value.IsBool() && value.GetBool()));

  ZUtils::Transform t;
  t.offs = {7, 7, 7};
  const bool hasTransform = jsonGetTransform(object, name, t);
  // Twelve numbers: three axes of three, then the translation.
  require(hasTransform == isVectorOf(value, 0, 12));
  require(finite(t.offs) && finite(t.m.v[0]) && finite(t.m.v[1]) && finite(t.m.v[2]));
  if (!hasTransform) require((t.offs == ZUtils::Vector{7, 7, 7}));

  ZUtils::Vector v{7, 7, 7};
  require(jsonGetVec3(object, name, v) == isVectorOf(value, 0, 3));
  require(finite(v));

  // The text is handed on as a C string, which would end at an embedded NUL, so such a string must
  // be refused.
  const bool plainString = value.IsString() && !std::memchr(value.GetString(), 0, value.GetStringLength());
  ZUtils::RefString s("kept");
  require(jsonGetRefString(object, name, s) == plainString);
  require(plainString ? std::string_view(s.text()) == value.GetString()
                      : std::string_view(s.text()) == "kept");
  QByteArray bytes("kept");
  require(jsonGetByteArray(object, name, bytes) == plainString);
  require(bytes.size() == (plainString ? static_cast<int>(value.GetStringLength()) : 4));

  QColor c(10, 20, 30, 64);
  // Checked in one direction only: success needs three fitting numbers, but three fitting numbers
  // may still be refused, and then the colour must be unchanged.
  if (jsonGetColor(object, name, c)) {
    require(isVectorOf(value, 0, 3));
    require(c.isValid());
  } else {
    require(c == QColor(10, 20, 30, 64));
  }
  // The array supplies only the three channels, so alpha survives success and refusal alike.
  require(c.alpha() == 64);

  if (value.IsArray()) {
    // Runs one past each end. For four numbers the indices are -1 to 4, and only 0 and 1 leave
    // room for three elements.
    for (int index = -1; index <= static_cast<int>(value.Size()); ++index) {
      ZUtils::Vector at{7, 7, 7};
      const bool read = jsonReadVec3At(value, index, at);
      require(read == (index >= 0 && isVectorOf(value, static_cast<rapidjson::SizeType>(index), 3)));
      require(finite(at));
    }
  }
}

// Visits every value below this one. The recursion is bounded because the parser refuses documents
// nested beyond kMaxJsonNesting.
void walk(rapidjson::Value& value, JsonAllocator& allocator) {
  if (value.IsArray()) {
    for (rapidjson::Value& element : value.GetArray()) walk(element, allocator);
    return;
  }
  if (!value.IsObject()) return;
  for (rapidjson::SizeType index = 0; index < value.MemberCount(); ++index) {
    auto& member = value.MemberBegin()[index];
    const std::string name(member.name.GetString(), member.name.GetStringLength());
    // Lookups by name stop at a NUL and find the first of repeated names.
    if (name.find('\0') != std::string::npos) {
      walk(member.value, allocator);
      continue;
    }
    // With repeated names this may be another member than `member`: in {"a": 1, "a": [2]} both
    // rounds find the 1. The checks therefore use `found`, while the walk goes on through
    // `member`, so the [2] is visited too.
    rapidjson::Value* found = jsonMember(value, name.c_str());
    require(found != nullptr);
    checkReaders(value, name.c_str(), *found);

    const std::string before = settings::writeRapidJSONText(*found);
    rapidjson::Value copy = jsonCopyMember(value, name.c_str(), &allocator);
    require(settings::writeRapidJSONText(copy) == before);
    // Without an allocator the value is moved out and null stays in its place; with one, as above,
    // the original is left as it was.
    rapidjson::Value moved = jsonCopyMember(value, name.c_str());
    require(found->IsNull());
    require(settings::writeRapidJSONText(moved) == before);
    // Puts the value back, since the walk below and the final write need the whole document.
    found->Swap(moved);

    walk(member.value, allocator);
  }
}

// Both directions are tested: no LF without a CR before it, no CR without an LF after it. Line
// breaks inside strings are written as escapes and do not count.
bool linesEndInCrLf(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  rapidjson::Document document;
  if (settings::parseRapidJSONText(document, bytes, "fuzz.prosket").failed()) {
    // A failed parse must not leave a half-built document behind.
    require(document.IsNull());
    return 0;
  }
  if (!jsonMember(document, "absent")) require(jsonCopyMember(document, "absent").IsNull());
  walk(document, document.GetAllocator());

  const std::string text = settings::writeRapidJSONText(document);
  require(linesEndInCrLf(text));
  require(!text.empty() && text.back() != '\n');
  rapidjson::Document again;
  require(settings::parseRapidJSONText(again, text, "again.prosket").ok());
  // The input's own spacing and number spelling may differ from the writer's, so the comparison is
  // between two written texts: one pass through the writer must already be stable.
  require(settings::writeRapidJSONText(again) == text);
  return 0;
}
