// A plug-in library whose two descriptors share one type id, for the loader's
// duplicate check.
#include "zeth/plugin.h"

namespace {

class SameIdDesc : public PluginDesc {
 public:
  explicit SameIdDesc(const char* name) : name_(name) {}
  // Both objects answer the same number; only name_ tells them apart.
  PluginID getPluginID() override { return 4242; }
  Plugin* newPlugin(void*) override { return nullptr; }
  void deletePlugin(Plugin*) override {}
  bool supportsInterface(InterfaceID) override { return false; }
  const char* getName() override { return name_; }
  const char* getTag() override { return "Test"; }

 private:
  const char* name_;
};

SameIdDesc first("TwinA");
SameIdDesc second("TwinB");

class TwinsLib : public PluginLibDesc {
 public:
  const char* getName() override { return "Twins"; }
  const char* getDescription() override { return ""; }
  int enumerate(EnumPluginDescCallback* callback) override {
    // A null callback gets the count, 2, without a visit.
    if (!callback) return 2;
    // A refusal here ends the walk: the second descriptor is not offered and 1 is returned.
    if (!callback->visit(&first)) return 1;
    callback->visit(&second);
    return 2;
  }
};

TwinsLib lib;

}  // namespace

// C linkage keeps the symbol unmangled for a lookup by name. The result points at a static object,
// so a caller must not delete it.
extern "C" __attribute__((visibility("default"))) PluginLibDesc* getLibDesc() {
  return &lib;
}
