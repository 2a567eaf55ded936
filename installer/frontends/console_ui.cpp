/*
 * Steps through the dialog manager's pages, prints their texts to standard output and stores typed
 * answers in installer variables. run() moves the flow on until it ends, an exit is requested or a
 * step returns non-zero; showDialog() and showSubDialog() print one page and then ask its fields.
 * A process-wide page memory lets a page shown again continue after the elements already printed,
 * and progressMode_ keeps status texts off the console while progress is shown. Without a flow and
 * an installer run() returns -1; without an input provider no field is asked.
 */
#include "frontends/console_ui.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/dialog_records.h"
#include "engine/installer.h"
#include "frontends/dialog_manager.h"
#include "system/files/file_utils.h"
#include "system/zutils/color_console.h"
#include "system/zutils/heap.h"
#include "system/zutils/paths.h"
#include "system/zutils/ref_string.h"
#include "system/zutils/text_utils.h"

namespace {

// The page shown last, for the whole process.
struct PageMemory {
  // Starts at -2 because -1 is a sub value in real use: showDialog() passes it for the dialog's
  // own page.
  int dialog = -2;
  int sub = -2;
  // Index at which the next showing of the same page starts. Elements 0 to 2 printed gives 3, so
  // they are not printed twice.
  int count = 0;
  // A page that has a condition of its own shows its texts in quiet mode too.
  bool hasCondition = false;
};
PageMemory pageMemory;

// Values of StaticElementDesc::kind that showSubDialog() handles by name; an element of another
// kind prints nothing. Field kinds are numbered separately, in createField().
constexpr int kText = 10;
constexpr int kRichEditText = 13;
constexpr int kHtmlEditText = 19;
constexpr int kPlainEditText = 20;

// A null or empty condition holds. Otherwise the evaluation must give more than 0, so a negative
// result counts as not holding, just as 0 does.
bool conditionHolds(Installer& installer, const char* condition) {
  if (!condition || !*condition) return true;
  return installer.getVariableManager()->evaluateCondition(condition) > 0;
}

// Whether a ";"-list of "name" or "name=value" items holds the name.
bool detailsHave(const char* details, const char* name) {
  ZE::Table<ZUtils::RefString> items(16);
  ZUtils::splitString(details, ';', items, 0);
  for (const ZUtils::RefString& item : items) {
    const char* text = item.text();
    const char* eq = std::strchr(text, '=');
    // Compares just the part before "=", with equal length required so that a prefix does not
    // match. For "IgnoreQuiet=1" n is 11, the length of the name; the value after "=" is not
    // looked at.
    size_t n = eq ? static_cast<size_t>(eq - text) : std::strlen(text);
    if (n == std::strlen(name) && strncasecmp(text, name, n) == 0) return true;
  }
  return false;
}

// Whether a ";"-list holds the name as an item of its own (letter case ignored).
bool detailsListHave(const char* details, const char* name) {
  ZE::Table<ZUtils::RefString> items(16);
  ZUtils::splitString(details, ';', items, 0);
  for (const ZUtils::RefString& item : items)
    if (strcasecmp(item.text(), name) == 0) return true;
  return false;
}

// Keeps the codes 9 to 13, which are tab and the line and page breaks, when other control
// characters are dropped from a page text.
bool keepsControl(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Decides once per process and caches the result, with -1 for undecided, so a later change of the
// environment has no effect. "0" turns colours off; a value that does not parse as a number, such
// as "on", leaves them on.
int colourOutput() {
  static std::atomic<int> decided{-1};
  int v = decided.load();
  if (v >= 0) return v;
  int colours = 1;
  if (const char* env = std::getenv("ZUBRA_INSTALLER_COLOR_OUTPUT")) {
    int parsed = 0;
    if (std::sscanf(env, "%i", &parsed) == 1) colours = parsed != 0 ? 1 : 0;
  }
  decided.store(colours);
  return colours;
}

}  // namespace

// The page buffer is set up once here and released in the destructor; page() clears and refills it
// for each screenful.
ConsoleUI::ConsoleUI(int uninstall, int ignoreErrors, int quiet) : GenericUI(uninstall, ignoreErrors), quiet_(quiet) {
  ZUtils::StringBuilder::init(pageText_, 1024, 0);
}

ConsoleUI::~ConsoleUI() { ZUtils::StringBuilder::release(pageText_); }

// Without this, a second ConsoleUI in the same process that shows the same dialog number would
// start at the old count and skip elements.
void ConsoleUI::resetPageMemory() { pageMemory = PageMemory(); }

// Null when the stepper is missing or of another type, so callers test the result before using it.
frontends::DialogManager* ConsoleUI::flow() { return dynamic_cast<frontends::DialogManager*>(stepper()); }

bool ConsoleUI::exitRequested() {
  frontends::DialogManager* f = flow();
  return f && f->exitRequested();
}

// The function runs even if a result is forced; the forced one then replaces its return value. A
// null function counts as 0.
int ConsoleUI::runMain(HostFunction function, void* data, DialogManager* manager) {
  int result = function ? function(data) : 0;
  return hasForcedResult() ? forcedResult() : result;
}

int ConsoleUI::run() {
  frontends::DialogManager* f = flow();
  if (!f || !installer()) return -1;
  f->startDialogs();
  int result = 0;
  while (!f->exitRequested() && !f->sequenceEnded() && result == 0) {
    // Read afresh on each turn, as the shift at the end of the loop moves the flow.
    frontends::DialogManager::Position at = f->position();
    InstallDialog* d = installer()->getDialog(at.dialog, at.sub);
    // An automated page is held here until its condition evaluates to 1, polled every 100 ms. A
    // condition that is 2 on arrival skips the wait, and a requested exit ends it.
    if (d && f->evaluateDialogCondition() != 2 && (d->kindFlags & InstallDialog::kAutomated))
      while (f->evaluateDialogCondition() != 1 && !f->exitRequested()) ::usleep(100 * 1000);
    result = f->shiftDialogNext(1);
  }
  return result;
}

// The result comes from the flow's failure flag, not from what run() returned. Without a flow the
// run counts as succeeded.
int ConsoleUI::finish() {
  clearStatusLine();
  frontends::DialogManager* f = flow();
  // A failed engine step fails the run although later dialogs succeeded.
  const bool failed = f && f->runFailed();
  if (inputProvider()) inputProvider()->reportResult(failed);
  return failed ? 1 : 0;
}

// Overwrites the current line in place: back to its start, 78 blanks, back again, so that an
// 80-column line does not wrap. It also switches progressMode_ off, so callers that print in the
// middle of progress save the flag and put it back. Quiet mode returns before either happens.
void ConsoleUI::clearStatusLine() {
  if (quiet_) return;
  progressMode_ = false;
  std::printf("\r%78s\r", "");
  std::fflush(stdout);
  std::printf("\n");
}

int ConsoleUI::showDialog(int dialog) {
  if (dialog == 0 && !quiet_) {
    std::fputs("*******************************\n", stdout);
    std::fputs(uninstallFlag() ? "* Zubra Group uninstaller     *\n" : "* Zubra Group installer       *\n", stdout);
    std::fputs("*******************************\n", stdout);
  }
  return showSubDialog(dialog, -1);
}

int ConsoleUI::showSubDialog(int dialog, int sub) {
  Installer* engine = installer();
  if (!engine) return -1;
  // A different page starts again at element 0. The same page keeps its count, so texts already
  // shown stay out of the output when it is shown again.
  if (pageMemory.dialog != dialog || pageMemory.sub != sub) {
    pageMemory = PageMemory();
    pageMemory.dialog = dialog;
    pageMemory.sub = sub;
  }
  InstallDialog* page = engine->getDialog(dialog, sub);
  // Taken again on each call, since the reset above happens only when the page changes.
  pageMemory.hasCondition = page && page->dialogCondition;
  const int count = engine->getStaticElementCount(dialog, sub);
  for (int i = pageMemory.count; i < count && !exitRequested(); ++i) {
    StaticElementDesc* e = engine->getStaticElement(dialog, i, sub);
    if (!e) continue;
    // The second build knows no IgnoreQuiet, and takes a rich text as markup only when
    // its details are that one word.
    const bool second = secondDialect();
    const bool ignoreQuiet = !second && detailsHave(e->details, "IgnoreQuiet");
    const bool markup = second ? detailsListHave(e->details, "ZubraMarkdown") : detailsHave(e->details, "ZubraMarkdown");
    const bool richMarkup = second ? strcasecmp(e->details, "ZubraMarkdown") == 0 : markup;
    // Quiet mode lets an element through when its details say so or when the page has a condition.
    // Plain texts use a narrower test below that leaves IgnoreQuiet out.
    const bool visible = !quiet_ || ignoreQuiet || pageMemory.hasCondition;
    switch (e->kind) {
      case kText:
        if ((!quiet_ || pageMemory.hasCondition) && conditionHolds(*engine, e->condition)) {
          // clearStatusLine() resets the flag, so it is saved here and restored after the text is
          // printed.
          const bool progress = progressMode_;
          if (progress) clearStatusLine();
          if (e->text && *e->text) {
            ZUtils::RefString expanded;
            engine->getVariableManager()->expandToString(e->text, expanded, false);
            std::string shown;
            // Filters after expansion, so control characters from variable values are dropped as
            // well: ESC (27) and DEL (127) go, tabs and line breaks stay. Bytes from 128 up pass,
            // which leaves UTF-8 text whole.
            for (const char* p = expanded.text(); *p; ++p) {
              unsigned char c = static_cast<unsigned char>(*p);
              if ((c < 32 && !keepsControl(c)) || c == 127) continue;
              shown += *p;
            }
            std::printf("%s\n", shown.c_str());
          }
          progressMode_ = progress;
          // Advances only for an element that was handled. A last element whose condition fails is
          // therefore tried again the next time the page is shown.
          pageMemory.count = i + 1;
        }
        break;
      case kRichEditText:
        if (visible && conditionHolds(*engine, e->condition)) {
          if (inputProvider()) inputProvider()->waitForEnter("Press Enter to continue...");
          // The user may cancel during the wait above, so the exit is tested again before the text
          // is loaded.
          if (!exitRequested()) showRichText(e->text, richMarkup, ignoreQuiet);
          pageMemory.count = i + 1;
        }
        break;
      case kHtmlEditText:
      case kPlainEditText:
        // These kinds are shown only as markup. Without it they print nothing, yet still count as
        // handled once their condition holds.
        if (!conditionHolds(*engine, e->condition)) break;
        if (visible && markup) {
          if (inputProvider()) inputProvider()->waitForEnter("Press Enter to continue...");
          if (!exitRequested()) showRichText(e->text, true, ignoreQuiet);
        }
        pageMemory.count = i + 1;
        break;
      default:
        if (!quiet_) pageMemory.count = i + 1;
        break;
    }
  }
  std::fflush(stdout);
  // Fields are asked on every showing of the page, even when the page memory has skipped all its
  // texts.
  if (!exitRequested()) showFields(dialog, sub);
  return 0;
}

// The element's text is an alias, and the page itself is loaded through GetAliasData(). If loading
// or converting fails, or no converter is set, nothing is printed and the progress state is still
// restored.
void ConsoleUI::showRichText(const char* alias, bool markup, bool ignoreQuiet) {
  const bool progress = progressMode_;
  if (progress) clearStatusLine();
  AliasData data;
  ZUtils::ErrorCode error;
  installer()->GetAliasData(error, alias ? alias : "", data);
  if (!error) {
    int columns = 0, rows = 0;
    bool sized = getConsoleSize(columns, rows);
    std::string plain;
    bool converted = false;
    const char* bytes = data.data;
    const size_t size = static_cast<size_t>(data.size);
    if (markup) {
      // Markup gets two columns less than the console but at least 80: 120 columns give 118, while
      // 60 columns or an unknown size give 80. The RTF branch below has no such minimum and takes
      // 78 when the size is unknown.
      int width = sized ? columns - 2 : 0;
      if (width < 80) width = 80;
      converted = converters_.markupToPlain && converters_.markupToPlain(bytes, size, width, plain);
    } else {
      converted = converters_.rtfToPlain && converters_.rtfToPlain(bytes, size, sized ? columns - 2 : 78, plain);
    }
    if (converted) page(plain.c_str(), ignoreQuiet);
  }
  progressMode_ = progress;
}

void ConsoleUI::page(const char* text, bool ignoreQuiet) {
  if (exitRequested() || !text) return;
  int columns = 0, rows = 0;
  // Redirected output has no console size and is printed whole. Two rows or fewer must take this
  // way too, since the page length below would be 0 or less and is used as a divisor.
  if (!getConsoleSize(columns, rows) || rows <= 2) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    return;
  }
  // Two rows are left for the empty line and the prompt, so 12 rows give pages of 10 lines.
  const int pageLength = rows - 2;
  ZUtils::StringBuilder::clear(pageText_);
  int lines = 0;
  bool stopped = false;
  const char* p = text;
  for (; *p; ++p) {
    ZUtils::StringBuilder::appendChar(pageText_, *p);
    if (*p != '\n') continue;
    ++lines;
    // In quiet mode without ignoreQuiet the text keeps collecting in the buffer and is printed in
    // one piece after the loop.
    if (lines % pageLength != 0 || (quiet_ && !ignoreQuiet)) continue;
    std::fputs(ZUtils::StringBuilder::c_str(pageText_), stdout);
    ZUtils::StringBuilder::clear(pageText_);
    if (inputProvider()) inputProvider()->waitForEnter("\nPress ENTER for the next page...");
    std::fputs("\n\n\n", stdout);
    std::fflush(stdout);
    if (exitRequested()) return;
    // The size is asked again because the window can change during the wait. If it is no longer
    // usable, the rest of the text is printed without further prompts.
    if (!getConsoleSize(columns, rows) || rows <= 2) {
      ZUtils::StringBuilder::append(pageText_, p + 1);
      stopped = true;
      break;
    }
  }
  std::fputs(ZUtils::StringBuilder::c_str(pageText_), stdout);
  ZUtils::StringBuilder::clear(pageText_);
  if (!stopped && lines % pageLength != 0) {
    if (inputProvider()) inputProvider()->waitForEnter("\nPress ENTER for the next page...");
    std::fputs("\n\n\n", stdout);
  }
  std::fflush(stdout);
}

int ConsoleUI::showFields(int dialog, int sub) {
  Installer* engine = installer();
  if (!inputProvider() || !engine) return -1;
  const int count = engine->getFieldCount(dialog, sub);
  for (int i = 0; i < count && !exitRequested(); ++i) {
    FieldDesc* field = engine->getField(dialog, i, sub);
    if (!field) continue;
    ConsoleInterface::ConsoleField* asker = ConsoleInterface::createField(field->kind);
    if (!asker) continue;
    // ask() stores the answer first, then the triggers run if bit 2 of the mask is set for this
    // variable. Both come before the next field's turn, so that field's condition sees the new
    // state. A field that was not asked triggers nothing.
    if (asker->ask(*field, *inputProvider(), *engine) &&
        (engine->getDialogUpdateMask(field->variable, dialog, sub) & 2) != 0) {
      if (frontends::DialogManager* f = flow()) f->runDialogTriggers(frontends::kTriggerDynamic, {dialog, sub});
    }
    delete asker;
  }
  return 0;
}

// States 1 and 5 refuse the cancel in every branch. The engine can ask for silence through skip or
// supply its own message; otherwise a built-in text for the state is printed.
bool ConsoleUI::requestCancel(int dialog, int sub) {
  Installer* engine = installer();
  if (!inputProvider() || !engine) return false;
  const int state = engine->getInstallerState();
  ZUtils::RefString message;
  int skip = 0;
  engine->getAbortMessage(message, state, skip);
  const bool running = state == 1 || state == 5;
  bool accepted;
  if (skip) {
    accepted = !running;
  } else if (!message.empty()) {
    std::printf("%s\n", message.text());
    accepted = !running;
  } else if (state == 1) {
    std::fputs("\n[CTRL-C] The installation is running and can not be aborted!\n", stdout);
    accepted = false;
  } else if (state == 5) {
    std::fputs("\n[CTRL-C] The installer is busy and cannot be interrupted\n", stdout);
    accepted = false;
  } else {
    std::fputs("\n[CTRL-C] Aborting installation...\n", stdout);
    accepted = true;
  }
  std::fflush(stdout);
  if (accepted) {
    // The exit is requested before the input is aborted, so loops that come back from a question
    // already find exitRequested() true.
    if (frontends::DialogManager* f = flow()) f->requestExit();
    inputProvider()->abort();
  }
  return accepted;
}

void ConsoleUI::setStatusText(const char* text) {
  if (quiet_) return;
  ZUtils::RefString::copyBounded(statusText_, text ? text : "", sizeof statusText_);
  size_t n = std::strlen(statusText_);
  // One trailing line break is cut because the print below adds its own. While progress is shown
  // the text is only stored, for statusText() to return.
  if (n > 0 && statusText_[n - 1] == '\n') statusText_[n - 1] = 0;
  if (!progressMode_) std::printf("%s\n", statusText_);
}

void ConsoleUI::addDetailText(const char* text, int flush) {
  if (!quiet_ && text) std::printf("%s\n", text);
}

// Returns 1 to go on and 0 otherwise, though an information text (kind 1) also gives 0 after it is
// shown. Quiet mode asks nothing and answers 1, the same as picking the first choice.
int ConsoleUI::showMessage(const char* text, int kind) {
  if (!text || !*text) return 0;
  if (quiet_) return 1;
  std::fputs("\n", stdout);
  InputProvider* input = inputProvider();
  if (!input) return 1;
  int answer;
  switch (kind) {
    case 1:
      input->showInformation(text);
      return 0;
    case 0:
      answer = input->askChoice(text, 0, "OK", "Cancel", 1, 1);
      break;
    case 2:
      answer = input->askChoice(text, 0, "yes", "no", 0, 0);
      break;
    default:
      return 1;
  }
  return answer == 0 || answer == -1 ? 1 : 0;
}

void ConsoleUI::showNotice(const char* message, const char* title, int kind, int flags) {
  if (!message || !*message) return;
  // Bit 1 of flags suppresses the default title. Without that bit, kinds 0 to 2 pick one from the
  // table and other kinds stay untitled. Quiet mode does not silence notices.
  if ((!title || !*title) && !(flags & 1)) {
    static const char* const kTitles[] = {"Zubra Group Installer Information", "Zubra Group Installer Warning",
                                          "Zubra Group Installer Error"};
    title = kind >= 0 && kind <= 2 ? kTitles[kind] : nullptr;
  }
  ZUtils::StringBuilder b;
  ZUtils::StringBuilder::init(b, 256, 0);
  if (title && *title) {
    static const char* const kColours[] = {"[0;32m", "[0;33m", "[0;31m"};
    // The escape character is added apart from the rest of the sequence. Kind 1 gives ESC,
    // "[0;33m", the title in brackets, then ESC and "[0m" to end the colour before the message.
    ZUtils::StringBuilder::appendChar(b, 27);
    ZUtils::StringBuilder::append(b, kind >= 0 && kind <= 2 ? kColours[kind] : "[0m");
    ZUtils::StringBuilder::append(b, "[");
    ZUtils::StringBuilder::append(b, title);
    ZUtils::StringBuilder::append(b, "]");
    ZUtils::StringBuilder::appendChar(b, 27);
    ZUtils::StringBuilder::append(b, "[0m\n");
  }
  ZUtils::StringBuilder::append(b, message);
  ZUtils::StringBuilder::append(b, "\n");
  // Pushes out text printed earlier, so that it cannot appear after the notice.
  std::fflush(stdout);
  zutils_cprint(static_cast<uint8_t>(colourOutput()), ZUtils::StringBuilder::c_str(b));
  ZUtils::StringBuilder::release(b);
  std::fflush(stdout);
}

namespace ConsoleInterface {

namespace {

constexpr int kValueSize = 1560;

// Both buffers start zeroed, so one that is left unwritten reads as an empty string.
struct FieldValues {
  char current[kValueSize] = {};
  char fallback[kValueSize] = {};
};

void readValues(Installer& installer, const FieldDesc& field, FieldValues& v) {
  VariableManager* vars = installer.getVariableManager();
  vars->getVariable(field.variable, v.current, sizeof v.current);
  vars->getDefaultValue(field.variable, v.fallback, sizeof v.fallback);
}

// Shared by the directory, plain text and password fields. If askText() returns false, the
// variable's default is stored, not its current value. Mode 1 normalizes a path, mode 2 trims, and
// mode 0 stores the answer unchanged.
bool askTextField(FieldDesc& field, InputProvider& input, Installer& installer, bool echo, int mode) {
  if (!conditionHolds(installer, field.condition)) return false;
  FieldValues v;
  readValues(installer, field, v);
  char answer[kValueSize];
  if (!input.askText(field.label, answer, sizeof answer, v.current, v.fallback, echo))
    ZUtils::RefString::copyBounded(answer, v.fallback, sizeof answer);
  if (mode == 1) ZUtils::normalizePathInPlace(answer);
  if (mode == 2) ZUtils::trimInPlace(answer);
  installer.getVariableManager()->setVariable(field.variable, answer);
  return true;
}

// The whole text as a decimal number of at most 15 characters.
bool currentNumber(const char* text, int& out) {
  if (std::strlen(text) > 15) return false;
  int32_t v = 0;
  if (!ZUtils::parseInt(v, text)) return false;
  out = v;
  return true;
}

}  // namespace

bool DirectoryField::ask(FieldDesc& field, InputProvider& input, Installer& installer) {
  return askTextField(field, input, installer, true, 1);
}

bool PlainTextField::ask(FieldDesc& field, InputProvider& input, Installer& installer) {
  return askTextField(field, input, installer, true, 2);
}

// Mode 0 applies neither trimming nor path handling, as spaces can belong to a password; echo is
// off.
bool PasswordField::ask(FieldDesc& field, InputProvider& input, Installer& installer) {
  return askTextField(field, input, installer, false, 0);
}

bool CheckboxField::ask(FieldDesc& field, InputProvider& input, Installer& installer) {
  if (!conditionHolds(installer, field.condition)) return false;
  FieldValues v;
  readValues(installer, field, v);
  int current = 0, defaultChoice = -1;
  // Only -1, 0 and 1 are taken as the preset. A variable holding "7" leaves -1, which means no
  // default, so the user has to answer.
  if (currentNumber(v.current, current) && current >= -1 && current <= 1) defaultChoice = current;
  int answer = input.askChoice(field.label, defaultChoice, "no", "yes", 0, 1);
  char text[16];
  std::snprintf(text, sizeof text, "%d", answer);
  installer.getVariableManager()->setVariable(field.variable, text);
  return true;
}

bool RadioField::ask(FieldDesc& field, InputProvider& input, Installer& installer) {
  if (!conditionHolds(installer, field.condition)) return false;
  ZE::Table<ZUtils::RefString> contents(16), descriptions(16), enables(16);
  ZUtils::splitString(field.content, ';', contents, 0);
  ZUtils::splitString(field.description, ';', descriptions, 0);
  ZUtils::splitString(field.enable, '|', enables, 0);
  // Descriptions are used only if there are no more of them than choices. "full;lite;none" with
  // "everything;some" gives "full: everything", "lite: some" and "none".
  const bool described = contents.count() >= descriptions.count() && descriptions.count() > 0;
  ZE::Table<ZUtils::RefString> labels(16);
  ZE::Table<const char*> items(16);
  ZE::Table<uint8_t> enabled(16);
  for (int i = 0; i < contents.count(); ++i) {
    ZUtils::RefString label = contents[i];
    if (described && i < descriptions.count()) {
      label = ZUtils::RefString::concatThree(contents[i].text(), ": ", descriptions[i].text());
    }
    labels.append(label);
    // A choice without an enable entry is enabled. Entries are split at "|" and evaluated as
    // conditions, so "0" alone disables just the first choice.
    enabled.append(i < enables.count() ? (conditionHolds(installer, enables[i].text()) ? 1 : 0) : 1);
  }
  // The items point into the strings held by labels, so they are collected after labels is
  // complete, and labels must live until the question is answered.
  for (const ZUtils::RefString& l : labels) items.append(l.text());
  FieldValues v;
  readValues(installer, field, v);
  int current = -1, defaultIndex = -1;
  // The variable holds an index from 0, while the list is shown from 1: a value of "1" preselects
  // choice 2.
  if (currentNumber(v.current, current) && current >= 0 && current < items.count()) defaultIndex = current;
  int answer = input.askListChoice(field.label, defaultIndex, items, enabled.count() ? enabled.begin() : nullptr);
  char text[16];
  std::snprintf(text, sizeof text, "%d", answer);
  installer.getVariableManager()->setVariable(field.variable, text);
  return true;
}

bool DiskSpaceField::ask(FieldDesc& field, InputProvider& input, Installer& installer) {
  if (!conditionHolds(installer, field.condition)) return false;
  ZE::Table<ZUtils::RefString> names(16);
  ZUtils::splitString(field.content, ';', names, 0);
  // With no names or no evaluator there is nothing to show, but the field still counts as asked.
  // This field stores no answer.
  if (names.count() == 0) return true;
  DiskSpaceEvaluator* evaluator = installer.getDiskSpaceEvaluator();
  if (!evaluator) return true;
  ZE::Table<DiskSpaceResult> rows(16);
  ZUtils::ErrorCode e = evaluator->evaluateDiskSpace(names, rows);
  std::string text;
  for (const DiskSpaceResult& r : rows) {
    char line[2048];
    // The temporary strings from formatByteSize() live until the end of this statement, so their
    // text must be used within it. A row longer than the buffer is cut.
    std::snprintf(line, sizeof line, "%s : Free space %s, Required space %s", r.directory.text(),
                  formatByteSize(r.free).text(),
                  formatByteSize(r.required).text());
    if (!text.empty()) text += "\n";
    text += line;
  }
  input.showInformation(text.c_str());
  return true;
}

// The caller owns the new object and deletes it, as showFields() does after asking.
ConsoleField* createField(int kind) {
  switch (kind) {
    case 30:
      return new DirectoryField();
    case 31:
      return new CheckboxField();
    case 32:
      return new RadioField();
    case 36:
      return new PlainTextField();
    case 37:
      return new PasswordField();
    case 38:
      return new DiskSpaceField();
    default:
      return nullptr;
  }
}

}  // namespace ConsoleInterface
