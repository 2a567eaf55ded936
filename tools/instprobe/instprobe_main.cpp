// instprobe: what the install engine makes of a text.
//   instprobe expand TEXT [NAME=VALUE]...     the expansion and its measured size
//   instprobe condition TEXT [NAME=VALUE]...  the condition's value (1, 0 or -1)
// The variables are set in the order given; the installer's predefined names (its
// directory, the system folders, ...) answer as in an installation. Warnings go to
// standard error.
#include <cstdio>
#include <cstring>

#include "engine/installer.h"
#include "system/zutils/console.h"

namespace {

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
               "       instprobe condition TEXT [NAME=VALUE]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  bool expand = std::strcmp(argv[1], "expand") == 0;
  if (!expand && std::strcmp(argv[1], "condition") != 0) return usage();

  ErrorConsole log;
  auto* installer = new Installer;
  installer->setLogger(&log, 0);
  VariableManager& variables = *installer->getVariableManager();
  if (variables.init("HostInstallation", installer, &log)) return 1;
  for (int i = 3; i < argc; ++i) {
    const char* equals = std::strchr(argv[i], '=');
    if (!equals || equals == argv[i]) {
      std::fprintf(stderr, "instprobe: not NAME=VALUE: %s\n", argv[i]);
      delete installer;
      return 2;
    }
    ZUtils::RefString name;
    ZUtils::RefString::assignN(name, argv[i], static_cast<int>(equals - argv[i]));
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
