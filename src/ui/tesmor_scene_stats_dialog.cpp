/*
 * Builds a scrollable column of three captioned labels, which start empty and are filled from
 * elsewhere.
 */
#include "ui/tesmor_scene_stats_dialog.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

// Qt::Dialog makes this a separate window even when it has a parent.
TesmorSceneStatsDialog::TesmorSceneStatsDialog(QWidget* parent) : QWidget(parent, Qt::Dialog) {
  setWindowTitle(tr("Scene stats"));
  loadStatsLabel = new QLabel(this);
  geomStatsLabel = new QLabel(this);
  offlineStatsLabel = new QLabel(this);

  auto* scrollArea = new QScrollArea(this);
  auto* column = new QWidget();
  // The column grows with its texts and the scroll area scrolls it.
  auto* columnLayout = new QVBoxLayout(column);
  columnLayout->setSizeConstraint(QLayout::SetMinimumSize);
  columnLayout->addWidget(new QLabel(QStringLiteral("Loading stats:")));
  columnLayout->addWidget(loadStatsLabel);
  columnLayout->addWidget(new QLabel(QStringLiteral("Geometry stats:")));
  columnLayout->addWidget(geomStatsLabel);
  columnLayout->addWidget(new QLabel(QStringLiteral("Offline sequence render stats:")));
  columnLayout->addWidget(offlineStatsLabel);
  // The column needs its layout before this call, or it would not show; the scroll area then owns
  // it.
  scrollArea->setWidget(column);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scrollArea);
  resize(300, 400);
}
