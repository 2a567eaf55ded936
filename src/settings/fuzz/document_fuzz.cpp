// Any bytes as a .prosket document: parsed in memory and loaded in full through the
// twelve reader operations in the application's order (a thin-lens model, the builders'
// timeline items) over the built-in defaults; the loaded state is saved and loaded again
// into fresh objects, which must give every property the same value.
#include <QGuiApplication>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/log.h"
#include "settings/builtin_defaults.h"
#include "settings/fuzz/fuzz_require.h"
#include "settings/property_table.h"
#include "settings/testing/document_session.h"

namespace {

void quietLog() {
  globalLogHandler() = {[](void*, const char*, int, int) {}, nullptr};
}

QGuiApplication& application() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "settings_document_fuzz";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  return app;
}

// Qt's warnings (a thumbnail that does not decode) are no finding.
void quietQt(QtMsgType, const QMessageLogContext&, const QString&) {}

// A session after the built-in defaults, as the application opens every document.
void loadDefaults(DocumentSession& session) {
  static const QByteArray defaults = settings::builtinDefaultsDocument();
  require(session.load(std::string_view(defaults.constData(), size_t(defaults.size())), false).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (quietLog(), application(), qInstallMessageHandler(quietQt), true);
  (void)ready;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  DocumentSession first;
  loadDefaults(first);
  if (first.load(bytes, true).failed()) return 0;
  const std::string saved = first.saveDocument();
  DocumentSession second;
  loadDefaults(second);
  require(second.load(saved, true).ok());
  for (const settings::PropertyInfo& p : settings::propertyTable()) require(first.value(p) == second.value(p));
  require(second.cameraSlots.size() == first.cameraSlots.size());
  require(!first.scene->isLoadingDocument() && !second.scene->isLoadingDocument());
  return 0;
}
