// Fuzzes the reading of an install description: the bytes are the "install.xml"
// of a payload built in memory, in a simulated Windows made fresh for the run
// (reading a description changes nothing in it, so one serves every input). init and
// initialize run without a user interface (the theme is read on every other input),
// then every getter is asked about every dialog, sub-dialog, element and variable.
#include <cstdint>
#include <string>

#include "engine/installer.h"
#include "mkpayload/payload_writer.h"
#include "system/zutils/param_list.h"
#include "win/root.h"

namespace {

void askEveryGetter(Installer& installer) {
  char text[1560];
  installer.getFullname(text, sizeof text);
  installer.getTitle(text, sizeof text);
  installer.getVersion(text, sizeof text);
  installer.getInstallLogFile(text, sizeof text);
  installer.getUninstallXmlFile(text, sizeof text);
  installer.getAliasDestination("AppIcon", text, sizeof text);
  for (int state : {0, 1, 5}) {
    ZUtils::RefString message;
    int skip = 0;
    installer.getAbortMessage(message, state, skip);
  }
  for (int i = -1; i <= ThemeColours::kCount; ++i) installer.getThemeColour(i);
  installer.getExitConfirmationDialog();
  const int dialogs = installer.getDialogCount();
  for (int n = -1; n <= dialogs; ++n) {
    installer.getDialogWidth(n);
    installer.getDialogHeight(n);
    const int subs = installer.getSubDialogCount(n);
    for (int i = -1; i <= installer.getTaskCount(n); ++i) installer.getTask(n, i);
    for (int m = -1; m <= subs; ++m) {
      installer.getDialog(n, m);
      installer.getDialogColours(n, m);
      for (int i = -1; i <= installer.getStaticElementCount(n, m); ++i) installer.getStaticElement(n, i, m);
      for (int i = -1; i <= installer.getButtonCount(n, m); ++i) installer.getButton(n, i, m);
      for (int i = -1; i <= installer.getFieldCount(n, m); ++i) {
        FieldDesc* field = installer.getField(n, i, m);
        if (field) installer.getDialogUpdateMask(field->variable, n, m);
      }
      installer.getDialogUpdateMask("INSTDIR", n, m);
    }
  }
  installer.normalizeDirectoryFields();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static win::ScopedRoot root;
  static bool made = (win::ensureRoot(), true);
  (void)made;
  mkpayload::PayloadContents contents;
  mkpayload::Entry description;
  description.alias = description.name = "install.xml";
  description.source.kind = mkpayload::Source::Bytes;
  description.source.bytes.assign(reinterpret_cast<const char*>(data), size);
  contents.description.push_back(description);
  mkpayload::Entry file;
  file.alias = file.name = "prosket.exe";
  file.source.kind = mkpayload::Source::Zeros;
  file.source.size = 100;
  contents.archive.push_back(file);
  mkpayload::Layout layout;
  std::string error;
  if (!mkpayload::writePayload(contents, root.path() + "/drive_c/setup.exe", layout, error)) return 0;

  ParamList commandLine;
  ZE::Table<ZUtils::RefString> words;
  words.append(ZUtils::RefString("-silent=1"));
  commandLine.parse(words);
  auto* installer = new Installer;
  installer->setCommandLine(&commandLine);
  installer->setGuiInstall(size % 2);
  if (installer->variables.init("HostInstallation", installer, nullptr).ok()) {
    ZUtils::ErrorCode result;
    installer->init(result, "C:\\setup.exe", layout.payloadOffset, Installer::kLoadArchive);
    if (result.ok()) installer->initialize(nullptr);
    askEveryGetter(*installer);
  }
  delete installer;
  return 0;
}
