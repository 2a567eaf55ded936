// instprobe: what the install engine makes of a text or a payload.
//   instprobe expand TEXT [NAME=VALUE]...     the expansion and its measured size
//   instprobe condition TEXT [NAME=VALUE]...  the condition's value (1, 0 or -1)
//   instprobe describe PAYLOAD [OFFSET]        the install description as the engine
//                                              reads it before the first dialog
// The variables are set in the order given; the installer's predefined names (its
// directory, the system folders, ...) answer as in an installation. describe runs
// in a scratch Windows of its own, without a user interface, and prints the
// product, the variables (by name), the files and the dialogs. Warnings go to
// standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "mkpayload/payload_host.h"
#include "system/zutils/console.h"
#include "win/root.h"

namespace {

// Runs the install engine far enough to show its working, without carrying out an installation.
// main picks the mode from the first argument: describe copies a payload into a scratch root and
// takes a whole Installer through init and initialize, while expand and condition use just the
// installer's variable manager. Both routes hand the engine an ErrorConsole by address, so the
// console is declared ahead of the installer that logs to it. Log text goes to standard error,
// which leaves standard output to the results.
class ErrorConsole : public PConsole {
 public:
  ErrorConsole() { flags = 0; }
  void write(const char* bytes, int64_t count) override {
    std::fwrite(bytes, 1, static_cast<size_t>(count), stderr);
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: instprobe expand TEXT [NAME=VALUE]...\n"
               "       instprobe condition TEXT [NAME=VALUE]...\n"
               "       instprobe describe PAYLOAD [OFFSET]\n");
  return 2;
}

// The line stays open after the counts so that the captions join it: two buttons add something
// like " [Next] [Cancel]" before the triggers and tasks end the line.
void printDialog(const InstallDialog& dialog, const char* indent) {
  std::printf("%s%s %dx%d flags 0x%02x: %d fields, %d statics, %d buttons", indent, dialog.name, dialog.width,
              dialog.height, static_cast<unsigned>(dialog.kindFlags), dialog.fields.count(),
              dialog.staticElements.count(), dialog.buttons.count());
  for (const ButtonDesc& button : dialog.buttons) std::printf(" [%s]", button.caption);
  std::printf(", %d triggers, %d tasks\n", dialog.triggers.count(), dialog.tasks.count());
}

int describe(const char* hostPath, const char* offsetText) {
  namespace fs = std::filesystem;
  // With an error_code argument the filesystem calls report failure through ec instead of
  // throwing.
  std::error_code ec;
  if (!fs::is_regular_file(hostPath, ec)) {
    std::fprintf(stderr, "instprobe: no such file: %s\n", hostPath);
    return 1;
  }
  // Without OFFSET the payload is searched for in the host file; the offset holds for the copy
  // made below as well, since the bytes are the same.
  long long offset = offsetText ? std::atoll(offsetText) : mkpayload::findPayloadOffset(hostPath);
  // The root has to exist before the copy, and it stays in scope until describe returns, so it
  // outlasts the installer working inside it.
  win::ScopedRoot root;
  win::ensureRoot();
  fs::create_directories(root.path() + "/drive_c/Setup", ec);
  // The engine takes a Windows path, and this place under drive_c is what it opens as
  // C:\Setup\installer.exe.
  fs::copy_file(hostPath, root.path() + "/drive_c/Setup/installer.exe", ec);
  if (ec) {
    std::fprintf(stderr, "instprobe: cannot copy %s: %s\n", hostPath, ec.message().c_str());
    return 1;
  }

  ErrorConsole log;
  auto* installer = new Installer;
  installer->setLogger(&log, 0);
  if (installer->variables.init("HostInstallation", installer, &log)) return 1;
  ZUtils::ErrorCode result;
  installer->init(result, "C:\\Setup\\installer.exe", static_cast<uint64_t>(offset), Installer::kLoadArchive);
  if (result) {
    std::fprintf(stderr, "instprobe: %s\n", ZUtils::ErrorCode::getText(result).text());
    delete installer;
    return 1;
  }
  // A non-zero result does not stop the run: the description is still printed, and the value
  // decides the exit status at the end.
  int initialized = installer->initialize(nullptr);

  // One buffer serves all three getters, so each text is printed before the next call overwrites
  // it.
  char text[1560];
  std::printf("product: %s\n", installer->getFullname(text, sizeof text) == 0 ? text : "");
  installer->getTitle(text, sizeof text);
  std::printf("title: %s\n", text);
  std::printf("version: %s\n", installer->getVersion(text, sizeof text) == 0 ? text : "");
  std::printf("initialize: %d\n", initialized);

  VariableTable table;
  installer->variables.exportVariables(table);
  // The pointers lead into table, which must stay alive and unchanged while sorted is in use.
  std::vector<const StoredVariable*> sorted;
  for (int32_t slot = 0; slot < table.slotCount(); ++slot)
    if (const StoredVariable* record = table.atSlot(slot)) sorted.push_back(record);
  // strcmp orders by byte, so upper-case names come before lower-case ones.
  std::sort(sorted.begin(), sorted.end(), [](const StoredVariable* a, const StoredVariable* b) {
    return std::strcmp(a->name.text(), b->name.text()) < 0;
  });
  std::printf("variables (%d):\n", static_cast<int>(sorted.size()));
  for (const StoredVariable* record : sorted)
    std::printf("  %s = %s\n", record->name.text(), record->value.text());

  std::printf("files (%d):\n", installer->files.count());
  for (const FileRecord& file : installer->files) {
    // An index at or past the number of file sets prints as an empty set name instead of reading
    // outside the list.
    const char* set =
        file.fileSetIndex < installer->fileSets.count() ? installer->fileSets[file.fileSetIndex].name : "";
    ZUtils::RefString destination;
    installer->variables.expandToString(file.destination.text(), destination, false);
    std::printf("  %s\t%s\t%s\\%s\t%d\n", set, file.alias.text(), destination.text(), file.fileName.text(),
                file.size);
  }
  std::printf("dialogs (%d):\n", installer->getDialogCount());
  for (int n = 0; n < installer->getDialogCount(); ++n) {
    const InstallDialog* dialog = installer->getDialog(n, -1);
    printDialog(*dialog, "  ");
    // Sub-dialogs are followed one level down and set apart by the deeper indent.
    for (const InstallDialog& sub : dialog->subDialogs) printDialog(sub, "    ");
  }
  delete installer;
  return initialized == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "describe") == 0)
    return describe(argv[2], argc > 3 ? argv[3] : nullptr);
  if (argc < 3) return usage();
  bool expand = std::strcmp(argv[1], "expand") == 0;
  // Past this test a false expand can only mean condition.
  if (!expand && std::strcmp(argv[1], "condition") != 0) return usage();

  ErrorConsole log;
  auto* installer = new Installer;
  installer->setLogger(&log, 0);
  VariableManager& variables = *installer->getVariableManager();
  if (variables.init("HostInstallation", installer, &log)) return 1;
  for (int i = 3; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    // The first '=' splits the argument: "A=b=c" sets A to "b=c" and "A=" sets an empty value,
    // while "=b" has no name and is refused.
    if (!equals || equals == argv[i]) {
      std::fprintf(stderr, "instprobe: not NAME=VALUE: %s\n", argv[i]);
      delete installer;
      return 2;
    }
    ZUtils::RefString name;
    // The name is not terminated inside the argument, so its length is passed: 3 for "DIR=C:\X".
    // The value runs to the argument's own end and needs no copy here.
    ZUtils::RefString::assignN(name, argv[i], static_cast<int>(equals - argv[i]));
    // A variable that is refused gives a warning and the run goes on without it.
    if (variables.setVariable(name.c_str(), equals + 1) != 0)
      std::fprintf(stderr, "instprobe: %s cannot be set\n", name.c_str());
  }
  if (expand) {
    ZUtils::RefString text;
    int size = variables.expandToString(argv[2], text, false);
    std::printf("%s\nsize %d\n", text.text(), size);
  } else {
    std::printf("%d\n", variables.evaluateCondition(argv[2]));
  }
  delete installer;
  return 0;
}
