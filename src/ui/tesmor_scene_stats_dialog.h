// "Scene stats": a read-only window with three texts under fixed headings, in a column
// that scrolls inside the window: the last scene load's times, the scene's geometry and
// the last offline render's time. The application and the window write the texts.
#pragma once

#include <QWidget>

class QLabel;

class TesmorSceneStatsDialog : public QWidget {
  Q_OBJECT

 public:
  explicit TesmorSceneStatsDialog(QWidget* parent);

  QLabel* loadStatsLabel = nullptr;
  QLabel* geomStatsLabel = nullptr;
  QLabel* offlineStatsLabel = nullptr;
};
