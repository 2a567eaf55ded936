// Keeps one content widget centred at a fixed aspect ratio: the grid's stretch factors
// around it, not fixed sizes, set the margins. The render viewport sits in one.
#pragma once

#include <QWidget>

class QGridLayout;

class AspectRatioWidget : public QWidget {
  Q_OBJECT

 public:
  // Parentless: the owner inserts it into its layout.
  AspectRatioWidget(QWidget* content, float aspectWidth, float aspectHeight);

  // Sets the stretch factors for the current geometry; size only says which sides get
  // the margins. Owners change the aspect members and call it again.
  void updateStretch(QSize size);

  QGridLayout* grid = nullptr;
  float aspectWidth = 16.0f;
  float aspectHeight = 9.0f;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};
