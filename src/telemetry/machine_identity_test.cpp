/*
 * Runs the identity code against a simulated Windows root and a telemetry folder made for the
 * test. The reported UUID is planted as a file and a fault makes its query fail, so both have to
 * be in place before machineId() is called. A usable UUID must come back as a digest with nothing
 * written; otherwise the "systemid" file decides.
 */
#include "telemetry/machine_identity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QUuid>

#include <fstream>

#include "telemetry/telemetry_test_support.h"
#include "win/fault.h"
#include "win/machine_uuid.h"
#include "win/root.h"

namespace {

using telemetry_test::runCommand;
using telemetry_test::ScopedLocalAppData;
using telemetry_test::shellQuoted;

// The digest covers the characters as reported, so the same UUID in lower case would give another
// identity.
constexpr const char* kUuid = "3D1219C7-C4C5-404A-AA1F-6D2A48ADFDA4";

// The temporary stream closes at the end of the statement, so the text is written out before a
// query reads it.
void reportUuid(const std::string& text) {
  std::ofstream(win::rootFile(win::kMachineUuidFile), std::ios::binary) << text;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// coreutils' digest of the text, turned from hex into bytes by the shell, then Base64.
std::string coreutilsIdentity(const std::string& text) {
  // The hex digits are cut from sha256sum's output and each pair gets a "\x" in front, which the
  // second printf turns into a byte; Base64 then sees the 32 raw bytes and not their hex text.
  // "printf %s" adds no line end, which would change the digest, and "read -r" keeps the
  // backslashes.
  std::string script =
      "printf %s " + shellQuoted(text) +
      " | sha256sum | cut -c1-64 | sed 's/../\\\\x&/g' | { read -r h; printf \"$h\"; } | base64 -w0";
  // POSIX does not define "\x" for printf, so bash is named instead of relying on the default
  // shell.
  return "sha256:" + runCommand("bash -c " + shellQuoted(script));
}

class MachineIdentity : public ::testing::Test {
 protected:
  // machineId() does not create the folder; without it a stored identity could not be written.
  void SetUp() override { ASSERT_TRUE(QDir().mkpath(appData.telemetry())); }
  QString systemIdPath() const { return appData.telemetry() + QStringLiteral("/systemid"); }

  win::ScopedRoot root;
  ScopedLocalAppData appData;
};

TEST_F(MachineIdentity, UuidDigestMatchesCoreutilsAndStoresNothing) {
  reportUuid(std::string("  ") + kUuid + " \r\n");
  ZUtils::RefString identity = machineId();
  EXPECT_EQ(std::string(identity.text()), coreutilsIdentity(kUuid));
  // 32 digest bytes make 11 Base64 groups of 4 characters, 44 in all. The last group holds only
  // two bytes, hence the single "=" at index 7 + 43 = 50.
  ASSERT_EQ(identity.length(), 7 + 44);
  EXPECT_EQ(std::string(identity.text()).substr(0, 7), "sha256:");
  EXPECT_EQ(identity.text()[50], '=');
  EXPECT_EQ(std::string(machineId().text()), identity.text()) << "the same machine, the same identity";
  EXPECT_FALSE(QFile::exists(systemIdPath()));
}

// The first three rows fail on the text itself: a null UUID, one that does not parse, and nothing
// left after trimming. The last reports a good UUID, but the exit code alone rules it out.
TEST_F(MachineIdentity, StoredIdentityDecidesWhenTheUuidIsUnusable) {
  struct Case {
    const char* what;
    std::string reported;  // nullopt-like: empty with a fault
    bool fail;
  } cases[] = {
      {"the null UUID", "00000000-0000-0000-0000-000000000000\r\n", false},
      {"not a UUID", "To be filled by O.E.M.\r\n", false},
      {"empty output", "\r\n", false},
      {"the query fails", std::string(kUuid) + "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reportUuid(c.reported);
    if (c.fail) win::addFault("QuerySystemUuid", "*", 1);
    // A file left by the row before would be read back and hide whether a new identity is made.
    QFile::remove(systemIdPath());
    ZUtils::RefString first = machineId();
    QByteArray stored = readFile(systemIdPath());
    EXPECT_EQ(stored, QByteArray(first.text())) << "written without a line end";
    EXPECT_FALSE(QUuid::fromString(QLatin1String(stored)).isNull());
    EXPECT_EQ(std::string(machineId().text()), first.text()) << "read back on the next run";
    EXPECT_FALSE(stored.contains(kUuid));
  }
}

TEST_F(MachineIdentity, StoredIdentityIsReadTrimmed) {
  // The null UUID sends machineId() to the stored file, whose trimmed text is returned without a
  // check of its form.
  reportUuid("00000000-0000-0000-0000-000000000000");
  {
    QFile file(systemIdPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("  9b2f7c1e-0d4a-4e55-8c3b-6a1f2e3d4c5b \r\n");
  }
  EXPECT_STREQ(machineId().text(), "9b2f7c1e-0d4a-4e55-8c3b-6a1f2e3d4c5b");
}

// The new identity is returned even when its file cannot be opened, but nothing keeps it for the
// next call. Its 36 characters are 32 hex digits and 4 hyphens.
TEST_F(MachineIdentity, WithoutAWritableFolderEachRunMakesADifferentIdentity) {
  reportUuid("not a uuid");
  ASSERT_TRUE(QDir(appData.telemetry()).removeRecursively());
  ZUtils::RefString first = machineId();
  ZUtils::RefString second = machineId();
  EXPECT_EQ(first.length(), 36);
  EXPECT_NE(std::string(first.text()), second.text());
  EXPECT_FALSE(QFile::exists(systemIdPath()));
}

TEST_F(MachineIdentity, QueryKeepsItsNameCodeAndTrimmedOutput) {
  reportUuid(std::string("\t") + kUuid + "\n");
  ZUtils::RefString text;
  EXPECT_TRUE(getWMISystemUUID(text).ok());
  EXPECT_STREQ(text.text(), kUuid);

  win::addFault("QuerySystemUuid", "*", 3);
  ZUtils::ErrorCode error = getWMISystemUUID(text);
  ASSERT_TRUE(error.failed());
  EXPECT_EQ(error.code(), 3);
  EXPECT_STREQ(error.record()->where, "getWMISystemUUID");
  // rfind() from position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(std::string(error.record()->message).rfind("stdout: ", 0), 0u) << error.record()->message;
}

}  // namespace
