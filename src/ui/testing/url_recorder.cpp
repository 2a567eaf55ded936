/*
 * Registers one object with QDesktopServices as the handler of each listed scheme, then removes
 * those handlers on destruction.
 */
#include "ui/testing/url_recorder.h"

#include <QDesktopServices>

namespace {
const char* const kSchemes[] = {"http", "https", "file"};
}

UrlRecorder::UrlRecorder() {
  // The slot is looked up by the name "open" at run time, so renaming it still compiles.
  for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

UrlRecorder::~UrlRecorder() {
  for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void UrlRecorder::open(const QUrl& url) {
  opened << url.toString();
}
