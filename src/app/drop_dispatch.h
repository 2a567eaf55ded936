// What a file dragged onto the viewport is: the drag's accept test, the drop's branch by
// the file's suffix, and what a scene drop does by the drop-behaviour preference.
#pragma once

#include <QString>

namespace drops {

// The text after the path's last '.', lower case, between semicolons (";;" for none).
QString suffixKey(const QString& path);
// A scene, mesh proxy or Alembic file: the drag shows the placement marker.
bool isSceneSuffix(const QString& path);
// Whether a drag of this file is accepted: scene files, settings documents, images,
// colour tables, and paths without a suffix (a folder for the test runner).
bool acceptsDrag(const QString& path);

enum class DropKind {
  kFolder,       // no suffix: the test runner over the folder
  kSettings,     // a test suite or a settings document
  kEnvironment,  // an image: the environment
  kLookUpTable,  // a colour table
  kScene,        // opened or merged by the drop behaviour
  kIgnored,
};
DropKind kindOf(const QString& path);

enum class SceneDrop { kOpen, kPlace, kMerge, kNothing };
// The question's answers, in the order of its buttons.
enum class SceneDropAnswer { kOpen, kPlace, kMerge, kCancel };
// What a scene drop does with `behavior` (0 ask, 1 open, 2 merge at the origin, 3 place
// at the drop position); `ask` is asked only for behaviour 0 with a scene open.
template <typename Ask>
SceneDrop sceneDropFor(int behavior, bool sceneOpen, Ask ask) {
  switch (behavior) {
    case 0:
      if (!sceneOpen) return SceneDrop::kOpen;
      switch (ask()) {
        case SceneDropAnswer::kOpen: return SceneDrop::kOpen;
        case SceneDropAnswer::kPlace: return SceneDrop::kPlace;
        case SceneDropAnswer::kMerge: return SceneDrop::kMerge;
        case SceneDropAnswer::kCancel: return SceneDrop::kNothing;
      }
      return SceneDrop::kNothing;
    case 1: return SceneDrop::kOpen;
    case 2: return SceneDrop::kMerge;
    case 3: return SceneDrop::kPlace;
    default: return SceneDrop::kNothing;
  }
}

}  // namespace drops
