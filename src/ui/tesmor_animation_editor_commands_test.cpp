/*
 * These tests drive the animation editor with synthetic Qt events and direct calls, then check the
 * tracks, menus, popup and painted pixels that result. A camera drag goes through dragTo and drop,
 * which send the enter, move and leave or drop events to the editor. Menu tests build the context
 * menu without showing it and trigger its actions, while the popup tests call the duration dialog
 * handler directly. Nothing runs an event loop, so a test that depends on deleteLater must flush
 * deferred deletions itself before it looks at the outcome. The last test mixes random pointer,
 * wheel and drop events and checks the track's invariants after each step.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QWheelEvent>

#include <cstdio>
#include <memory>
#include <random>

#include "settings/camera_transition_animation.h"
#include "settings/null_animation.h"
#include "ui/tesmor_mime_data.h"
#include "ui/tesmor_tool_dialog.h"
#include "ui/testing/animation_editor_fixture.h"
#include "ui/testing/qt_printers.h"

namespace {

struct CommandsFixture : AnimationEditorFixture {
  // Cameras as the camera list holds them: a still one and one recorded up to 4200 ms.
  CameraConfig stillSaved;
  // Saved cameras are compared by address in the tests, so they live in the fixture for the whole
  // test and not in a helper's scope.
  CameraConfig recordedSaved;

  void SetUp() override {
    AnimationEditorFixture::SetUp();
    stillSaved.setObjectName("Still saved");
    // With one keyframe there is no recorded length, so a drop of this camera must take its
    // duration from the preferences.
    stillSaved.addKeyframe(CameraKeyframe{});
    recordedSaved.setObjectName("Recorded saved");
    // The last keyframe sets the path's length: 4200 ms is expected back as 4.2 s.
    addKeyframes(recordedSaved, {0.0f, 1000.0f, 4200.0f});
  }

  // A camera drag entering the editor and moving to pos: whether the move was accepted.
  bool dragTo(QMimeData& data, QPoint pos) {
    // The events are sent straight to the editor, so no real drag loop runs and the handlers have
    // finished when sendEvent returns.
    QDragEnterEvent enter(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.get(), &enter);
    // Qt sends drag moves to a widget that took the enter, so a refused enter ends the helper
    // here.
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.get(), &move);
    return move.isAccepted();
  }
  // Drags the camera to pos and drops it there: whether the drop was taken.
  bool drop(CameraConfig* saved, QPoint pos) {
    TesmorMimeData data;
    data.setCamera(saved);
    if (!dragTo(data, pos)) {
      // A refused drag is ended with a leave, so the editor is not left in the middle of a drag
      // when the next step of the test begins.
      QDragLeaveEvent leave;
      QApplication::sendEvent(editor.get(), &leave);
      return false;
    }
    QDropEvent event(pos, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor.get(), &event);
    // Grabbing renders the editor at once, where a queued repaint would wait for an event loop
    // that these tests don't run.
    editor->grab();
    return event.isAccepted();
  }
  // An item without an object name is listed by its class, so an unnamed pause appears as
  // NullAnimation in the expected lists.
  QStringList names() const {
    QStringList out;
    for (Animation* item : cameraTrack->animations()) {
      out << (item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                           : item->objectName());
    }
    return out;
  }
  static void deleteDeferred() {
    // Deferred deletions wait for an event loop unless they are sent by type like this. Several
    // passes are made because destroying one object can post the deletion of another.
    for (int i = 0; i < 3; ++i) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

// The menu's entries: text, then "-" when disabled and "*" when checked.
QStringList entries(const QMenu* menu) {
  // Separators are left out, so expected lists hold plain entries. The disabled mark comes before
  // the checked one: a checked, disabled In Quad reads "In Quad - *".
  QStringList out;
  for (const QAction* action : menu->actions()) {
    if (action->isSeparator()) continue;
    QString text = action->text();
    if (!action->isEnabled()) text += " -";
    if (action->isChecked()) text += " *";
    out << text;
  }
  return out;
}

// Matches the bare text, without the marks that entries() appends, and finds disabled actions too.
// A missing text is recorded as a test failure.
QAction* entry(const QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
  }
  ADD_FAILURE() << "no entry " << text.toStdString();
  return nullptr;
}

TEST_F(CommandsFixture, DroppedCamerasLastTheirPathOrTheTransitionTime) {
  showAll(0.0);
  // The drop position must lie on the camera track, or the refusals and counts below would say
  // nothing about cameras.
  ASSERT_EQ(editor->trackAt(QPoint(200, upper)), cameraTrack);
  edits->clear();
  EXPECT_TRUE(drop(&stillSaved, QPoint(200, upper)));
  ASSERT_EQ(cameraTrack->animationCount(), 1);
  auto* still = qobject_cast<CameraAnimation*>(cameraTrack->animationAt(0));
  ASSERT_NE(still, nullptr);
  // The inserted item refers to the saved camera itself, not to a copy.
  EXPECT_EQ(still->camera(), &stillSaved);
  EXPECT_DOUBLE_EQ(still->duration(), 1.0) << "camTransitionTime";
  // Ownership matters to fixTransitions, which deletes a removed transition just when the editor
  // is its parent; dropped items are expected to have the same parent.
  EXPECT_EQ(still->parent(), editor.get());
  EXPECT_EQ(edits->count(), 1);
  EXPECT_EQ(editor->mode, TesmorAnimationEditor::Idle);

  EXPECT_TRUE(drop(&recordedSaved, QPoint(300, upper)));
  ASSERT_EQ(cameraTrack->animationCount(), 2);
  // A tolerance is used because 4.2 has no exact binary form: as a float it is off by about 2e-7,
  // which 1e-6 covers.
  EXPECT_NEAR(cameraTrack->animationAt(1)->duration(), 4.2, 1e-6);
}

TEST_F(CommandsFixture, TheSceneTrackAndOtherDataAreRefused) {
  showAll(0.0);
  const QPoint onScene(200, 140);
  // Confirms that y 140 hits the scene track, so the refusal comes from the kind of track and not
  // from a miss.
  ASSERT_EQ(editor->trackAt(onScene), sceneTrack);
  edits->clear();
  EXPECT_FALSE(drop(&stillSaved, onScene));
  EXPECT_EQ(cameraTrack->animationCount(), 0);
  EXPECT_EQ(sceneTrack->animationCount(), 1);

  QMimeData text;
  // The text equals a saved camera's name, which shows that a name alone does not count as camera
  // data.
  text.setText("Still saved");
  QDragEnterEvent enter(QPoint(200, upper), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_EQ(editor->mode, TesmorAnimationEditor::Idle);

  // A camera deleted while it is dragged reads as none: nothing is inserted.
  auto gone = std::make_unique<CameraConfig>();
  TesmorMimeData data;
  data.setCamera(gone.get());
  // The camera must still exist during enter and move, so that the drag is accepted and the
  // deletion falls between the last move and the drop.
  ASSERT_TRUE(dragTo(data, QPoint(200, upper)));
  gone.reset();
  QDropEvent dropped(QPoint(200, upper), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(editor.get(), &dropped);
  EXPECT_EQ(cameraTrack->animationCount(), 0);
  EXPECT_EQ(editor->mode, TesmorAnimationEditor::Idle);
  // Covers all three attempts above: neither a refused drag nor a drop without a camera may report
  // an edit.
  EXPECT_EQ(edits->count(), 0);
}

TEST_F(CommandsFixture, DropsGoBeforeOrAfterByHalfOrAreAppended) {
  camera(stillSlot, 2.0, "A");
  camera(stillSlot, 2.0, "B");
  showAll(9.0);
  struct Case {
    const char* what;
    int x;
    int index;
  };
  // A covers 0 to 2 s and B 2 to 4 s, so their middles are at 1 s and 3 s. Time 0.5 lies before
  // A's middle and gives index 0, 1.5 lies past it and gives 1, 3.8 lies past B's middle and gives
  // 2. Time 6.0 hits no item, so the camera is appended at the count, 2.
  const Case cases[] = {
      {"A's left half", x(0.5), 0},
      {"A's right half", x(1.5), 1},
      {"B's right half", x(3.8), 2},
      {"the empty time after the last item", x(6.0), 2},
  };
  for (const Case& c : cases) {
    const QStringList before = names();
    ASSERT_TRUE(drop(&stillSaved, QPoint(c.x, upper))) << c.what;
    const QStringList after = names();
    ASSERT_EQ(after.size(), before.size() + 1) << c.what;
    EXPECT_EQ(after.at(c.index), "Still saved") << c.what;
    // Removing the dropped camera brings the track back to A and B; the indices in the table
    // assume that start for each case.
    delete cameraTrack->animationAt(c.index);
    editor->grab();
  }
}

TEST_F(CommandsFixture, ADropBetweenATransitionAndItsCameraRelinksTheTransition) {
  auto* a = camera(stillSlot, 2.0, "A");
  auto* t = add<CameraTransitionAnimation>(1.0, "T");
  auto* b = camera(stillSlot, 2.0, "B");
  t->setFromCamera(a);
  t->setToCamera(b);
  showAll(9.0);
  // Three pixels inside B's left edge is still its left half, so the camera goes to index 2,
  // between T and B.
  ASSERT_TRUE(drop(&stillSaved, QPoint(rectOf(2).left() + 3, upper)));
  EXPECT_EQ(names(), QStringList({"A", "T", "Still saved", "B"}));
  EXPECT_EQ(t->fromCamera(), a);
  // T again stands directly between two cameras, so it is kept and its target moves from B to the
  // new neighbour.
  EXPECT_EQ(t->toCamera(), cameraTrack->animationAt(2));
}

// A, B (a recorded path), pause P, C, transition T (in quad) from C to D, D a cut.
struct MenuFixture : CommandsFixture {
  // The items are added in the order A, B, pause, C, transition, D, so they start at indices 0 to
  // 5. Tests that insert or delete items must allow for the shift.
  CameraAnimation* a = nullptr;
  CameraAnimation* b = nullptr;
  NullAnimation* p = nullptr;
  CameraAnimation* c = nullptr;
  CameraTransitionAnimation* t = nullptr;
  CameraAnimation* d = nullptr;

  void SetUp() override {
    CommandsFixture::SetUp();
    a = camera(stillSlot, 2.0, "A");
    b = camera(pathSlot, 4.0, "B");
    // The pause and the transition get no names, which is why their menus are expected to be
    // titled by kind.
    p = add<NullAnimation>(1.0);
    c = camera(stillSlot, 1.0, "C");
    t = add<CameraTransitionAnimation>(1.0);
    d = camera(stillSlot, 0.0, "D");
    // The links must name the direct neighbours, the state that fixTransitions keeps up after
    // edits.
    t->setFromCamera(c);
    t->setToCamera(d);
    t->setInterpolation(CameraTransitionAnimation::kInQuad);
    // Lights is left out, so the scene menu shows both checked and unchecked flags.
    qobject_cast<SceneAnimation*>(sceneTrack->animationAt(0))
        ->setUseFlags(SceneAnimation::kCamera | SceneAnimation::kObjects);
    showAll(0.0);
  }
  std::unique_ptr<QMenu> menuOf(AnimationGroup* track, Animation* item) {
    // The menu is also a child of the editor. Deleting it here first is fine in Qt, because a
    // destroyed child takes itself off its parent's list.
    return std::unique_ptr<QMenu>(editor->buildContextMenu(QPoint(10, 10), track, item));
  }
};

TEST_F(MenuFixture, EntriesFollowTheItemAndItsNeighbours) {
  const QStringList tail = {"Go To Start", "Go To End", "Delete"};
  struct Case {
    const char* what;
    AnimationGroup* track;
    Animation* item;
    QStringList expected;
  };
  // The neighbours decide what is enabled. A has nothing before it but camera B after it, so just
  // the transition after it is offered; B is the mirror case, with a pause behind it. C stands
  // between a pause and a transition and can take neither a pause nor a transition on either side.
  // B lacks Set Duration, as its length comes from the recording, and D with duration 0 offers
  // Make Non-Transient. The current interpolation is checked and disabled at once.
  const Case cases[] = {
      {"the first camera", cameraTrack, a,
       QStringList({"[A] -", "Add Transition Before -", "Add Transition After", "Add Pause Before",
                    "Add Pause After", "Make Transient", "Set Duration"}) +
           tail},
      {"a recorded camera before a pause", cameraTrack, b,
       QStringList({"[B] -", "Add Transition Before", "Add Transition After -", "Add Pause Before",
                    "Add Pause After -", "Make Transient"}) +
           tail},
      {"a camera after a pause", cameraTrack, c,
       QStringList({"[C] -", "Add Transition Before -", "Add Transition After -", "Add Pause Before -",
                    "Add Pause After -", "Make Transient", "Set Duration"}) +
           tail},
      {"the last camera, a cut", cameraTrack, d,
       QStringList({"[D] -", "Add Transition Before -", "Add Transition After -", "Add Pause Before -",
                    "Add Pause After -", "Make Non-Transient", "Set Duration"}) +
           tail},
      {"a pause", cameraTrack, p, QStringList({"[Pause] -", "Set Duration"}) + tail},
      {"a transition", cameraTrack, t,
       QStringList({"[Transition] -", "Linear", "In/Out Quad", "In Quad - *", "Out Quad", "Set Duration"}) +
           tail},
      {"the scene item", sceneTrack, sceneTrack->animationAt(0),
       QStringList({"[Scene Animation] -", "Camera *", "Lights", "Objects *", "Add Pause Before",
                    "Go To Start", "Go To End", "Delete -"})},
  };
  for (const Case& k : cases) {
    auto menu = menuOf(k.track, k.item);
    ASSERT_NE(menu, nullptr) << k.what;
    EXPECT_EQ(entries(menu.get()), k.expected) << k.what;
    EXPECT_EQ(menu->parent(), editor.get()) << k.what;
  }
  // The item is valid here, so it is the null track that yields no menu.
  EXPECT_EQ(editor->buildContextMenu(QPoint(), nullptr, a), nullptr) << "no track, no menu";
}

TEST_F(MenuFixture, EntriesDoWhatTheySay) {
  // The temporary menu lives until the end of the full statement, so its action still exists while
  // trigger runs.
  entry(menuOf(cameraTrack, a).get(), "Add Transition After")->trigger();
  auto* added = qobject_cast<CameraTransitionAnimation*>(cameraTrack->animationAt(1));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->fromCamera(), a);
  EXPECT_EQ(added->toCamera(), b);
  EXPECT_EQ(added->parent(), editor.get());
  // The call log shows that the transition was requested from the application once, with A and B
  // in that order; the whole log is printed on failure.
  EXPECT_EQ(app.calls.count("newCameraTransition(A, B)"), 1) << app.calls.join("\n").toStdString();

  entry(menuOf(cameraTrack, a).get(), "Add Pause Before")->trigger();
  // The pause takes index 0 and pushes A to 1, so later steps use item pointers and not indices.
  EXPECT_NE(qobject_cast<NullAnimation*>(cameraTrack->animationAt(0)), nullptr);

  entry(menuOf(cameraTrack, t).get(), "Out Quad")->trigger();
  EXPECT_EQ(t->interpolation(), CameraTransitionAnimation::kOutQuad);

  auto* scene = qobject_cast<SceneAnimation*>(sceneTrack->animationAt(0));
  const int flags = scene->useFlags();
  entry(menuOf(sceneTrack, scene).get(), "Lights")->trigger();
  // A flag entry toggles its own bit and leaves the others. Camera and Objects gain Lights here,
  // and the next trigger takes Camera away, leaving Objects and Lights.
  EXPECT_EQ(scene->useFlags(), flags | SceneAnimation::kLights);
  entry(menuOf(sceneTrack, scene).get(), "Camera")->trigger();
  EXPECT_EQ(scene->useFlags(), (flags | SceneAnimation::kLights) & ~SceneAnimation::kCamera);

  entry(menuOf(cameraTrack, c).get(), "Go To End")->trigger();
  // C lasts 1 s untrimmed. Its start is asked from the editor because the pause and the transition
  // added above have moved it.
  EXPECT_NEAR(root.currentTime(), editor->startOf(c) + 1.0, 1e-9);

  // Half a second is below the floor, so D must come out at 1.0 and not at 0.5.
  app.prefs.setCamTransitionTime(0.5f);
  entry(menuOf(cameraTrack, d).get(), "Make Non-Transient")->trigger();
  EXPECT_DOUBLE_EQ(d->duration(), 1.0) << "at least a second";
  entry(menuOf(cameraTrack, d).get(), "Make Transient")->trigger();
  EXPECT_DOUBLE_EQ(d->duration(), 0.0);
  // B is made transient by hand; going back must restore the 4 s of its path, not the preference
  // or the one second floor.
  b->setSpan(0.0, 0.0);
  entry(menuOf(cameraTrack, b).get(), "Make Non-Transient")->trigger();
  EXPECT_DOUBLE_EQ(b->duration(), 4.0) << "its recorded path";
}

TEST_F(MenuFixture, DeletingACameraDeletesItsTransitionsAndKeepsAPause) {
  // A QPointer turns null when its object is destroyed, so it can be tested after the deletion,
  // where the raw pointer t would dangle.
  const QPointer<Animation> transition(t);
  entry(menuOf(cameraTrack, c).get(), "Delete")->trigger();
  deleteDeferred();
  // The transition led from C to D and goes with C. The pause needs no camera beside it and stays,
  // now directly before D.
  EXPECT_EQ(names(), QStringList({"A", "B", "NullAnimation", "D"}));
  EXPECT_TRUE(transition.isNull());
}

TEST_F(MenuFixture, EntriesOfItemsDeletedUnderTheMenuDoNothing) {
  // The pointers are copied into the list up front, and each menu is built before its item is
  // deleted.
  for (Animation* item :
       {static_cast<Animation*>(t), static_cast<Animation*>(a), static_cast<Animation*>(c)}) {
    auto menu = menuOf(cameraTrack, item);
    delete item;  // a scene opened while the menu's loop ran
    deleteDeferred();
    // Taken after the deletion, so the comparison shows what the triggers changed and not the
    // deletion itself.
    const QStringList before = names();
    for (QAction* action : menu->actions()) action->trigger();
    deleteDeferred();
    EXPECT_EQ(names(), before);
  }
  // The whole track gone: every entry of a remaining item's menu does nothing.
  auto menu = menuOf(cameraTrack, b);
  delete cameraTrack;
  cameraTrack = nullptr;
  for (QAction* action : menu->actions()) action->trigger();
  deleteDeferred();
  // B's menu has no Set Duration, but those of the transition, A and C do, so this also checks
  // that the triggers in the loop opened no popup.
  EXPECT_EQ(editor->durationPopup, nullptr);
}

TEST_F(MenuFixture, TheDurationPopupShowsAndSetsSecondsAndFrames) {
  // The second argument of setSpan is the duration, so the popup has to open at 2 s.
  p->setSpan(0.0, 2.0);
  editor->onDurationDialog(QPoint(40, 40), p);
  TesmorToolDialog* popup = editor->durationPopup;
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  auto* seconds = popup->findChild<QDoubleSpinBox*>("durationSeconds");
  auto* frames = popup->findChild<QSpinBox*>("durationFrames");
  ASSERT_NE(seconds, nullptr);
  ASSERT_NE(frames, nullptr);
  EXPECT_EQ(seconds->text(), "2.00 s");
  // The expected numbers follow 24 frames per second: 2 s is 48 frames, 36 frames are 1.5 s and
  // 2.5 s are 60 frames.
  EXPECT_EQ(frames->value(), 48);
  frames->setValue(36);
  // Edits reach the item while the popup is open, and changing one box updates the other.
  EXPECT_NEAR(p->duration(), 1.5, 1e-9);
  EXPECT_DOUBLE_EQ(seconds->value(), 1.5);
  seconds->setValue(2.5);
  EXPECT_EQ(frames->value(), 60);
  EXPECT_NEAR(p->duration(), 2.5, 1e-9);
  QPushButton* cancel = nullptr;
  for (auto* button : popup->findChildren<QPushButton*>()) {
    if (button->text() == "Cancel") cancel = button;
  }
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  // Cancel undoes both live edits and returns to the duration the popup opened with, not to the
  // 1.5 s in between.
  EXPECT_DOUBLE_EQ(p->duration(), 2.0);
  deleteDeferred();
  EXPECT_EQ(editor->durationPopup, nullptr) << "not persistent";
}

TEST_F(MenuFixture, ThePopupClosesWhenItsItemIsDeleted) {
  editor->onDurationDialog(QPoint(40, 40), c);
  // The popup may be destroyed by the flush below, so it is held by a QPointer that can tell.
  QPointer<TesmorToolDialog> popup = editor->durationPopup;
  ASSERT_NE(popup, nullptr);
  delete c;
  c = nullptr;
  deleteDeferred();
  // Either outcome is accepted, hidden or destroyed. The null test comes first so that isVisible
  // is not called on a destroyed popup.
  EXPECT_TRUE(popup.isNull() || !popup->isVisible());
}

// What is drawn: the insertion marker, the hovered item, an edge drag's two items.
TEST_F(CommandsFixture, MarkerHoverAndEdgeDragAreDrawn) {
  auto* a = camera(stillSlot, 2.0, "A");
  add<NullAnimation>(2.0);
  camera(pathSlot, 4.0, "B");
  showAll(9.0);
  const int mid = 50;
  const QColor red(Qt::red);
  const QColor green(Qt::green);
  const QColor orange(255, 130, 0);

  TesmorMimeData data;
  data.setCamera(&stillSaved);
  // Five pixels into B is its left half, so the insertion point is in front of it, at index 2.
  ASSERT_TRUE(dragTo(data, QPoint(rectOf(2).left() + 5, upper)));
  ASSERT_EQ(editor->dropIndex, 2);
  QImage image = editor->grab().toImage();
  const int markerX = rectOf(2).left();
  // The marker is two pixels wide and starts at B's left edge; the third pixel must not be red.
  EXPECT_EQ(image.pixelColor(markerX, mid), red);
  EXPECT_EQ(image.pixelColor(markerX + 1, mid), red);
  EXPECT_NE(image.pixelColor(markerX + 2, mid), red);
  QDragLeaveEvent leave;
  // Ends the drag, so the pictures below are taken without one in progress.
  QApplication::sendEvent(editor.get(), &leave);

  editor->hoveredItem = a;
  image = editor->grab().toImage();
  EXPECT_EQ(image.pixelColor(rectOf(0).left(), mid), green) << "the hovered item's outline";
  EXPECT_EQ(image.pixelColor(rectOf(0).center().x(), rectOf(0).top()), green);
  EXPECT_EQ(image.pixelColor(rectOf(1).left(), mid), green) << "its right neighbour's left edge";

  // The boundary between the pause and B pressed: both outlined orange.
  const QPoint boundary(rectOf(2).left() + 10, lower);
  // No move follows the press, so the outlines must appear from the press alone.
  uitest::press(editor.get(), boundary);
  ASSERT_EQ(editor->mode, TesmorAnimationEditor::MoveBoundary);
  image = editor->grab().toImage();
  EXPECT_EQ(image.pixelColor(rectOf(1).center().x(), rectOf(1).top()), orange);
  EXPECT_EQ(image.pixelColor(rectOf(2).center().x(), rectOf(2).top()), orange);
  EXPECT_NE(image.pixelColor(rectOf(0).center().x(), rectOf(0).top()), orange);
  uitest::release(editor.get(), boundary);
}

// Random models edited by random pointer, wheel and drop events: nothing breaks the model.
TEST_F(CommandsFixture, RandomEditsKeepTheModelWhole) {
  // The fixed seed makes a failing run repeatable with the same standard library; the
  // distribution's results may differ between libraries.
  std::mt19937 random(88);
  // Gives 0 to n - 1, so n must be at least 1.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  // The invariants of a sound track. A failed ASSERT returns from this lambda alone, so the rounds
  // go on; the message carries the round and step to find the edit.
  auto check = [&](int round, int step) {
    const int count = cameraTrack->animationCount();
    for (int i = 0; i < count; ++i) {
      Animation* item = cameraTrack->animationAt(i);
      ASSERT_GE(item->duration(), 0.0) << round << "/" << step;
      ASSERT_GE(item->trimStart(), 0.0) << round << "/" << step;
      ASSERT_GE(item->trimEnd(), 0.0) << round << "/" << step;
      // The slack allows for rounding, since an edge drag computes its movement as a float.
      ASSERT_LE(item->trimStart() + item->trimEnd(), item->duration() + 1e-6) << round << "/" << step;
      if (auto* transition = qobject_cast<CameraTransitionAnimation*>(item)) {
        // A transition needs a camera on both sides, so it can be neither first nor last. This
        // also keeps the two index lookups below in range.
        ASSERT_GT(i, 0);
        ASSERT_LT(i, count - 1);
        ASSERT_EQ(transition->fromCamera(), cameraTrack->animationAt(i - 1)) << round << "/" << step;
        ASSERT_EQ(transition->toCamera(), cameraTrack->animationAt(i + 1)) << round << "/" << step;
      }
    }
  };
  int drops = 0;
  edits->clear();
  for (int round = 0; round < 12; ++round) {
    while (cameraTrack->animationCount() > 0) delete cameraTrack->animationAt(0);
    const int n = 2 + pick(8);
    for (int i = 0; i < n; ++i) {
      // A quarter of the picks are 0 s, which tests transient items; the rest run from 0.25 to 3
      // s.
      const double seconds = pick(4) == 0 ? 0.0 : 0.25 * (1 + pick(12));
      switch (pick(4)) {
        case 0:
          camera(stillSlot, seconds, "S");
          break;
        case 1: {
          // At least half a second long, so that both trims of 0.25 s together still fit.
          auto* path = camera(pathSlot, 0.5 + seconds, "P");
          path->setTrimStart(0.25 * pick(2));
          path->setTrimEnd(0.25 * pick(2));
          break;
        }
        case 2:
          add<NullAnimation>(0.25 + seconds);
          break;
        default:
          add<CameraTransitionAnimation>(0.25 + seconds, "T");
      }
    }
    // Transitions were added anywhere and without links. This links those between two cameras and
    // removes the rest, as the first check requires.
    editor->fixTransitions(cameraTrack);
    deleteDeferred();
    editor->snapInterval = pick(2) ? 0.0 : 0.5;
    editor->showFrames = pick(2);
    showAll(0.25 * pick(40));
    // Step -1 marks the model as built, before any random edit.
    check(round, -1);
    for (int step = 0; step < 300; ++step) {
      const QPoint pos(pick(editor->width()), pick(editor->height()));
      // Picks 4 and 5 edit nothing, but the repaint and the check still run.
      switch (pick(6)) {
        case 0: {
          editor->updateHover(pos, pick(4) ? Qt::NoModifier : Qt::ControlModifier);
          // The target lies at most 10 pixels higher or lower, so most of a drag's movement is
          // horizontal.
          const QPoint to(pick(editor->width()), pos.y() + pick(21) - 10);
          uitest::press(editor.get(), pos);
          uitest::move(editor.get(), (pos + to) / 2, Qt::LeftButton);
          uitest::move(editor.get(), to, Qt::LeftButton);
          uitest::release(editor.get(), to);
          break;
        }
        case 1:
          uitest::move(editor.get(), pos, Qt::NoButton);
          break;
        case 2: {
          // One notch of 120 in either axis and direction, since an Alt wheel may arrive as
          // horizontal or vertical.
          const QPoint delta = pick(2) ? QPoint(0, pick(2) ? 120 : -120) : QPoint(pick(2) ? 120 : -120, 0);
          QWheelEvent event(QPointF(pos), QPointF(editor->mapToGlobal(pos)), QPoint(), delta, Qt::NoButton,
                            pick(2) ? Qt::AltModifier : Qt::NoModifier, Qt::NoScrollPhase, false);
          QApplication::sendEvent(editor.get(), &event);
          break;
        }
        case 3:
          drops += drop(pick(2) ? &stillSaved : &recordedSaved, pos) ? 1 : 0;
          break;
        default:
          break;
      }
      deleteDeferred();
      editor->grab();
      check(round, step);
    }
  }
  std::printf("random edits: %d drops taken, %d edits\n", drops, static_cast<int>(edits->count()));
  // About 600 of the 3600 steps try a drop. These lower bounds catch a run whose events miss the
  // tracks and would pass without testing anything.
  EXPECT_GT(drops, 100);
  EXPECT_GT(edits->count(), 500);
}

}  // namespace
