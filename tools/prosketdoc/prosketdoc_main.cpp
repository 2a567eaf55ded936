// prosketdoc: the settings layer from the command line.
//   prosketdoc show    name=value for every property of fresh AppProps and SceneProps
//   prosketdoc props   one tab-separated line per property: class, number, name, type,
//                      initial value, document member (section/key) or -, quoted title
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "settings/app_props.h"
#include "settings/property_table.h"
#include "settings/scene_props.h"
#include "value_text.h"

namespace {

struct Fresh {
  AppProps app;
  SceneProps scene;
  std::string valueOf(const settings::PropertyInfo& p) const {
    const QObject& owner =
        std::string_view(p.className) == "AppProps" ? static_cast<const QObject&>(app) : scene;
    return valueText(owner.property(p.name));
  }
};

void show() {
  const Fresh fresh;
  for (const settings::PropertyInfo& p : settings::propertyTable()) {
    std::printf("%s=%s\n", p.name, fresh.valueOf(p).c_str());
  }
}

void props() {
  const Fresh fresh;
  for (const settings::PropertyInfo& p : settings::propertyTable()) {
    const settings::DocumentMember* member = settings::documentMemberOf(p);
    const std::string where = member ? settings::memberPath(*member) : "-";
    std::printf("%s\t%d\t%s\t%s\t%s\t%s\t\"%s\"\n", p.className, p.number, p.name, p.typeName,
                fresh.valueOf(p).c_str(), where.c_str(), p.title);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "show") == 0) {
    show();
  } else if (argc == 2 && std::strcmp(argv[1], "props") == 0) {
    props();
  } else {
    std::fprintf(stderr, "usage: prosketdoc show | props\n");
    return 2;
  }
  return 0;
}
