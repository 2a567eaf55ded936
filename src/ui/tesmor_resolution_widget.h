// The camera panel's render-resolution editor: width and height, an aspect lock, the
// aspect itself, a Fill switch that lets the viewport stretch over the free area, and
// the display-to-render ratio that derives the resolution from the viewport's size. It
// drives the panel's preset combo box (item 0 "Custom", the others carrying a QSize as
// Qt::UserRole data) and hands every accepted resolution to the application.
#pragma once

#include <QSize>
#include <QWidget>

#include "ui/tesmor_spin_box.h"

class AppInterface;
class MainWindowInterface;
class QAction;
class QComboBox;
class QLabel;
class QToolButton;

class TesmorResolutionWidget : public QWidget {
  Q_OBJECT

 public:
  TesmorResolutionWidget(QComboBox* presetCombo, AppInterface* app, MainWindowInterface* window);

  // The viewport's on-screen size; the viewport reports it on every resize.
  void setDisplaySize(QSize size);

  QSize displaySize{-1, -1};
  AppInterface* app = nullptr;
  MainWindowInterface* window = nullptr;
  QComboBox* presetCombo = nullptr;
  TesmorIntSpinBox* widthBox = nullptr;
  TesmorIntSpinBox* heightBox = nullptr;
  TesmorDoubleSpinBox* aspectBox = nullptr;
  TesmorDoubleSpinBox* zoomBox = nullptr;
  QAction* lockAction = nullptr;
  QAction* fillAction = nullptr;
  QToolButton* lockButton = nullptr;
  // The window saves and restores its state.
  QToolButton* fillButton = nullptr;
  QLabel* zoomCaption = nullptr;

 public slots:
  void onPresetChoice(int index);
  void onValueChange(int value);
  void onAspectChange(double value);
  void onZoomChange(double zoom);

 private:
  void sendResolution();
};
