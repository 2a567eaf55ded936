#include "ui_shot.h"

namespace {

std::vector<UiShot>& registry() {
  static std::vector<UiShot> shots;
  return shots;
}

}  // namespace

bool registerUiShot(UiShot shot) {
  registry().push_back(std::move(shot));
  return true;
}

const std::vector<UiShot>& uiShots() {
  return registry();
}
