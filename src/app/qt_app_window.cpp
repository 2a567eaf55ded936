#include "app/qt_app_window.h"

#include <QFrame>
#include <QProgressBar>

#include "ui/main_window_bars.h"
#include "ui/status_figures.h"
#include "ui/tesmor_adv_settings_dialog.h"
#include "ui/tesmor_main_window.h"
#include "ui/tesmor_viewport_widget.h"

QtAppWindow::QtAppWindow(AppInterface* app, AppProps* appProps, SceneProps* sceneProps, UiPrompts* prompts)
    : main_(new TesmorQMainWindow(app, appProps, sceneProps, prompts)) {}

QtAppWindow::~QtAppWindow() { delete main_; }

MainWindowInterface& QtAppWindow::window() { return *main_; }
QWidget* QtAppWindow::widget() { return main_; }
FrameMailbox& QtAppWindow::frames() { return main_->viewport->frames(); }
QSize QtAppWindow::viewportSize() const { return main_->viewport->size(); }

void QtAppWindow::showStatusMessage(const QString& text, int timeout) { main_->showStatusMessage(text, timeout); }

void QtAppWindow::showProgress(int permille) {
  QProgressBar* bar = main_->bars->progressBar;
  if (bar->maximum() != 1000) bar->setRange(0, 1000);
  bar->setValue(permille);
  if (bar->isHidden()) bar->show();
}

void QtAppWindow::updateStatusInfo(const StatusFigures& figures) { main_->updateStatusInfo(figures); }

void QtAppWindow::setGpuNames(const QStringList& names) { main_->setGpuNames(names); }

void QtAppWindow::updateActionShortcut(int entry, int key) { main_->updateActionShortcut(entry, key); }

void QtAppWindow::setViewportFrameVisible(bool visible) { main_->viewportFrame->setVisible(visible); }

void QtAppWindow::setSupportedLightModes(int flags) { main_->advSettingsDialog->setSupportedModes(flags); }

void QtAppWindow::postInit() { main_->postInit(); }

void QtAppWindow::activate() { main_->activateWindow(); }

QImage QtAppWindow::grab() { return main_->grab().toImage(); }

void QtAppWindow::updateUndoRedoActions(int kind, bool camera, const QString& undoText, const QString& redoText) {
  if (main_) main_->updateUndoRedoActions(kind, camera, undoText, redoText);
}

void QtAppWindow::setLiveLinkStatus(LiveLinkInfo info) {
  if (main_) main_->setLiveLinkStatus(info);
}

void QtAppWindow::onShowAllLightsChanged(bool showAll) {
  if (main_) main_->onShowAllLightsChanged(showAll);
}

void QtAppWindow::onAlwaysOnTop(bool onTop) {
  if (main_) main_->onAlwaysOnTop(onTop);
}

void QtAppWindow::filterLightWidgets(const zedx::LightGroups& groups) {
  if (main_) main_->filterLightWidgets(groups);
}

void QtAppWindow::onUpdateAvailable(QVersionNumber version, QString name, QString url) {
  if (main_) main_->onUpdateAvailable(version, name, url);
}

void QtAppWindow::onUpdateNotAvailable() {
  if (main_) main_->onUpdateNotAvailable();
}

void QtAppWindow::connectUpdateRequests(QObject* context, std::function<void()> checkRequested,
                                        std::function<void()> linkClicked) {
  if (!main_) return;
  QObject::connect(main_, &TesmorQMainWindow::updateCheckRequested, context, std::move(checkRequested));
  QObject::connect(main_, &TesmorQMainWindow::updateLinkClicked, context, std::move(linkClicked));
}
