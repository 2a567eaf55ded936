// installer2: the second build of the installer. It differs from the main program
// only in the dialect it fixes before the shared start-up runs.
#include "frontends/installer_entry.h"
#include "frontends/wx/wx_gui.h"
#include "variant/dialect_glue.h"

int main(int argc, char** argv) {
  variant::fixDialect(ZUtils::Dialect::kSecond);
  return installerProgramMain(argc, argv, wxfe::createWxGUI);
}
