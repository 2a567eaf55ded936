// The wire form of the records, checked against bytes worked out by hand from the
// protobuf encoding rules: tag = field number << 3 | wire type (0 varint, 2 length-
// delimited, 5 32-bit), fields in ascending number order, defaults left out.
#include "telemetry/telemetry_envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "tesmor.pb.h"

namespace {

namespace tesmor = rirevezora::telemetrics::tesmor;

// Takes ints so that letters and values above 127, such as 0xE8, can stand in one list; each is
// narrowed to one byte.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Makes a mismatch readable in the test output: byte 0xE8 becomes "e8 ". The loop variable is
// unsigned because a negative char would index outside digits.
std::string hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Minor is set to 0 on purpose: the expected bytes show that a default value is left out even when
// it was set.
tesmor::Version programVersion() {
  tesmor::Version v;
  v.set_as_text("1.0.2");
  v.set_major(1);
  v.set_minor(0);
  v.set_patch(2);
  v.set_build(908904);
  v.set_hash("0red5e60");
  return v;
}

// The setters run in a different order from the field numbers, so the expected bytes prove that
// the encoding order does not depend on the order of the calls.
tesmor::EventSceneStart sceneStartWithLateFields() {
  tesmor::EventSceneStart s;
  s.set_compact_blases(true);
  s.set_is_startup_scene(true);
  s.set_safe_allocations(true);
  s.set_vram_gb_used(1.5f);
  s.mutable_exporter()->set_exporterver("1.2.3");
  s.mutable_exporter()->set_engine(tesmor::EventSceneStart::Exporter::GPU);
  s.mutable_scene_stats()->set_animated(true);
  return s;
}

tesmor::EventSceneEnd sceneEndWithTwoSnapshots() {
  tesmor::EventSceneEnd e;
  e.add_snapshots()->set_width(1);
  e.add_snapshots()->set_width(2);
  return e;
}

// Each row pairs a record's serialised form with its expected bytes. In the scene start row, 0x3A
// is field 7 with wire type 2, and its length 9 is 2 bytes of engine plus 7 of exporterver (tag,
// length, five characters).
TEST(TelemetryWireForm, RecordsEncodeToTheHandWorkedBytes) {
  struct Case {
    const char* what;
    std::string encoded;
    std::string expected;
  } cases[] = {
      {"Version writes patch (6) last, leaves minor 0 out; build 908904 = 104 + 60*128 + 55*128^2",
       programVersion().SerializeAsString(),
       bytes({0x0A, 5, '1', '.', '0', '.', '2', 0x10, 1,   0x20, 0xE8, 0xBC, 0x37,
              0x2A, 8, '0', 'r', 'e', 'd', '5', 'e',  '6', '0',  0x30, 2})},
      {"EventSceneStart: float 1.5 = 0x3FC00000, engine (4) before exporterver (5), then 8, 9, 10, 11",
       sceneStartWithLateFields().SerializeAsString(),
       bytes({0x2D, 0x00, 0x00, 0xC0, 0x3F, 0x3A, 9, 0x20, 2, 0x2A, 5, '1',  '.',
              '2',  '.',  '3',  0x42, 2,    0x10, 1, 0x48, 1, 0x50, 1, 0x58, 1})},
      {"EventSceneEnd: two snapshots are field 10 twice, in order, and no field 11",
       sceneEndWithTwoSnapshots().SerializeAsString(), bytes({0x52, 2, 0x08, 1, 0x52, 2, 0x08, 2})},
  };
  // The row's text is printed on failure, since the hex strings alone do not tell which record
  // differs.
  for (const Case& c : cases) EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.what;
}

// Builds the expected message from the inside out, because each length prefix needs the size of
// what it encloses. The seconds value 300 is 44 + 2*128, hence 0xAC (44 with the continuation bit)
// and 0x02.
TEST(TelemetryWireForm, AllDefaultRecordPacksIntoAnEmptyValueUnderItsTypeUrl) {
  google::protobuf::Timestamp time;
  time.set_seconds(300);  // varint 0xAC 0x02
  rirevezora::telemetrics::TelemetricsMessage message;
  wrapRecord(tesmor::EventSessionEnd(), time, &message);

  const std::string typeUrl =
      "type.googleapis.com/rirevezora.telemetrics.tesmor.EventSessionEnd";  // 65 bytes
  std::string any = bytes({0x0A, 65}) + typeUrl;          // value (2) empty, left out: 67 bytes
  // The timestamp takes 5 bytes, and details takes 2 bytes of tag and length plus the 67 of any: 5
  // + 2 + 67 = 74.
  std::string event = bytes({0x12, 3, 0x08, 0xAC, 0x02})  // timestamp, no nanos
                      + bytes({0x52, 67}) + any;          // details: 74 bytes, no type entries
  std::string expected = bytes({0x0A, 74}) + event;
  EXPECT_EQ(hex(message.SerializeAsString()), hex(expected));
}

TEST(TelemetryWireForm, CurrentTimeIsWholeSecondsWithNoNanosOnTheWire) {
  google::protobuf::Timestamp now = currentTimestamp();
  EXPECT_GT(now.seconds(), 1600000000);
  EXPECT_EQ(now.nanos(), 0);
  std::string wire = now.SerializeAsString();
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x08);
  // Walks the varint that follows the tag: bytes with the high bit set continue it, and the first
  // without it ends it. For 08 AC 02 the loop stops at index 2, and 2 + 1 equals the size, so no
  // second field follows.
  size_t i = 1;
  while (i < wire.size() && (static_cast<unsigned char>(wire[i]) & 0x80)) ++i;
  EXPECT_EQ(i + 1, wire.size()) << "only the seconds field: " << hex(wire);
}

// The two records have different types, so the type URL shows that the later one survived.
TEST(TelemetryWireForm, WrappingReplacesEarlierEventsWithOne) {
  rirevezora::telemetrics::TelemetricsMessage message;
  google::protobuf::Timestamp time;
  time.set_seconds(1);
  wrapRecord(tesmor::EventSceneSave(), time, &message);
  wrapRecord(sceneEndWithTwoSnapshots(), time, &message);
  ASSERT_EQ(message.events_size(), 1);
  EXPECT_EQ(message.events(0).type_size(), 0);
  EXPECT_EQ(message.events(0).details().type_url(),
            "type.googleapis.com/rirevezora.telemetrics.tesmor.EventSceneEnd");
  tesmor::EventSceneEnd unpacked;
  // UnpackTo fails when the type URL names another message type, so this checks the label and the
  // content together.
  ASSERT_TRUE(message.events(0).details().UnpackTo(&unpacked));
  EXPECT_EQ(unpacked.snapshots_size(), 2);
}

}  // namespace
