// The undo stack's protocol as a table of scripts (pushes, undos, redos, saves, merges
// and discarded edits against its size, position, saved index, modified state and menu
// texts), the order in which entries are destroyed, recordEdit's outcomes, and
// MultiAction's results and order.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "settings/undo_stack.h"

namespace {

// An edit that logs what is done to it under its name.
class Probe : public Action {
 public:
  Probe(std::vector<std::string>* log, std::string label, int32_t redoResult = 0, bool absorbs = false)
      : log_(log), label_(std::move(label)), redoResult_(redoResult), absorbs_(absorbs) {}
  ~Probe() override {
    if (log_) log_->push_back("~" + label_);
  }
  int32_t redo() override {
    if (log_) log_->push_back("redo " + label_);
    return redoResult_;
  }
  int32_t undo() override {
    if (log_) log_->push_back("undo " + label_);
    return undoResult;
  }
  int32_t mergeWith(const Action* next) override {
    return absorbs_ && dynamic_cast<const Probe*>(next) ? 0 : 1;
  }
  const char* name() const override { return named ? label_.c_str() : nullptr; }

  int32_t undoResult = 0;
  bool named = true;

 private:
  std::vector<std::string>* log_;
  std::string label_;
  int32_t redoResult_;
  bool absorbs_;
};

// Runs a script on the stack: pN push N entries (named E1, E2, ... in order), qN push N
// that absorb the next edit, uN undo N times, rN redo N times, s save, d push a discarded
// entry, n push an entry without a name, m record an edit that the entry below the
// position may absorb, c clear.
void run(UndoStack& stack, const std::string& script, std::vector<std::string>* log = nullptr) {
  std::istringstream words(script);
  std::string word;
  int serial = 0;
  while (words >> word) {
    const char op = word[0];
    const int n = word.size() > 1 ? std::stoi(word.substr(1)) : 1;
    for (int i = 0; i < n; ++i) {
      const std::string label = "E" + std::to_string(++serial);
      switch (op) {
        case 'p':
        case 'q':
          stack.push(std::make_unique<Probe>(log, label, 0, op == 'q'));
          break;
        case 'u':
          stack.undo();
          --serial;
          break;
        case 'r':
          stack.redo();
          --serial;
          break;
        case 's':
          stack.markSaved();
          --serial;
          break;
        case 'd': {
          auto probe = std::make_unique<Probe>(log, label);
          probe->flags |= Action::kDiscard;
          stack.push(std::move(probe));
          break;
        }
        case 'n': {
          auto probe = std::make_unique<Probe>(log, label);
          probe->named = false;
          stack.push(std::move(probe));
          break;
        }
        case 'm':
          recordEdit(stack, std::make_unique<Probe>(log, label), {.applied = true});
          break;
        case 'c':
          stack.clear();
          --serial;
          break;
        default:
          FAIL() << "unknown step " << word;
      }
    }
  }
}

TEST(UndoStack, ScriptsLeaveTheStackAsTheProtocolSays) {
  constexpr int32_t gone = UndoStack::kSavedStateUnreachable;
  const struct Case {
    const char* script;
    int32_t limit;
    int32_t size, position, savedIndex;
    bool modified;
    const char* undoText;
    const char* redoText;
  } cases[] = {
      {"", 50, 0, 0, -1, false, "", ""},
      {"p3", 50, 3, 3, -1, true, "E3", ""},
      {"p3 u1", 50, 3, 2, -1, true, "E2", "E3"},
      // Undo at the bottom and redo at the top change nothing.
      {"p2 u5", 50, 2, 0, -1, false, "", "E1"},
      {"p2 r3", 50, 2, 2, -1, true, "E2", ""},
      // A save; an undo makes the document modified, the redo makes it saved again.
      {"p3 s", 50, 3, 3, 2, false, "E3", ""},
      {"p3 s u1", 50, 3, 2, 2, true, "E2", "E3"},
      {"p3 s u1 r1", 50, 3, 3, 2, false, "E3", ""},
      {"s p2 u2", 50, 2, 0, -1, false, "", "E1"},
      // A full scene stack: the oldest goes, position and a saved index drop by one.
      {"p1 s p49 p1", 50, 50, 50, -1, true, "E51", ""},
      {"p11 s p39 p1", 50, 50, 50, 9, true, "E51", ""},
      // Opened or saved with nothing applied, then that state went with the oldest
      // entry: no number of undos gets back to it.
      {"p50 p1", 50, 50, 50, gone, true, "E51", ""},
      {"s p50 p1", 50, 50, 50, gone, true, "E51", ""},
      {"s p50 p1 u50", 50, 50, 0, gone, true, "", "E2"},
      {"p100 p1", 100, 100, 100, gone, true, "E101", ""},
      // A push after two undos drops the two undone entries first; a saved state among
      // them can no longer be reached.
      {"p5 u2 p1", 50, 4, 4, -1, true, "E6", ""},
      {"p5 s u2 p1", 50, 4, 4, gone, true, "E6", ""},
      {"p4 s p1 u2 p1", 50, 4, 4, gone, true, "E6", ""},
      {"p5 s u2 p1 u4", 50, 4, 0, gone, true, "", "E1"},
      {"p3 s p2 u2 p1", 50, 4, 4, 2, true, "E6", ""},
      {"p3 s p2 u2 p1 u1", 50, 4, 3, 2, false, "E3", "E6"},
      // A discarded edit leaves everything as it was, the redo tail included.
      {"p5 u2 s d", 50, 5, 3, 2, false, "E3", "E4"},
      // A nameless entry shows as one blank.
      {"p1 n", 50, 2, 2, -1, true, " ", ""},
      {"p1 n u1", 50, 2, 1, -1, true, "E1", " "},
      // A merge into the entry below the position after an undo keeps the redo tail.
      {"q3 u1 m", 50, 3, 2, -1, true, "E2", "E3"},
      {"p3 u1 m", 50, 3, 3, -1, true, "E4", ""},
      // Clearing forgets the entries and the save.
      {"p3 s p1 c", 50, 0, 0, -1, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    UndoStack stack(c.limit);
    run(stack, c.script);
    EXPECT_EQ(stack.size(), c.size);
    EXPECT_EQ(stack.position(), c.position);
    EXPECT_EQ(stack.savedIndex(), c.savedIndex);
    EXPECT_EQ(stack.isModified(), c.modified);
    EXPECT_EQ(stack.undoText(), QString::fromUtf8(c.undoText));
    EXPECT_EQ(stack.redoText(), QString::fromUtf8(c.redoText));
  }
}

TEST(UndoStack, EntriesAreDestroyedWhereTheyLeave) {
  const struct Case {
    const char* script;
    int32_t limit;
    std::vector<std::string> log;
  } cases[] = {
      // The redo tail newest first, then the pushed-out oldest.
      {"p3 u2 p1", 3, {"undo E3", "undo E2", "~E3", "~E2"}},
      {"p3 p1", 3, {"~E1"}},
      {"d", 3, {"~E1"}},
      {"q2 m", 3, {"~E3"}},
      {"p3 u1 c", 3, {"undo E3", "~E1", "~E2", "~E3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> log;
    {
      UndoStack stack(c.limit);
      run(stack, c.script, &log);
      EXPECT_EQ(log, c.log);
      log.clear();
    }
    // What was left goes with the stack, oldest first.
    for (size_t i = 1; i < log.size(); ++i) EXPECT_LT(log[i - 1], log[i]);
  }
}

TEST(UndoStack, RecordEditAppliesMergesDiscardsOrPushes) {
  std::vector<std::string> log;
  UndoStack stack(UndoStack::kSceneLimit);

  EXPECT_EQ(recordEdit(stack, std::make_unique<Probe>(&log, "refused", 1)), RecordResult::kRefused);
  EXPECT_EQ(log, (std::vector<std::string>{"redo refused", "~refused"}));
  EXPECT_EQ(stack.size(), 0);

  log.clear();
  EXPECT_EQ(recordEdit(stack, std::make_unique<Probe>(&log, "first", 0, true)), RecordResult::kPushed);
  EXPECT_EQ(recordEdit(stack, std::make_unique<Probe>(&log, "absorbed")), RecordResult::kMerged);
  EXPECT_EQ(log, (std::vector<std::string>{"redo first", "redo absorbed", "~absorbed"}));
  EXPECT_EQ(stack.size(), 1);

  log.clear();
  EXPECT_EQ(recordEdit(stack, std::make_unique<Probe>(&log, "own"), {.applied = true, .merge = false}),
            RecordResult::kPushed);
  EXPECT_EQ(log, std::vector<std::string>{}) << "an applied edit is not applied again";
  auto discarded = std::make_unique<Probe>(&log, "discarded");
  discarded->flags |= Action::kDiscard;
  EXPECT_EQ(recordEdit(stack, std::move(discarded), {.applied = true}), RecordResult::kDiscarded);
  EXPECT_EQ(log, std::vector<std::string>{"~discarded"});
  EXPECT_EQ(stack.size(), 2);
  EXPECT_EQ(stack.undoText(), "own");
}

TEST(MultiAction, RunsEveryChildInOrderAndReportsTheFirstFailure) {
  const struct Case {
    std::vector<int32_t> redoResults;
    std::vector<int32_t> undoResults;
    int32_t redo, undo;
  } cases[] = {
      {{0, 1}, {0, 0}, 1, 0},
      {{2, 0, 3}, {0, 4, 5}, 2, 5},
      {{0, 0}, {1, 0}, 0, 1},
      {{}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    std::vector<std::string> redone, undone, destroyed;
    {
      std::vector<std::unique_ptr<Action>> children;
      for (size_t i = 0; i < c.redoResults.size(); ++i) {
        const std::string label = "C" + std::to_string(i);
        auto child = std::make_unique<Probe>(&log, label, c.redoResults[i]);
        child->undoResult = c.undoResults[i];
        children.push_back(std::move(child));
        redone.push_back("redo " + label);
        undone.insert(undone.begin(), "undo " + label);
        destroyed.push_back("~" + label);
      }
      children.push_back(nullptr);  // nothing to run
      MultiAction multi(std::move(children));
      EXPECT_EQ(multi.count(), int32_t(c.redoResults.size()));
      EXPECT_EQ(multi.name(), nullptr);
      EXPECT_EQ(multi.redo(), c.redo);
      EXPECT_EQ(log, redone);
      log.clear();
      EXPECT_EQ(multi.undo(), c.undo);
      EXPECT_EQ(log, undone);
      log.clear();
      EXPECT_EQ(multi.mergeWith(&multi), 1);
    }
    EXPECT_EQ(log, destroyed);
  }
}

TEST(UndoStack, AMultiActionIsOneEntryWithABlankName) {
  std::vector<std::string> log;
  UndoStack stack(UndoStack::kSceneLimit);
  std::vector<std::unique_ptr<Action>> children;
  children.push_back(std::make_unique<Probe>(&log, "remove"));
  children.push_back(std::make_unique<Probe>(&log, "add"));
  EXPECT_EQ(recordEdit(stack, std::make_unique<MultiAction>(std::move(children))), RecordResult::kPushed);
  EXPECT_EQ(stack.size(), 1);
  EXPECT_EQ(stack.undoText(), " ");
  stack.undo();
  EXPECT_EQ(log, (std::vector<std::string>{"redo remove", "redo add", "undo add", "undo remove"}));
  EXPECT_EQ(stack.redoText(), " ");
}

}  // namespace
