// The "Preferences" window: every control bound both ways to one AppProps preference,
// live and without undo. A change made here is stored at once; a change stored anywhere
// else (a settings load, the main window) shows here at once. Modeless; the main window
// creates it once as its child and shows it again rather than making a new one.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/prefs_dialog_form.h"

class AppProps;

class TesmorPrefsDialog : public QWidget {
  Q_OBJECT

 public:
  // The parent is the main window; one that is not a MainWindowInterface leaves the icon
  // size and hover-tab rows unconnected.
  TesmorPrefsDialog(AppProps* props, QWidget* parent);
  ~TesmorPrefsDialog() override;

  const PrefsDialogForm& form() const { return *ui; }

 public slots:
  // The drop radio buttons' clicks: dropBehavior from the button that sent it.
  void onDropChoice_internal();
  // Shows a drop behaviour in the radio buttons without a click; values outside 0 to 3
  // change nothing.
  void setDropChoice(int value);

 private:
  void connectFilesPage();
  void connectInteractionPage();
  void connectUiPage();
  void connectOfflineRenderPage();
  void connectFeedbackPage();
  void storeSnapshotResDefault(QSize size);

  AppProps* props_;
  std::unique_ptr<PrefsDialogForm> ui;
};
