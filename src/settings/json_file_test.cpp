// The JSON file writer and reader: number text (checked by an independent reader), the
// layout, the error records, and saves that fail part-way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "settings/json_file.h"
#include "settings/json_test_support.h"
#include "settings/json_values.h"

namespace {

// Copying into a std::string makes EXPECT_EQ compare and print the characters themselves, whatever
// type message() returns.
std::string messageOf(const ZUtils::ErrorCode& error) {
  return error.message();
}

// Collects the log lines while it lives.
class LogCapture {
 public:
  // The initialiser list takes the current handler before the body replaces it. The lambda
  // captures nothing, so the instance travels through the handler's self pointer; the object
  // therefore has to stay at one address until its destructor runs.
  LogCapture() : saved_(globalLogHandler()) {
    globalLogHandler() = {
        [](void* self, const char* text, int, int) { static_cast<LogCapture*>(self)->lines_ += text; }, this};
  }
  // Puts back whatever handler was active at construction, so nested captures have to end in
  // reverse order, as scoped locals do.
  ~LogCapture() { globalLogHandler() = saved_; }
  const std::string& lines() const { return lines_; }

 private:
  LogHandler saved_;
  // Texts are appended with no separator; a newline in here came from the logger itself.
  std::string lines_;
};

// Script and argument are each wrapped in single quotes for the shell, so neither may contain one;
// the script below keeps to double quotes for that reason. -I and -S keep environment variables,
// user packages and the site module from affecting the result. The exit status is not seen: a
// script that fails shows up as output that does not match.
std::string runPython(const std::string& script, const std::string& argument) {
  return commandOutput(std::string(PROSKET_PYTHON) + " -I -S -c '" + script + "' '" + argument + "'");
}

// Takes the same floats through three checks: the written text, Python's reading of the saved
// file, and the project's own reader. A float is widened to double before it is written, which is
// why 0.1f appears with seventeen decimals and not as 0.1.
TEST(JsonNumberText, FloatsReadBackExactlyByAnIndependentReader) {
  struct Case {
    const char* name;
    float value;
    const char* text;  // nullptr: whatever is shortest, as long as it reads back
  };
  // The values without a text sit at the edges of the float range: FLT_MAX, the smallest
  // subnormal, and 3.0e-39f, which lies below the smallest normal float (about 1.18e-38) but still
  // has several significant bits.
  const Case cases[] = {
      {"one", 1.0f, "1.0"},
      {"tenth", 0.1f, "0.10000000149011612"},
      {"minus_one", -1.0f, "-1.0"},
      {"small", 1e-7f, nullptr},
      {"large", 3.4e38f, nullptr},
      {"largest", FLT_MAX, nullptr},
      {"subnormal", std::numeric_limits<float>::denorm_min(), nullptr},
      {"subnormal_wide", 3.0e-39f, nullptr},
      {"negative_zero", -0.0f, "-0.0"},
  };
  rapidjson::Document document(rapidjson::kObjectType);
  for (const Case& c : cases) jsonAddFloat(document, c.name, c.value, document.GetAllocator());
  jsonAddInt(document, "int_minus_one", -1, document.GetAllocator());
  const std::string text = settings::writeRapidJSONText(document);
  // Matching through the line end tells the integer form -1 from the -1.0 a float would get.
  EXPECT_NE(text.find("\"int_minus_one\": -1\r\n"), std::string::npos) << text;
  for (const Case& c : cases) {
    if (!c.text) continue;
    EXPECT_NE(text.find(std::string("\"") + c.name + "\": " + c.text), std::string::npos) << c.name << "\n"
                                                                                          << text;
  }

  ScratchFolder scratch;
  ASSERT_TRUE(saveRapidJSONDocToFile(scratch.path("numbers.json").c_str(), document).ok());
  // Python's json module reads each number as the nearest double; it must be the float's.
  const std::string bits = runPython(
      "import json, struct, sys\n"
      "for name, value in json.load(open(sys.argv[1])).items():\n"
      "    single = struct.unpack(\"<f\", struct.pack(\"<f\", value))[0]\n"
      "    print(name, struct.unpack(\"<I\", struct.pack(\"<f\", value))[0], single == value)\n",
      scratch.path("numbers.json"));
  std::string expected;
  for (const Case& c : cases) {
    uint32_t word;
    // Copies out the bit pattern, which also tells -0.0 from 0.0. It is printed as a decimal
    // number, matching what the script prints for "<I".
    std::memcpy(&word, &c.value, sizeof word);
    expected += std::string(c.name) + " " + std::to_string(word) + " True\n";
  }
  // The script packs the integer -1 as a float too, so it yields the bits of -1.0f: sign bit set,
  // biased exponent 127, fraction zero.
  expected += "int_minus_one " + std::to_string(0xbf800000u) + " True\n";
  EXPECT_EQ(bits, expected);

  // And the reader gives the same floats back.
  rapidjson::Document again;
  ASSERT_TRUE(loadRapidJSONDocFromFile(again, scratch.path("numbers.json").c_str()).ok());
  for (const Case& c : cases) {
    // 7.0 is none of the case values, so a getter that reports success without storing anything is
    // caught.
    float read = 7.0f;
    ASSERT_TRUE(jsonGetFloat(again, c.name, read)) << c.name;
    // Bytes are compared because == would accept 0.0 in place of -0.0.
    EXPECT_EQ(std::memcmp(&read, &c.value, sizeof read), 0) << c.name;
  }
}

// Covers the places where converting text to a number easily goes wrong: rounding between
// neighbouring doubles, underflow to zero, and the borders between the integer types and double.
TEST(JsonNumberText, TextsReadAsTheNearestDouble) {
  // The writer's text of 3.4e38f, which rapidjson's quick conversion reads as the double
  // beside it, and zero with exponents its exact one cannot take.
  const rapidjson::Document document = parsedJson(
      "[3.3999999521443642e38, 0e308, 0.0e-330, 1e-400, -1e-400, 2.2250738585072011e-308, "
      "-9223372036854775808, 18446744073709551615, 18446744073709551616, -2147483649]");
  ASSERT_TRUE(document.IsArray());
  EXPECT_EQ(document[0].GetDouble(), static_cast<double>(3.4e38f));
  EXPECT_EQ(document[1].GetDouble(), 0.0);
  EXPECT_EQ(document[2].GetDouble(), 0.0);
  EXPECT_EQ(document[3].GetDouble(), 0.0);
  // A negative number too small for a double becomes -0.0. Since -0.0 == 0.0 holds, the sign bit
  // needs a check of its own.
  EXPECT_TRUE(std::signbit(document[4].GetDouble()) && document[4].GetDouble() == 0.0);
  // The text lies between the largest subnormal and DBL_MIN, about 2.1e-324 above the first and
  // 2.8e-324 below the second, so the nearest double is the subnormal one.
  EXPECT_EQ(document[5].GetDouble(), std::nextafter(DBL_MIN, 0.0));
  EXPECT_TRUE(document[6].IsInt64() && document[6].GetInt64() == INT64_MIN);
  EXPECT_TRUE(document[7].IsUint64() && document[7].GetUint64() == UINT64_MAX);
  // This is 2^64, one more than UINT64_MAX, so it no longer fits an integer type and is held as a
  // double, which represents it exactly.
  EXPECT_TRUE(document[8].IsDouble() && document[8].GetDouble() == 18446744073709551616.0);
  // One below INT_MIN: it has to be kept as a 64-bit integer, neither cut to 32 bits nor turned
  // into a double.
  EXPECT_TRUE(document[9].IsInt64() && !document[9].IsInt());
}

// Builds a document with nested objects, number arrays, objects inside arrays, empty containers
// and a string that needs escaping, then compares it byte for byte with a stored file. A
// deliberate change of layout needs that file changed too.
TEST(JsonLayout, MatchesTheGoldenFile) {
  rapidjson::Document document(rapidjson::kObjectType);
  JsonAllocator& a = document.GetAllocator();
  rapidjson::Value camera(rapidjson::kObjectType);
  rapidjson::Value dof(rapidjson::kObjectType);
  jsonAddInt(dof, "enable", 1, a);
  jsonAddFloat(dof, "aperture_size_mm", 2.5f, a);
  // AddMember moves the value and leaves dof null, so an object has to be filled before it is
  // added. Nested values use the root document's allocator because it owns their memory for as
  // long as the document lives.
  camera.AddMember("dof", dof, a);
  ZUtils::Transform transform;
  transform.offs = {1.5f, -2.0f, 0.25f};
  jsonAddTransform(camera, "transform", transform, a);
  jsonAddColor(camera, "white_balance", QColor::fromRgbF(1.0, 0.5, 0.25), a);
  document.AddMember("camera", camera, a);

  rapidjson::Value tracks(rapidjson::kArrayType);
  for (int track = 0; track < 2; ++track) {
    rapidjson::Value entry(rapidjson::kObjectType);
    // The two tracks differ so that both true and false are written, and so that the separator
    // between two objects in an array is covered.
    jsonAddBool(entry, "track_on", track == 0, a);
    rapidjson::Value items(rapidjson::kArrayType);
    rapidjson::Value item(rapidjson::kObjectType);
    jsonAddString(item, "type", track == 0 ? "scene" : "pause", a);
    jsonAddFloat(item, "duration", 4.0f, a);
    items.PushBack(item, a);
    entry.AddMember("track_items", items, a);
    tracks.PushBack(entry, a);
  }
  document.AddMember("animation_tracks", tracks, a);
  document.AddMember("empty_array", rapidjson::Value(rapidjson::kArrayType), a);
  document.AddMember("empty_object", rapidjson::Value(rapidjson::kObjectType), a);
  jsonAddString(document, "root_filename", QString::fromUtf8("D:\\scènes\\\"a\".zescene"), a);
  jsonAddInt(document, "version", 1, a);

  ScratchFolder scratch;
  const std::string path = scratch.path("layout.prosket");
  ASSERT_TRUE(saveRapidJSONDocToFile(path.c_str(), document).ok());
  // Binary mode keeps the CR LF pairs as they are on disk.
  std::ifstream golden(PROSKET_SETTINGS_DATA "/layout.prosket", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
  // A golden file that cannot be opened reads as an empty string. Stopping here reports that, and
  // keeps expected.back() below from being called on an empty string.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(scratch.get("layout.prosket"), expected);
  EXPECT_EQ(settings::writeRapidJSONText(document), expected);
  EXPECT_EQ(expected.back(), '}');

  // It reads back to the same text.
  rapidjson::Document again;
  ASSERT_TRUE(loadRapidJSONDocFromFile(again, path.c_str()).ok());
  EXPECT_EQ(settings::writeRapidJSONText(again), expected);
}

// Mixes finite and non-finite numbers at several depths and compares the whole text, so a stray
// comma or blank line left by a dropped member would show.
TEST(JsonLayout, NumbersThatAreNotFiniteLeaveTheirMemberOut) {
  rapidjson::Document document(rapidjson::kObjectType);
  JsonAllocator& a = document.GetAllocator();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  jsonAddFloat(document, "before", 1.0f, a);
  jsonAddFloat(document, "nan", nan, a);
  // 1e300 is far beyond FLT_MAX (about 3.4e38), so with IEEE floats the narrowing gives infinity
  // and the member is dropped like the others.
  jsonAddFloat(document, "narrowed", static_cast<float>(1e300), a);
  jsonAddVec3(document, "vec", {1.0f, inf, 2.0f}, a);
  jsonAddColor(document, "colour", Qt::red, a);
  ZUtils::Transform transform;
  // One NaN in the matrix is enough: the expected text has no "transform" member at all.
  transform.m.v[1].y = nan;
  jsonAddTransform(document, "transform", transform, a);
  rapidjson::Value items(rapidjson::kArrayType);
  rapidjson::Value item(rapidjson::kObjectType);
  // The infinity belongs to a member of the inner object and is not an element of the array, so
  // "time" alone goes while the object and "keyframes" stay.
  jsonAddFloat(item, "time", -inf, a);
  jsonAddFloat(item, "focal_length", 35.0f, a);
  items.PushBack(item, a);
  document.AddMember("keyframes", items, a);
  jsonAddInt(document, "after", 2, a);

  const std::string text = settings::writeRapidJSONText(document);
  EXPECT_EQ(text,
            "{\r\n    \"before\": 1.0,\r\n    \"colour\": [1.0, 0.0, 0.0],\r\n    \"keyframes\": [{\r\n"
            "            \"focal_length\": 35.0\r\n        }],\r\n    \"after\": 2\r\n}");
  rapidjson::Document parsed;
  EXPECT_TRUE(settings::parseRapidJSONText(parsed, text, "t.json").ok());
}

struct ParseErrorCase {
  const char* name;
  const char* bytes;
  const char* message;  // after "Failed to parse JSON file PATH "
};

class JsonParseErrors : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(JsonParseErrors, GiveCodeMinusTwoWithTheOffsetInTextModeCharacters) {
  const ParseErrorCase& c = GetParam();
  ScratchFolder scratch;
  scratch.put("bad.prosket", c.bytes);
  const std::string path = scratch.path("bad.prosket");
  rapidjson::Document document;
  // Starting with content makes the IsNull check at the end meaningful, since a new Document is
  // null already.
  document.SetObject().AddMember("kept", 1, document.GetAllocator());
  LogCapture log;
  const ZUtils::ErrorCode error = loadRapidJSONDocFromFile(document, path.c_str());
  const std::string expected = "Failed to parse JSON file " + path + " " + c.message;
  EXPECT_EQ(error.code(), -2);
  EXPECT_STREQ(error.record()->where, "loadRapidJSONDocFromFile");
  EXPECT_EQ(messageOf(error), expected);
  // Equality, not a search, shows that the error was logged exactly once and with the same words
  // as the record.
  EXPECT_EQ(log.lines(), expected + "\n");
  EXPECT_TRUE(document.IsNull());
}

// Exactly kMaxJsonNesting arrays, the innermost one empty; the next two strings go one level past
// the bound.
const std::string kDeepest = std::string(64, '[') + std::string(64, ']');
const std::string kTooDeep = std::string(65, '[') + std::string(65, ']');
// Each level is the five characters {"a": so the 65th brace stands at offset 64 * 5 = 320, the
// offset its case expects.
const std::string kTooDeepObjects = [] {
  std::string text;
  for (int level = 0; level < 65; ++level) text += "{\"a\":";
  return text + "1" + std::string(65, '}');
}();

// Worked offset for after_crlf_lines: "{" and its line end count 2, the line with "a" counts 12,
// and the nine characters up to the comma after "b": give 23. A number that is too big is reported
// where it starts, hence 1 for "[1e309]"; 0.5e309 is 5e308, still above the largest double (about
// 1.8e308). The names become part of the test names, so they must be unique and use just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParseErrors,
    ::testing::Values(
        ParseErrorCase{"empty", "", "(at 0 bytes): The document is empty."},
        ParseErrorCase{"blank", " \r\n\t", "(at 3 bytes): The document is empty."},
        ParseErrorCase{"two_roots", "{}\r\n{}",
                       "(at 3 bytes): The document root must not be followed by other values."},
        // Offsets count a CR LF as one character, as a text-mode read does.
        ParseErrorCase{"after_crlf_lines", "{\r\n    \"a\": 1,\r\n    \"b\": ,\r\n}",
                       "(at 23 bytes): Invalid value."},
        ParseErrorCase{"too_deep", kTooDeep.c_str(), "(at 64 bytes): Document nested too deeply."},
        ParseErrorCase{"too_deep_objects", kTooDeepObjects.c_str(),
                       "(at 320 bytes): Document nested too deeply."},
        ParseErrorCase{"number_too_big", "[1e309]", "(at 1 bytes): Number too big to be stored in double."},
        ParseErrorCase{"number_too_big_by_digits", "[0.5e309]",
                       "(at 1 bytes): Number too big to be stored in double."},
        ParseErrorCase{"comment", "{} // no",
                       "(at 3 bytes): The document root must not be followed by other values."},
        ParseErrorCase{"trailing_comma", "[1,]", "(at 3 bytes): Invalid value."}),
    [](const ::testing::TestParamInfo<ParseErrorCase>& info) { return std::string(info.param.name); });

TEST(JsonFileReader, NestingUpToTheBoundParses) {
  const rapidjson::Document document = parsedJson(kDeepest);
  const rapidjson::Value* value = &document;
  int depth = 0;
  while (value->IsArray() && !value->Empty()) {
    value = &(*value)[0];
    ++depth;
  }
  // The loop steps into the first element until it meets the empty innermost array, so 64 nested
  // arrays give 63 steps.
  EXPECT_EQ(depth, 63);
}

TEST(JsonFileReader, FilesThatCannotBeOpenedGiveCodeMinusOne) {
  ScratchFolder scratch;
  std::filesystem::create_directory(scratch.path("folder"));
  // An ordinary open of a FIFO for reading waits for a writer, and none comes here, so the reader
  // has to refuse the pipe without waiting or this test hangs. The folder needs a check of its own
  // too, because POSIX lets a directory be opened for reading.
  ASSERT_EQ(::mkfifo(scratch.path("pipe").c_str(), 0600), 0);
  for (const char* name : {"missing.prosket", "folder", "pipe"}) {
    const std::string path = scratch.path(name);
    rapidjson::Document document;
    const ZUtils::ErrorCode error = loadRapidJSONDocFromFile(document, path.c_str());
    EXPECT_EQ(error.code(), -1) << name;
    EXPECT_STREQ(error.record()->where, "loadRapidJSONDocFromFile");
    EXPECT_EQ(messageOf(error), "Failed to open file " + path + " for reading");
  }
}

TEST(JsonFileReader, ReplacesTheDocument) {
  ScratchFolder scratch;
  scratch.put("a.json", "{\"new\": [1, 2]}");
  rapidjson::Document document = parsedJson("{\"old\": true}");
  ASSERT_TRUE(loadRapidJSONDocFromFile(document, scratch.path("a.json").c_str()).ok());
  EXPECT_FALSE(document.HasMember("old"));
  EXPECT_EQ(document["new"].Size(), 2u);
}

// Save calls that fail at one step, passing the rest to the system.
struct FailingCalls {
  // Static because the lambdas below must convert to plain function pointers and so cannot
  // capture. Tables returned by make share it: a later make also changes which step fails in an
  // earlier table.
  static inline int failAt = -1;  // 0 open, 1 write, 2 sync, 3 close, 4 rename
  static settings::FileWriteCalls make(int step) {
    failAt = step;
    const settings::FileWriteCalls& real = settings::systemFileWriteCalls();
    static settings::FileWriteCalls calls;
    calls = real;
    calls.open = [](const char* path, int flags, mode_t mode) {
      // The comma expression sets errno first and then returns -1, the way a failing system call
      // reports.
      if (failAt == 0) return errno = EACCES, -1;
      return settings::systemFileWriteCalls().open(path, flags, mode);
    };
    // The return type is spelled out because -1 is an int while the real call returns ssize_t, and
    // a lambda cannot deduce one type from both.
    calls.write = [](int fd, const void* bytes, size_t count) -> ssize_t {
      if (failAt == 1) return errno = ENOSPC, -1;
      return settings::systemFileWriteCalls().write(fd, bytes, count);
    };
    calls.sync = [](int fd) {
      if (failAt == 2) return errno = EIO, -1;
      return settings::systemFileWriteCalls().sync(fd);
    };
    calls.close = [](int fd) {
      // The descriptor is really closed before the failure is reported, so the test leaks none;
      // errno is set afterwards so that the real call cannot overwrite it.
      const int result = settings::systemFileWriteCalls().close(fd);
      if (failAt == 3) return errno = EIO, -1;
      return result;
    };
    calls.rename = [](const char* from, const char* to) {
      if (failAt == 4) return errno = EXDEV, -1;
      return settings::systemFileWriteCalls().rename(from, to);
    };
    return calls;
  }
};

TEST(JsonFileWriter, AFailedSaveKeepsThePreviousFileAndSaysSo) {
  const rapidjson::Document document = parsedJson("{\"version\": 1}");
  const std::string previous = "{\r\n    \"version\": 0\r\n}";
  const char* steps[] = {"open", "write", "sync", "close", "rename"};
  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE(steps[step]);
    // Made anew for each step. The folder's name comes from the process and the test, so every
    // step uses the same path, emptied in between.
    ScratchFolder scratch;
    scratch.put("doc.prosket", previous);
    const std::string path = scratch.path("doc.prosket");
    const ZUtils::ErrorCode error = saveRapidJSONDocToFile(path.c_str(), document, FailingCalls::make(step));
    EXPECT_EQ(error.code(), -1);
    EXPECT_STREQ(error.record()->where, "saveRapidJSONDocToFile");
    EXPECT_EQ(messageOf(error),
              step == 0 ? "Failed to open file " + path + " for writing" : "Failed to write file " + path);
    EXPECT_EQ(scratch.get("doc.prosket"), previous);
    // Also shows that the temporary file is gone, whichever step failed after it was created.
    EXPECT_EQ(scratch.listing(), "doc.prosket");
  }
}

TEST(JsonFileWriter, ReplacesTheFileKeepingItsPermissionsAndLinks) {
  ScratchFolder scratch;
  scratch.put("real.prosket", "old");
  ::chmod(scratch.path("real.prosket").c_str(), 0640);
  // The target is relative, so it resolves against the link's own folder and not the working
  // directory.
  std::filesystem::create_symlink("real.prosket", scratch.path("link.prosket"));
  const rapidjson::Document document = parsedJson("{\"version\": 1}");
  ASSERT_TRUE(saveRapidJSONDocToFile(scratch.path("link.prosket").c_str(), document).ok());
  EXPECT_EQ(scratch.get("real.prosket"), "{\r\n    \"version\": 1\r\n}");
  // is_symlink looks at the link itself; a rename over the link's own path would have left a
  // regular file here.
  EXPECT_TRUE(std::filesystem::is_symlink(scratch.path("link.prosket")));
  struct stat info;
  ASSERT_EQ(::stat(scratch.path("real.prosket").c_str(), &info), 0);
  // The rename puts a new file in place of the old one, so 0640 survives only if the save carries
  // the mode over. The mask drops the file type bits.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(scratch.listing(), "link.prosket real.prosket");

  // With no earlier file at the path, the save simply creates one.
  ASSERT_TRUE(saveRapidJSONDocToFile(scratch.path("new.prosket").c_str(), document).ok());
  EXPECT_EQ(scratch.get("new.prosket"), "{\r\n    \"version\": 1\r\n}");
}

TEST(JsonFileWriter, PlacesThatAreNoFileCannotBeOpened) {
  ScratchFolder scratch;
  std::filesystem::create_directory(scratch.path("folder"));
  const rapidjson::Document document = parsedJson("{}");
  // Renaming over a file needs write permission on its folder, not on the file, so a read-only
  // file is kept only if the save checks for it beforehand.
  scratch.put("read_only.prosket", "kept");
  ::chmod(scratch.path("read_only.prosket").c_str(), 0444);
  std::vector<std::string> paths = {scratch.path("folder"), scratch.path("missing/doc.prosket"),
                                    std::string()};
  // Root may write any file.
  if (::geteuid() != 0) paths.push_back(scratch.path("read_only.prosket"));
  for (const std::string& path : paths) {
    const ZUtils::ErrorCode error = saveRapidJSONDocToFile(path.c_str(), document);
    EXPECT_EQ(error.code(), -1) << path;
    EXPECT_EQ(messageOf(error), "Failed to open file " + path + " for writing");
  }
  // Neither a temporary file nor the "missing" folder may have been created by the failed saves.
  EXPECT_EQ(scratch.listing(), "folder read_only.prosket");
  EXPECT_EQ(scratch.get("read_only.prosket"), "kept");
}

TEST(JsonFileWriter, OutArgumentFormsGiveTheSameRecords) {
  ScratchFolder scratch;
  const std::string path = scratch.path("doc.prosket");
  ZUtils::ErrorCode error;
  // The temporary document lives until the end of this full expression, which is long enough for
  // the save to write it.
  saveRapidJSONDocToFile(error, path.c_str(), parsedJson("[1]"));
  EXPECT_TRUE(error.ok());
  rapidjson::Document document;
  loadRapidJSONDocFromFile(error, document, path.c_str());
  EXPECT_TRUE(error.ok());
  EXPECT_EQ(document[0].GetInt(), 1);
  // Reuses an error that holds success, showing that the call overwrites it with the failure.
  loadRapidJSONDocFromFile(error, document, scratch.path("none").c_str());
  EXPECT_EQ(error.code(), -1);
}

}  // namespace
