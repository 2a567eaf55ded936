/*
 * Turns the parser's raw count into whole percentages and passes one on only when it is higher
 * than the last one reported.
 */
#include "import/sceneimport/parsing_cb.h"

#include "import/sceneimport/load_report.h"

namespace zedx {

void ParsingCB::setProgress(int done) {
  current_ = done;
  const int total = getTotal();
  const int32_t percentage = total > 0 ? int32_t(float(done) * 100.0f / float(total)) : 0;
  if (percentage > reported_) {
    reported_ = percentage;
    reportLoadProgress(progress_, user_, percentage, 100, "Parsing scene \"%s\" ...", path_ ? path_ : "");
  }
}

}  // namespace zedx
