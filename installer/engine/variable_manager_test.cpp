/*
 * Checks VariableManager through its public interface against the real process environment and,
 * where warnings matter, a recording console. The fixture gives its tests a fresh manager with P,
 * X and EMPTY already stored, and the helpers turn the C buffers into strings for comparison.
 * Tests run their steps on one manager, so the order of stores within a test matters: later
 * expectations rely on values, flags and expressions left by earlier lines. Return codes are
 * checked beside the text, because a store can take effect and still report -1, and an expansion
 * can be cut and still report its full length.
 */
#include "engine/variable_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine_test_support.h"
#include "system/zutils/wide_text.h"
#include "win/process_environment.h"

namespace {

using engine_test::RecordingConsole;

// A manager with a log and a few variables; P is the path of the substring examples.
class VariableManagerTest : public ::testing::Test {
 protected:
  // ASSERT stops the test here if init fails, since the later expectations about warnings and
  // aliases would mean little without it.
  void SetUp() override {
    ASSERT_TRUE(manager.init("HostInstallation", nullptr, &log).ok());
    manager.setVariable("P", "C:\\Tools\\bin");
    manager.setVariable("X", "x-value");
    manager.setVariable("EMPTY", "");
  }

  // The return value is dropped, so this shows only the text that was written; tests that care
  // about measured lengths call the manager directly.
  std::string expand(const char* text, bool stop = false) {
    char buffer[4096];
    manager.expand(text, buffer, sizeof buffer, stop);
    return buffer;
  }
  std::string value(const char* name) {
    // The marker tells a look-up that leaves the buffer alone from one that writes an empty value.
    // 2048 bytes hold the longest stored value, 1559 characters, with its terminator.
    char buffer[2048] = "<untouched>";
    manager.getVariable(name, buffer, sizeof buffer);
    return buffer;
  }

  // Declared before the manager because the manager is given its address: members are destroyed in
  // reverse order, so the console is still there while the manager is destroyed.
  RecordingConsole log;
  VariableManager manager;
};

// A null value removes the variable. The change is made to the whole process and is not undone
// when a test ends, so tests set or remove the names they depend on first.
void setEnvironment(const char* name, const char* value) {
  ZUtils::Utf8ToWideText wideName(name), wideValue(value);
  win::SetEnvironmentVariableW(wideName.wide(), value ? wideValue.wide() : nullptr);
}

TEST_F(VariableManagerTest, ExpansionForms) {
  // The reference carries 1100 characters but is looked up by its first 1023, so the value is
  // stored under the cut name for the long one to find.
  std::string longName(1100, 'n');
  manager.setVariable(longName.substr(0, 1023).c_str(), "cut-name");
  manager.setVariable("Other/N", "plain");
  // P has 12 characters: start 3 skips "C:\" and leaves "Tools\bin", and 0:2 takes "C:". A start
  // written with # begins behind the text it finds, a length written with # ends before it, and a
  // text that is not found leaves that end uncut. A negative length or a start past the end gives
  // an empty result.
  struct Case {
    std::string text;
    const char* expected;
  } cases[] = {
      {"[P:3]", "Tools\\bin"},
      {"[P:0:2]", "C:"},
      {"[P:#Tools\\]", "bin"},
      {"[P::#\\bin]", "C:\\Tools"},
      {"[P:-2]", "C:\\Tools\\bin"},  // a negative start selects from the beginning
      {"[P:2:-1]", ""},
      {"[P:100]", ""},
      {"[P:#none]", "C:\\Tools\\bin"},
      {"[P:3:#nowhere]", "Tools\\bin"},
      {"[[X]]", "[x-value]"},
      {"a[", "a["},
      {"[ X]", "[ X]"},
      {"[X", "x-value"},
      {"[?X]/[?EMPTY]/[?NOPE]", "1/0/0"},
      {"[Other/N]", "plain"},  // no embedded manager of that alias: a plain name
      {"[" + longName + "]", "cut-name"},
      {"no references", "no references"},
      {"[UNDEFINED] stays", "[UNDEFINED] stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.text.c_str()), c.expected) << c.text;
  // The warning names the cut variable but quotes the whole expression, so both lengths appear in
  // one message.
  EXPECT_EQ(log.count("WARNING: Variable [" + longName.substr(0, 1023) +
                      "] is too long in the expression \"[" + longName + "]\""),
            1);
  EXPECT_EQ(
      log.count("WARNING: Variable [UNDEFINED] is not initialized in the expression: \"[UNDEFINED] stays\""),
      1);
}

// A modifier that is neither a number nor a # search is dropped on its own: a bad start gives the
// whole value, while a bad length still honours the start of 3.
TEST_F(VariableManagerTest, BadModifiersWarnAndFallBack) {
  EXPECT_EQ(expand("[P:x]"), "C:\\Tools\\bin");
  EXPECT_EQ(expand("[P:3:y]"), "Tools\\bin");
  EXPECT_EQ(log.count("WARNING: Invalid modifier used for substring of a variable: [P:x]"), 1);
  EXPECT_EQ(log.count("WARNING: Invalid modifier used for length of a substring of variable: [P:3:y]"), 1);
}

TEST_F(VariableManagerTest, ExpansionMeasuresAndCuts) {
  manager.setVariable("TEN", "0123456789");
  // Ten characters plus the terminator make 11, and the result is the same below with a buffer too
  // small to hold them.
  EXPECT_EQ(manager.expand("[TEN]", nullptr, 0, false), 11);
  char four[4] = "zzz";
  EXPECT_EQ(manager.expand("[TEN]", four, sizeof four, false), 11);
  EXPECT_STREQ(four, "012");
  char one[1] = {'z'};
  // 2 + 10 + 1 = 13 is reported although one byte has room for the terminator alone.
  EXPECT_EQ(manager.expand("ab[TEN]", one, 1, false), 13);
  EXPECT_EQ(one[0], 0);
  char buffer[16] = "old";
  EXPECT_EQ(manager.expand("", buffer, sizeof buffer, false), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(manager.expand(nullptr, buffer, sizeof buffer, false), 0);
  std::strcpy(buffer, "old");
  // Stopping discards what was already expanded: the buffer ends up empty rather than holding
  // "a0123456789", so a caller cannot mistake a partial text for a result.
  EXPECT_EQ(manager.expand("a[TEN][NOPE]", buffer, sizeof buffer, true), 0);
  EXPECT_STREQ(buffer, "");
  // Without the stop the undefined reference stays as written and counts: 1 + 10 + 6 + 1 = 18,
  // more than the 16 bytes available.
  EXPECT_EQ(manager.expand("a[TEN][NOPE]", buffer, sizeof buffer, false), 18);

  ZUtils::RefString out("kept");
  // Unlike the buffer form, which empties its target, a failed expansion leaves the string as it
  // was.
  EXPECT_EQ(manager.expandToString("[NOPE]", out, true), 0);
  EXPECT_EQ(out, "kept");
  std::string big(3000, 'b');
  // A value of the greatest stored length, used twice, makes a result longer than one value: 3118
  // characters, the dash and the terminator give 3120.
  manager.setVariable("BIG", big.substr(0, 1559).c_str());
  EXPECT_EQ(manager.expandToString("[BIG][BIG]-", out, false), 1559 * 2 + 2);
  EXPECT_EQ(std::string(out.text()), big.substr(0, 1559) + big.substr(0, 1559) + "-");
}

TEST_F(VariableManagerTest, EnvironmentReferences) {
  setEnvironment("TEMP", "C:\\Users\\me\\Temp");
  setEnvironment("PROSKET_UNSET_VARIABLE", nullptr);
  EXPECT_EQ(expand("[$TEMP]"), "C:\\Users\\me\\Temp");
  EXPECT_EQ(expand("[$PROSKET_UNSET_VARIABLE]"), "[$PROSKET_UNSET_VARIABLE]");
  // One undefined environment reference leaves two warnings, one from the environment look-up and
  // one from the expansion that asked for it.
  EXPECT_EQ(log.count("WARNING: Environment variable \"PROSKET_UNSET_VARIABLE\" is not defined!"), 1);
  EXPECT_EQ(log.count("WARNING: Variable [$PROSKET_UNSET_VARIABLE] is not initialized in the expression: "
                      "\"[$PROSKET_UNSET_VARIABLE]\""),
            1);
  // A store to $NAME sets the process environment and reports -1; the empty text unsets it.
  EXPECT_EQ(manager.setVariable("$PROSKET_STORED", "from-store"), -1);
  EXPECT_EQ(expand("[$PROSKET_STORED]"), "from-store");
  // With a null value the default is what reaches the environment, as it would become the value of
  // a new stored variable.
  EXPECT_EQ(manager.storeVariable("$PROSKET_STORED", nullptr, nullptr, 0, "default"), -1);
  EXPECT_EQ(expand("[$PROSKET_STORED]"), "default");
  manager.setVariable("$PROSKET_STORED", "");
  EXPECT_EQ(manager.getVariable("$PROSKET_STORED", nullptr, 0), LookupStatus::kUndefined);
  // $NAME in expressions: $$NAME reads the environment.
  char buffer[64];
  // The first $ starts the reference and the second belongs to the name, so "$TEMP" is looked up
  // just as in [$TEMP]. The semicolon ends the name and is copied through.
  ASSERT_TRUE(manager.expandDollarReferences("t=$$TEMP;x=$X", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "t=C:\\Users\\me\\Temp;x=x-value");
  EXPECT_FALSE(manager.expandDollarReferences("$NOPE", buffer, sizeof buffer));
  EXPECT_FALSE(manager.expandDollarReferences("a$", buffer, sizeof buffer));  // empty name
  EXPECT_FALSE(manager.expandDollarReferences("$X", buffer, 7));              // 7 characters need 8
  EXPECT_TRUE(manager.expandDollarReferences("$X", buffer, 8));
}

TEST_F(VariableManagerTest, Conditions) {
  // References are replaced as plain text before the condition is parsed. N becomes the number 3,
  // but SETUP_TYPE becomes a bare word, which is faulty unless the condition puts quotes around
  // the reference.
  manager.setVariable("SETUP_TYPE", "full");
  manager.setVariable("N", "3");
  // A comma requires both sides to hold and a semicolon either one, so "1, 0" fails while "1, 0;
  // 1" holds. Ordering and equality need two operands of the same kind, and =~ and !~ take strings
  // and ignore case.
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"", 1},
      {"1", 1},
      {"0", 0},
      {"'a' =~ 'A'", 1},
      {"'abc' < 'abd'", 1},
      {"0x10 == 16, 010 == 8", 1},
      {"1, 0; 1", 1},
      {"1, 0", 0},
      {"2 > 'x'", -1},
      {"'x' > 2", -1},
      {"(1;0),1", 1},
      {"'x' == 'x'", 1},
      {"'X' == 'x'", 0},
      {"'X' =~ 'x'", 1},
      {"'X' !~ 'x'", 0},
      {"'X' != 'x'", 1},
      {"1 =~ 1", -1},
      {"5 > 3, 2 >= 2; 0", 1},
      {"2 <= 1", 0},
      {"bare", -1},
      {"(1", 1},
      {"((0;1)", 1},
      {"-1 == 1", -1},
      {"1 = 1", -1},
      {"1 ! 1", -1},
      {"1 abc", 1},  // at the top level the rest is ignored
      {"''", 1},     // a lone string holds, even an empty one
      {"'unclosed", 1},
      {"0xFFFFFFFF == 2147483647", 1},
      {"0x1234567890 == 0x12345678", 1},
      {"09 == 9", 1},  // octal takes 8 and 9 as digits too
      {"0x == 0", 1},
      {"'[SETUP_TYPE]' == 'full'", 1},
      {"[SETUP_TYPE] == 'full'", -1},
      {"[N] > 2, [N] < 4", 1},
      {"\t1\t==\t1 ", 1},
      {"0, 1 =~ 1", -1},  // no short cut: the faulty second term is still evaluated
      {"1; 1 =~ 1", -1},
      {"4294967295 == 0xFFFFFFFF", 0},  // decimal wraps to -1, hexadecimal saturates
      {"2147483647 > 4294967295", 1},   // compared as numbers, not by a difference that overflows
  };
  for (const Case& c : cases) EXPECT_EQ(manager.evaluateCondition(c.text), c.expected) << c.text;
  EXPECT_EQ(manager.evaluateCondition(nullptr), 1);
  // The warning quotes the condition as written, with its references unexpanded, as the next check
  // shows. The count stays at 1 because the other faulty conditions containing this comparison
  // have different texts.
  EXPECT_EQ(log.count("WARNING: Encountered errors in condition: \"1 =~ 1\""), 1);
  EXPECT_EQ(log.count("WARNING: Encountered errors in condition: \"[SETUP_TYPE] == 'full'\""), 1);
}

TEST_F(VariableManagerTest, LongConditionsAndDeepNesting) {
  std::string big(1559, 'q');
  manager.setVariable("BIG", big.c_str());
  // The string expands to 3118 characters; the trailing term shows that parsing goes on correctly
  // behind it.
  EXPECT_EQ(manager.evaluateCondition("'[BIG][BIG]' > 'q', 1"), 1);
  // Strings compare on their first 1023 characters.
  EXPECT_EQ(manager.evaluateCondition(("'" + big + "' == '" + big.substr(0, 1023) + "'").c_str()), 1);
  EXPECT_EQ(manager.evaluateCondition((std::string(200, '(') + "1" + std::string(200, ')')).c_str()), 1);
  // Nesting depth is what makes this faulty, not the missing closing brackets, since "(1" holds.
  // The limit lies above the 200 levels accepted before and keeps a hostile or broken text from
  // exhausting the stack.
  EXPECT_EQ(manager.evaluateCondition((std::string(100000, '(') + "1").c_str()), -1);
}

TEST_F(VariableManagerTest, StoresKeepFlagsCollapseAndRefuse) {
  // New variables take the default as value; separators collapse unless verbatim.
  EXPECT_EQ(manager.storeVariable("D", nullptr, nullptr, 0, "C:\\\\dir//x"), 0);
  EXPECT_EQ(value("D"), "C:\\dir/x");
  EXPECT_EQ(manager.storeVariable("V", "\\\\server\\share", nullptr, VariableRecord::kVerbatim, nullptr), 0);
  EXPECT_EQ(value("V"), "\\\\server\\share");
  // setVariable keeps the flags of an existing variable, so the leading pair survives because of
  // the earlier verbatim store, not because of this call.
  EXPECT_EQ(manager.setVariable("V", "\\\\again"), 0);  // keeps verbatim
  EXPECT_EQ(value("V"), "\\\\again");
  // A network path keeps its leading pair; later doubles collapse.
  EXPECT_EQ(manager.setVariable("U", "\\\\srv\\\\share"), 0);
  EXPECT_EQ(value("U"), "\\\\srv\\share");

  VariableRecord record;
  // Changing the default passes a null value, which leaves the current value alone; the record
  // read next shows the two side by side.
  EXPECT_EQ(manager.setDefaultValue("V", "dflt"), 0);
  EXPECT_EQ(manager.lookupVariable("V", nullptr, 0, &record), LookupStatus::kStored);
  EXPECT_STREQ(record.value, "\\\\again");
  EXPECT_STREQ(record.defaultValue, "dflt");
  char buffer[64];
  EXPECT_EQ(manager.getDefaultValue("V", buffer, sizeof buffer), LookupStatus::kStored);
  EXPECT_STREQ(buffer, "dflt");
  // Mode 2 copies the default into the value, so the "dflt" set above replaces the value stored
  // before it.
  EXPECT_EQ(manager.resetVariable("V", 2), 0);
  EXPECT_EQ(value("V"), "dflt");
  EXPECT_EQ(manager.resetVariable("NOPE", 2), -1);
  EXPECT_EQ(manager.resetVariable("", 2), -1);

  // Names are cut at 1023 characters; values at 1559.
  std::string longName(1500, 'L'), longValue(2000, 'v');
  EXPECT_EQ(manager.setVariable(longName.c_str(), longValue.c_str()), 0);
  EXPECT_EQ(value(longName.substr(0, 1023).c_str()), longValue.substr(0, 1559));
  EXPECT_EQ(manager.setVariable("", "x"), -1);
  EXPECT_EQ(manager.setVariable(nullptr, "x"), -1);
  EXPECT_EQ(manager.setVariable("?X", "x"), -1);  // a test is computed, never stored

  EXPECT_EQ(manager.assignFromText("[CUSTOMIZE]='1'"), 0);
  EXPECT_EQ(value("CUSTOMIZE"), "1");
  // The value runs from the first quote to the last, so doubled quotes inside are kept as they are
  // and not reduced to one. Blanks around the equals sign do no harm.
  EXPECT_EQ(manager.assignFromText("[A] = 'it''s'"), 0);
  EXPECT_EQ(value("A"), "it''s");
  // Both brackets are present, but the last ']' comes before the first '[', so they enclose no
  // name.
  EXPECT_EQ(manager.assignFromText("]NAME['v'"), -1);
  EXPECT_EQ(manager.assignFromText(""), -1);
}

TEST_F(VariableManagerTest, RecalculationFollowsStoresUntilSetDirectly) {
  manager.setVariable("X", "one");
  EXPECT_EQ(manager.storeVariable("Y", nullptr, "prefix-$X", VariableRecord::kRecalculate, nullptr), 0);
  EXPECT_EQ(manager.storeVariable("Z", nullptr, "[$Y]", VariableRecord::kRecalculate, nullptr), 0);
  EXPECT_EQ(value("Y"), "");  // a new variable is not computed
  // This store sets off the computation: Y becomes "prefix-two" from X, then Z takes the new Y.
  // The square brackets in Z's expression are ordinary characters, as only $NAME is replaced
  // there.
  manager.setVariable("X", "two");
  EXPECT_EQ(value("Y"), "prefix-two");
  EXPECT_EQ(value("Z"), "[prefix-two]");  // Z depends on Y and so comes after it
  // Storing Y itself does not compute Y again, but keeps the flag only when asked.
  manager.storeVariable("Y", "by-hand", nullptr, VariableRecord::kKeepFlags | VariableRecord::kRecalculate,
                        nullptr);
  EXPECT_EQ(value("Y"), "by-hand");
  // Y kept its flag and its expression through the direct store, so the next change of X
  // overwrites "by-hand".
  manager.setVariable("X", "three");
  EXPECT_EQ(value("Y"), "prefix-three");
  // setVariable clears the recalculate flag, which detaches Y from X for good unless a later store
  // sets the flag again.
  manager.setVariable("Y", "fixed");
  manager.setVariable("X", "four");
  EXPECT_EQ(value("Y"), "fixed");
  // A reference that cannot be computed keeps the earlier value.
  manager.storeVariable("W", "earlier", "$MISSING", VariableRecord::kRecalculate, nullptr);
  manager.setVariable("X", "five");
  EXPECT_EQ(value("W"), "earlier");
  // Mode 0 computes the expression again; $MISSING still has no value, yet the call reports 0 and
  // the earlier value stays.
  EXPECT_EQ(manager.resetVariable("W", 0), 0);
  EXPECT_EQ(value("W"), "earlier");

  manager.setRecalculationEnabled(false);
  manager.storeVariable("R", nullptr, "r-$X", VariableRecord::kRecalculate, nullptr);
  manager.setVariable("X", "six");
  EXPECT_EQ(value("R"), "");
  // Enabling only flips the switch and does not catch up on stores made meanwhile, so the explicit
  // recalculate is needed to bring R up to date with X.
  manager.setRecalculationEnabled(true);
  manager.recalculate(nullptr);
  EXPECT_EQ(value("R"), "r-six");
}

TEST_F(VariableManagerTest, EmbeddedManagers) {
  // The host manager holds plain pointers to embedded managers and does not own them. These locals
  // end with the test body, before the fixture's manager, so look-ups through the alias belong
  // inside this test.
  VariableManager embedded, twin, unnamed;
  ASSERT_TRUE(embedded.init("Tools", nullptr, nullptr).ok());
  ASSERT_TRUE(twin.init("Tools", nullptr, nullptr).ok());
  // This manager was never given an alias through init, and without one no [ALIAS/NAME] reference
  // could reach it.
  ZUtils::ErrorCode e = manager.addEmbeddedVariableManager(&unnamed);
  EXPECT_EQ(e.code(), -1);
  EXPECT_STREQ(e.message(), "Failed adding an embedded variable manager, because it has empty alias");
  ASSERT_TRUE(manager.addEmbeddedVariableManager(&embedded).ok());
  e = manager.addEmbeddedVariableManager(&twin);
  EXPECT_STREQ(
      e.message(),
      "Failed adding an embedded variable manager, because a manager with the same alias already embedded");
  EXPECT_STREQ(e.first()->where, "VariableManager::addEmbeddedVariableManager");
  // A refused init leaves the earlier alias in place, as the next line checks.
  EXPECT_EQ(manager.init("", nullptr, nullptr).code(), -1);
  EXPECT_STREQ(manager.alias(), "HostInstallation");

  // Stores and look-ups through the alias reach the embedded manager.
  EXPECT_EQ(manager.setVariable("Tools/DIR", "C:\\Tools"), 0);
  // The refused twin has the same alias and now its own DIR, so reading "twin" below would mean
  // the alias led to the wrong manager.
  twin.setVariable("DIR", "twin");
  char buffer[64];
  EXPECT_EQ(manager.getVariable("Tools/DIR", buffer, sizeof buffer), LookupStatus::kEmbedded);
  EXPECT_STREQ(buffer, "C:\\Tools");
  EXPECT_EQ(manager.getVariable("DIR", buffer, sizeof buffer), LookupStatus::kUndefined);
  EXPECT_EQ(expand("[Tools/DIR:3]"), "Tools");
  // A recalculated variable of the embedded manager is computed with the host's look-ups.
  embedded.storeVariable("BIN", nullptr, "$X\\bin", VariableRecord::kRecalculate, nullptr);
  // A store in the host also recalculates the embedded managers. BIN's $X is found in the host, as
  // the embedded manager has no X of its own.
  manager.setVariable("X", "C:\\Host");
  EXPECT_EQ(manager.getVariable("Tools/BIN", buffer, sizeof buffer), LookupStatus::kEmbedded);
  EXPECT_STREQ(buffer, "C:\\Host\\bin");
  embedded.setDefaultValue("BIN", "d");
  EXPECT_EQ(manager.resetVariable("Tools/BIN", 2), 0);
  // The status depends on which manager is asked: the same variable is kEmbedded through the
  // host's alias and kStored when read from its own manager.
  EXPECT_EQ(embedded.getVariable("BIN", buffer, sizeof buffer), LookupStatus::kStored);
  EXPECT_STREQ(buffer, "d");
}

TEST_F(VariableManagerTest, ExportIsADeepCopy) {
  VariableTable copy;
  manager.exportVariables(copy);
  // The three entries are P, X and EMPTY from SetUp; a variable with an empty value still counts
  // as stored.
  EXPECT_EQ(copy.size(), 3);
  // Changing the original after the export would show through in the copy if the two shared their
  // values.
  manager.setVariable("X", "changed");
  ASSERT_NE(copy.find("X"), nullptr);
  EXPECT_STREQ(copy.find("X")->value.text(), "x-value");
  int seen = 0;
  // Slots can be vacant, so walking the table means testing each one for null; the number of
  // occupied slots must agree with size().
  for (int32_t slot = 0; slot < copy.slotCount(); ++slot) seen += copy.atSlot(slot) != nullptr;
  EXPECT_EQ(seen, 3);
}

// Answers TEMP_DIR, as the installer's own callback does.
class FixedNames : public PredefinedVariablesCallback {
 public:
  int getValue(const char* name, char* buffer, int capacity) override {
    // Returning 2 marks a name this callback does not answer, and 1 marks one it does.
    if (std::strcmp(name, "TEMP_DIR") != 0) return 2;
    // The name still counts as answered when there is no buffer to fill, as the manager's look-ups
    // accept a null buffer.
    if (buffer && capacity > 0) ZUtils::RefString::copyBounded(buffer, "C:\\Temp", capacity);
    return 1;
  }
};

TEST(VariableManagerPredefined, PredefinedNamesHideAndRefuseStores) {
  // Declared before the manager, which receives its address, so that it is destroyed after it.
  FixedNames names;
  VariableManager manager;
  ASSERT_TRUE(manager.init("HostInstallation", &names, nullptr).ok());
  // A predefined name cannot be stored, as its value comes from the callback; the look-up below
  // still gives the callback's text.
  EXPECT_EQ(manager.setVariable("TEMP_DIR", "elsewhere"), -1);
  char buffer[32];
  EXPECT_EQ(manager.getVariable("TEMP_DIR", buffer, sizeof buffer), LookupStatus::kComputed);
  EXPECT_STREQ(buffer, "C:\\Temp");
  EXPECT_EQ(manager.getVariable("?TEMP_DIR", buffer, sizeof buffer), LookupStatus::kComputed);
  EXPECT_STREQ(buffer, "1");
  // A question mark with no name behind it is undefined, not a test that answers "0" as [?NOPE]
  // does.
  EXPECT_EQ(manager.getVariable("?", buffer, sizeof buffer), LookupStatus::kUndefined);
  EXPECT_EQ(manager.getVariable("", buffer, sizeof buffer), LookupStatus::kUndefined);
  EXPECT_EQ(manager.getVariable(nullptr, buffer, sizeof buffer), LookupStatus::kUndefined);
}

}  // namespace
