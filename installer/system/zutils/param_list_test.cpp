#include "system/zutils/param_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

ZE::Table<ZUtils::RefString> words(std::vector<const char*> list) {
  ZE::Table<ZUtils::RefString> t;
  for (const char* w : list) t.append(ZUtils::RefString(w));
  return t;
}

std::string valueOf(const ParamList& params, const char* name) {
  int i = params.findNoCase(name, -1);
  return i < 0 ? "<none>" : params.at(i)->value;
}

TEST(ParamList, TheFormsOfAValue) {
  struct Case {
    std::vector<const char*> words;
  } cases[] = {
      {{"-log=C:\\a.txt"}},      {{"-log", "C:\\a.txt"}},  {{"-log=", "C:\\a.txt"}},
      {{"--log=\"C:\\a.txt\""}}, {{"-LOG", "=C:\\a.txt"}},
  };
  for (const Case& c : cases) {
    ParamList params;
    EXPECT_EQ(params.parse(words(c.words)), 0);
    EXPECT_EQ(valueOf(params, "log"), "C:\\a.txt");
  }
}

TEST(ParamList, FlagsQuotesAndErrors) {
  ParamList params;
  EXPECT_EQ(params.parse(words({"-a", "x", "--b=\"q\"", "-auto", "-q=\"", "", "-Auto=2"})), 0);
  EXPECT_EQ(valueOf(params, "a"), "x");
  EXPECT_EQ(valueOf(params, "b"), "q");
  EXPECT_EQ(valueOf(params, "auto"), "");
  EXPECT_EQ(valueOf(params, "q"), "\"");  // one quote stays
  int last = -1;
  for (int i = params.findNoCase("AUTO", -1); i >= 0; i = params.findNoCase("auto", i)) last = i;
  EXPECT_STREQ(params.at(last)->value, "2");
  EXPECT_STREQ(params.at(last)->name, "Auto");
  EXPECT_EQ(params.findNoCase("a", -2), -1);

  ParamList bare;
  EXPECT_EQ(bare.parse(words({"x"})), -1);
  ParamList after;
  EXPECT_EQ(after.parse(words({"-a=1", "x"})), -1);
  EXPECT_EQ(after.count(), 1);  // kept until cleared
  after.clear();
  EXPECT_EQ(after.count(), 0);
}

TEST(ParamEntry, ValuesAndIntegers) {
  ParamList params;
  params.parse(words({"-n=42", "-bad=4x"}));
  char buf[2];
  EXPECT_EQ(params.at(0)->getValue("N", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "4");
  EXPECT_EQ(params.at(0)->getValue("m", buf, sizeof buf), 0);
  int v = 0;
  EXPECT_EQ(params.at(0)->getInt(v, nullptr), 1);
  EXPECT_EQ(v, 42);
  struct Reporter : WarningReporter {
    std::string text;
    void warning(const char* format, ...) override {
      char buf[256];
      va_list args;
      va_start(args, format);
      vsnprintf(buf, sizeof buf, format, args);
      va_end(args);
      text = buf;
    }
  } reporter;
  EXPECT_EQ(params.at(1)->getInt(v, &reporter), 0);
  EXPECT_EQ(reporter.text, "Integer value expected for parameter 'bad', but got '4x'");
  ParamEntry copy;
  copy.copy(*params.at(1));
  EXPECT_STREQ(copy.value, "4x");
  copy.release();
  EXPECT_EQ(copy.name, nullptr);
}

}  // namespace
