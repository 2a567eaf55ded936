/*
 * Checks the window from the outside: its start size and headings, the texts written through its
 * public labels, and the scrolling of a report larger than the window. Both tests reach the scroll
 * area with findChild, and the text checks read the labels in layout order, so adding or moving a
 * label changes the expected lists.
 */
#include "ui/tesmor_scene_stats_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/testing/qt_printers.h"

namespace {

// The texts of the scrolled column, top to bottom.
QStringList columnTexts(const TesmorSceneStatsDialog& dialog) {
  QStringList texts;
  // The column must hold labels and nothing else: a spacer or another kind of widget would give a
  // null pointer in the loop.
  const QLayout* layout = dialog.findChild<QScrollArea*>()->widget()->layout();
  for (int i = 0; i < layout->count(); ++i)
    texts << qobject_cast<QLabel*>(layout->itemAt(i)->widget())->text();
  return texts;
}

TEST(SceneStatsDialog, ShowsThreeHeadingsOverEmptySections) {
  QWidget window;
  TesmorSceneStatsDialog dialog(&window);
  EXPECT_TRUE(dialog.windowFlags() & Qt::Dialog);
  EXPECT_EQ(dialog.parentWidget(), &window);
  EXPECT_EQ(dialog.windowTitle(), "Scene stats");
  EXPECT_EQ(dialog.size(), QSize(300, 400));
  EXPECT_EQ(columnTexts(dialog),
            (QStringList{"Loading stats:", "", "Geometry stats:", "", "Offline sequence render stats:", ""}));

  dialog.loadStatsLabel->setText("Total load time : 1.00 s.");
  dialog.geomStatsLabel->setText("Uniq. triangles : 12\nInst. triangles : 12");
  dialog.offlineStatsLabel->setText("Last snapshot rendered in 2.000 seconds");
  EXPECT_EQ(columnTexts(dialog),
            (QStringList{"Loading stats:", "Total load time : 1.00 s.",
                         "Geometry stats:", "Uniq. triangles : 12\nInst. triangles : 12",
                         "Offline sequence render stats:", "Last snapshot rendered in 2.000 seconds"}));
}

TEST(SceneStatsDialog, LongReportScrollsInsideTheWindow) {
  TesmorSceneStatsDialog dialog(nullptr);
  dialog.show();
  QStringList lines;
  for (int i = 0; i < 200; ++i) {
    // arg fills both %1 marks, so with i = 7 the line starts with 7.00 s. and ends with stage 7.
    lines << QStringLiteral("%1.00 s. - waiting for async texture loading to finish, stage %1").arg(i);
  }
  dialog.loadStatsLabel->setText(lines.join('\n'));
  // The new text resizes the column through posted layout events, which have to run before the
  // sizes are read.
  QApplication::processEvents();
  EXPECT_EQ(dialog.size(), QSize(300, 400));
  auto* scrollArea = dialog.findChild<QScrollArea*>();
  EXPECT_GT(scrollArea->widget()->height(), 200 * 10);
  EXPECT_GT(scrollArea->verticalScrollBar()->maximum(), 0);
  EXPECT_GT(scrollArea->horizontalScrollBar()->maximum(), 0);
}

}  // namespace
