// The typed member helpers: the readers' one rule as a table of every reader against
// every kind of member, and what the writers put in a document.
#include <gtest/gtest.h>

#include <QColor>
#include <QString>

#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "settings/json_file.h"
#include "settings/json_test_support.h"
#include "settings/json_values.h"

namespace {

// to_chars gives the shortest text that reads back as the same double, so a float shows its exact
// widened value. It writes no terminator; the returned end pointer sets the string's length.
std::string numberText(double value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Each float is widened before it is printed. Callers pass the address of a vector's x and count
// on y and z following it in memory.
std::string floatsText(const float* values, int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += (k ? "," : "") + numberText(values[k]);
  return text;
}

// Each reader's output as text, or nothing when it answered absent (its output then
// checked untouched).
using Reader = std::function<std::optional<std::string>(const rapidjson::Value&, const char*)>;

// The order is shared with kReaderNames and the expected columns of kRows; a new reader needs an
// entry in all three, and the loops' bound of 8 raised. Outputs start from values such as 77, 7 or
// "kept", which the document does not contain, so a reader that writes before it fails is noticed.
const Reader kReaders[] = {
    [](const rapidjson::Value& o, const char* n) -> std::optional<std::string> {
      int32_t v = 77;
      if (jsonGetInt(o, n, v)) return std::to_string(v);
      EXPECT_EQ(v, 77);
      return std::nullopt;
    },
    [](const rapidjson::Value& o, const char* n) -> std::optional<std::string> {
      float v = 77.0f;
      if (jsonGetFloat(o, n, v)) return numberText(v);
      EXPECT_EQ(v, 77.0f);
      return std::nullopt;
    },
    [](const rapidjson::Value& o, const char* n) -> std::optional<std::string> {
      bool v = false;
      if (jsonGetBool(o, n, v)) return v ? "true" : "false";
      EXPECT_FALSE(v);
      return std::nullopt;
    },
    [](const rapidjson::Value& o, const char* n) -> std::optional<std::string> {
      ZUtils::Vector v{7, 7, 7};
      if (jsonGetVec3(o, n, v)) return floatsText(&v.x, 3);
      EXPECT_EQ(v, (ZUtils::Vector{7, 7, 7}));
      return std::nullopt;
    },
    [](const rapidjson::Value& o, const char* n) -> std::optional<std::string> {
      ZUtils::Transform t;
      t.offs = {7, 7, 7};
      if (jsonGetTransform(o, n, t)) {
        const float f[12] = {t.m.v[0].x, t.m.v[0].y, t.m.v[0].z, t.m.v[1].x, t.m.v[1].y, t.m.v[1].z,
                             t.m.v[2].x, t.m.v[2].y, t.m.v[2].z, t.offs.x,   t.offs.y,   t.offs.z};
        return floatsText(f, 12);
      }
      EXPECT_EQ(t.offs, (ZUtils::Vector{7, 7, 7}));
      return std::nullopt;
    },
    [](const rapidjson::Value& o, const char* n) -> std::optional<std::string> {
      ZUtils::RefString v("kept");
      if (jsonGetRefString(o, n, v)) return std::string(v.text());
      EXPECT_STREQ(v.text(), "kept");
      return std::nullopt;
    },
    [](const rapidjson::Value& o, const char* n) -> std::optional<std::string> {
      QByteArray v("kept");
      if (jsonGetByteArray(o, n, v)) return v.toStdString();
      EXPECT_EQ(v, "kept");
      return std::nullopt;
    },
    [](const rapidjson::Value& o, const char* n) -> std::optional<std::string> {
      // The alpha of 0.25 is unlike the default 1, so the text of a successful read shows that the
      // reader left it alone.
      QColor v = QColor::fromRgbF(0.1, 0.2, 0.3, 0.25);
      const QColor before = v;
      if (jsonGetColor(o, n, v)) {
        char text[64];
        // QColor keeps its channels as 16-bit integers, so 0.25 comes back as about 0.250004;
        // three significant digits hide that rounding.
        std::snprintf(text, sizeof text, "%.3g,%.3g,%.3g alpha %.3g", v.redF(), v.greenF(), v.blueF(),
                      v.alphaF());
        return std::string(text);
      }
      EXPECT_EQ(v, before);
      return std::nullopt;
    },
};
const char* const kReaderNames[] = {"int",       "float",     "bool",       "vec3",
                                    "transform", "RefString", "QByteArray", "colour"};

// Each member sits at an edge of the rule. 3000000000 exceeds the 32-bit maximum of 2147483647,
// 3.5e38 is finite as a double but not as a float, and float_max is FLT_MAX written out as a
// double. The arrays fail by length, by an element's type or by range, while vec_long has its text
// behind the three elements a vector needs.
const char kDocument[] = R"({
  "int": 3, "negative": -7, "int64": 3000000000, "whole_double": 3.0, "double": 0.5,
  "beyond_float": 3.5e38, "float_max": 3.4028234663852886e38,
  "true": true, "false": false, "string": "3", "empty": "", "nul": "a\u0000b", "null": null,
  "object": {"int": 1},
  "vec": [1, 2.5, -3], "vec_long": [1, 2, 3, "x"], "vec_short": [1, 2], "vec_text": [1, "2", 3],
  "vec_beyond": [1, 1e39, 3], "vec_nested": [[1], 2, 3], "empty_array": [],
  "transform": [1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5, 6], "transform_short": [1, 0, 0, 0, 1, 0, 0, 0, 1, 4, 5],
  "transform_bool": [1, 0, 0, 0, 1, true, 0, 0, 1, 4, 5, 6],
  "colour": [0.5, 0.25, 1], "colour_above": [1.5, 0, 0], "colour_below": [0, -0.25, 0]
})";

// One member against all eight readers. "-" can stand for absent because no string in the document
// has that text.
struct Row {
  const char* member;
  // int, float, bool, vec3, transform, RefString, QByteArray, colour; "-" for absent
  const char* expected[8];
};

// A member may suit several readers, since arrays are judged by their leading elements:
// "transform" is also the vector 1,0,0 and a valid colour, and "colour_above" is a vector but no
// colour. In "transform_bool" the wrong element is the sixth, so the shorter reads still succeed.
// "missing" is deliberately not in the document.
const Row kRows[] = {
    {"int", {"3", "3", "-", "-", "-", "-", "-", "-"}},
    {"negative", {"-7", "-7", "-", "-", "-", "-", "-", "-"}},
    {"int64", {"-", "3e+09", "-", "-", "-", "-", "-", "-"}},
    {"whole_double", {"-", "3", "-", "-", "-", "-", "-", "-"}},
    {"double", {"-", "0.5", "-", "-", "-", "-", "-", "-"}},
    {"beyond_float", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"float_max", {"-", "3.4028234663852886e+38", "-", "-", "-", "-", "-", "-"}},
    {"true", {"-", "-", "true", "-", "-", "-", "-", "-"}},
    {"false", {"-", "-", "false", "-", "-", "-", "-", "-"}},
    {"string", {"-", "-", "-", "-", "-", "3", "3", "-"}},
    {"empty", {"-", "-", "-", "-", "-", "", "", "-"}},
    {"nul", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"null", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"object", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"missing", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"vec", {"-", "-", "-", "1,2.5,-3", "-", "-", "-", "-"}},
    {"vec_long", {"-", "-", "-", "1,2,3", "-", "-", "-", "-"}},
    {"vec_short", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"vec_text", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"vec_beyond", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"vec_nested", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"empty_array", {"-", "-", "-", "-", "-", "-", "-", "-"}},
    {"transform", {"-", "-", "-", "1,0,0", "1,0,0,0,1,0,0,0,1,4,5,6", "-", "-", "1,0,0 alpha 0.25"}},
    {"transform_short", {"-", "-", "-", "1,0,0", "-", "-", "-", "1,0,0 alpha 0.25"}},
    {"transform_bool", {"-", "-", "-", "1,0,0", "-", "-", "-", "1,0,0 alpha 0.25"}},
    {"colour", {"-", "-", "-", "0.5,0.25,1", "-", "-", "-", "0.5,0.25,1 alpha 0.25"}},
    {"colour_above", {"-", "-", "-", "1.5,0,0", "-", "-", "-", "-"}},
    {"colour_below", {"-", "-", "-", "0,-0.25,0", "-", "-", "-", "-"}},
};

TEST(JsonReaders, FollowOneRuleForEveryKindOfMember) {
  const rapidjson::Document document = parsedJson(kDocument);
  for (const Row& row : kRows) {
    for (int reader = 0; reader < 8; ++reader) {
      // A reader's own expectations run inside this call, so an output changed by a failed read is
      // reported there, apart from the comparison below.
      const std::optional<std::string> read = kReaders[reader](document, row.member);
      EXPECT_EQ(read.value_or("-"), row.expected[reader])
          << kReaderNames[reader] << " on \"" << row.member << "\"";
    }
  }
}

// Looks for "int" inside a null, an array, a string and a section that was not found. RapidJSON's
// FindMember asserts that it is called on an object, so these cases depend on the type test in
// jsonMember.
TEST(JsonReaders, FindNothingInWhatIsNoObject) {
  const rapidjson::Document document = parsedJson(R"({"section": null, "list": [1, 2, 3], "text": "int"})");
  for (const char* section : {"section", "list", "text", "missing"}) {
    const rapidjson::Value* value = jsonMember(document, section);
    // A default-constructed value is null, which stands in for a section whose lookup gave no
    // pointer.
    const rapidjson::Value absent;
    for (int reader = 0; reader < 8; ++reader)
      EXPECT_FALSE(kReaders[reader](value ? *value : absent, "int").has_value()) << kReaderNames[reader];
  }
}

TEST(JsonReaders, ColourKeepsItsAlphaAndADefaultColourGetsAlphaOne) {
  const rapidjson::Document document = parsedJson(R"({"c": [0.5, 0.25, 1]})");
  QColor halfAlpha(10, 20, 30, 128);
  ASSERT_TRUE(jsonGetColor(document, "c", halfAlpha));
  EXPECT_EQ(halfAlpha.alpha(), 128);
  // 0.5 is stored as 32768 of 65535, whose upper byte is 128.
  EXPECT_EQ(halfAlpha.red(), 128);
  // A default QColor is invalid but already carries full alpha; setting its channels makes it
  // valid, and that alpha is what the reader passes back.
  QColor fresh;
  ASSERT_TRUE(jsonGetColor(document, "c", fresh));
  EXPECT_TRUE(fresh.isValid());
  EXPECT_EQ(fresh.alphaF(), 1.0);
  EXPECT_EQ(fresh.blue(), 255);
}

TEST(JsonReaders, Vec3AtAnIndex) {
  const rapidjson::Document document = parsedJson(R"([0, 1, 2, 3, "x", 5])");
  ZUtils::Vector v;
  ASSERT_TRUE(jsonReadVec3At(document, 1, v));
  EXPECT_EQ(v, (ZUtils::Vector{1, 2, 3}));
  v = {7, 7, 7};
  // -1 is negative; 2 covers 2, 3 and "x"; 4 and 5 have too few elements left; 6 equals the
  // array's size, so nothing remains.
  for (int index : {-1, 2, 4, 5, 6}) EXPECT_FALSE(jsonReadVec3At(document, index, v)) << index;
  // An object is refused even at index 0, because the helper tests for an array before it asks for
  // a size.
  EXPECT_FALSE(jsonReadVec3At(parsedJson(R"({"0": 1})"), 0, v));
  EXPECT_EQ(v, (ZUtils::Vector{7, 7, 7}));
}

TEST(JsonWriters, AddTheDocumentsValueConventions) {
  rapidjson::Document document(rapidjson::kObjectType);
  JsonAllocator& a = document.GetAllocator();
  // A writable array, so that the name can be changed after the call; the expected text still says
  // "flag".
  char name[] = "flag";
  jsonAddInt(document, name, 1, a);
  name[0] = 'X';  // names are copied
  jsonAddBool(document, "visible", false, a);
  jsonAddFloat(document, "float", 0.1f, a);
  jsonAddVec3(document, "pivot", {1.0f, -2.5f, 0.0f}, a);
  jsonAddColor(document, "colour", QColor::fromRgbF(0.0, 1.0, 0.5, 0.25), a);
  // Twelve different numbers, so that a swapped axis or a misplaced translation would show in the
  // text.
  ZUtils::Transform transform;
  transform.m.v[0] = {1, 2, 3};
  transform.m.v[1] = {4, 5, 6};
  transform.m.v[2] = {7, 8, 9};
  transform.offs = {10, 11, 12};
  jsonAddTransform(document, "transform", transform, a);
  rapidjson::Value keyframes(rapidjson::kArrayType);
  // Two pushes onto one array give a flat list of six numbers, not two nested arrays.
  jsonPushVec3(keyframes, {1, 2, 3}, a);
  jsonPushVec3(keyframes, {4, 5, 6}, a);
  document.AddMember("pushed", keyframes, a);
  jsonAddRefString(document, "path", ZUtils::RefString("C:\\scènes"), a);
  jsonAddString(document, "name", QString::fromUtf8("Kamera ü"), a);
  // Empty strings add nothing.
  jsonAddRefString(document, "null_ref", ZUtils::RefString(), a);
  jsonAddRefString(document, "empty_ref", ZUtils::RefString(""), a);
  // A null and an empty QString both count as empty, so neither name may turn up in the text
  // below.
  jsonAddString(document, "empty_qstring", QString(), a);
  jsonAddString(document, "empty_qstring2", QString(""), a);

  // Comparing the whole text pins the member order, which is the order of the calls, as well as
  // the layout. 0.1f appears as 0.10000000149011612, the double equal to it, and the colour's 0.5
  // as 32768 / 65535.
  EXPECT_EQ(settings::writeRapidJSONText(document),
            "{\r\n"
            "    \"flag\": 1,\r\n"
            "    \"visible\": false,\r\n"
            "    \"float\": 0.10000000149011612,\r\n"
            "    \"pivot\": [1.0, -2.5, 0.0],\r\n"
            "    \"colour\": [0.0, 1.0, 0.5000076295109484],\r\n"
            "    \"transform\": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0, 11.0, 12.0],\r\n"
            "    \"pushed\": [1.0, 2.0, 3.0, 4.0, 5.0, 6.0],\r\n"
            "    \"path\": \"C:\\\\scènes\",\r\n"
            "    \"name\": \"Kamera ü\"\r\n"
            "}");
  // What the writers add, the readers read back.
  ZUtils::Transform read;
  ASSERT_TRUE(jsonGetTransform(document, "transform", read));
  // Exact equality is fair here: each float was widened without loss, so narrowing it gives the
  // same float back.
  EXPECT_EQ(read, transform);
  QByteArray text;
  ASSERT_TRUE(jsonGetByteArray(document, "name", text));
  EXPECT_EQ(QString::fromUtf8(text), QString::fromUtf8("Kamera ü"));
}

TEST(JsonCopyMember, CopiesWithAnAllocatorAndMovesOutWithout) {
  rapidjson::Document document =
      parsedJson(R"({"changes": {"deleted": [{"object": 2}]}, "camera": {"roll_angle": 5}})");
  // Owns the copy's memory, so it is declared before the copy and destroyed after it.
  rapidjson::Document other;
  rapidjson::Value copy = jsonCopyMember(document, "changes", &other.GetAllocator());
  ASSERT_TRUE(copy.IsObject());
  // Changing the source at its deepest level shows that the copy shares no nested value with it.
  document["changes"]["deleted"][0]["object"] = 3;
  EXPECT_EQ(copy["deleted"][0]["object"].GetInt(), 2);

  rapidjson::Value camera = jsonCopyMember(document, "camera");
  ASSERT_TRUE(camera.IsObject());
  EXPECT_EQ(camera["roll_angle"].GetInt(), 5);
  // The name stays in the object with a null value, so code that loops over the members still
  // meets it.
  ASSERT_TRUE(document.HasMember("camera"));
  EXPECT_TRUE(document["camera"].IsNull());

  EXPECT_TRUE(jsonCopyMember(document, "missing").IsNull());
  // A number is no object, so the lookup finds nothing and the result is null, just as for a
  // missing name.
  rapidjson::Value number(3);
  EXPECT_TRUE(jsonCopyMember(number, "camera", &other.GetAllocator()).IsNull());
}

// Calling a getter on the wrong type stops the process instead of returning a made-up value, which
// is why the readers ask for the type first. EXPECT_DEATH runs the statement in a child process
// and matches the text as a pattern against its error output; the condition quoted is RapidJSON's
// own, so a library update may change it.
TEST(JsonDocumentChecks, AForgottenTypeTestEndsTheProgram) {
  const rapidjson::Document document = parsedJson(R"({"n": "text"})");
  EXPECT_DEATH(static_cast<void>(document["n"].GetInt()),
               "JSON value check failed: data_.f.flags & kIntFlag");
}

}  // namespace
