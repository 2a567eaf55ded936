// The scripted prompts every interface test answers questions and dialogs with.
#include "ui/testing/scripted_prompts.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "ui/testing/qt_printers.h"

namespace {

// Four answers of different types are queued up front, and the prompts below must come in the same
// order.
TEST(ScriptedPrompts, AnswersInOrderAndRecordsEachPrompt) {
  ScriptedPrompts prompts;
  prompts.answerButton(QMessageBox::Save);
  prompts.answerChoice(QStringLiteral("Place"));
  prompts.answerFile(QStringLiteral("/tmp/shot.png"));
  prompts.answerInteger(20710);
  // Asked through the interface, as the program's code does; warning() is a plain member there
  // that forwards to the virtual message().
  UiPrompts& asked = prompts;

  EXPECT_EQ(asked.warning(nullptr, QStringLiteral("Zubra Prosket"), QStringLiteral("Save?"),
                          QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel),
            QMessageBox::Save);
  // The answer was queued by its text, "Place", and comes back as that button's index in this
  // list, 1.
  EXPECT_EQ(
      asked.choose(UiPrompts::Kind::Question, nullptr, QStringLiteral("Open or merge scene?"), QString(),
                   {{QStringLiteral("Open")},
                    {QStringLiteral("Place")},
                    {QStringLiteral("Merge")},
                    {QStringLiteral("Cancel"), QMessageBox::RejectRole}},
                   0),
      1);
  EXPECT_EQ(asked.saveFileName(nullptr, QStringLiteral("Save Image"), QStringLiteral("/tmp"),
                               QStringLiteral("PNG (*.png)")),
            "/tmp/shot.png");
  EXPECT_EQ(asked.integer(nullptr, QStringLiteral("Enter Live Link Port"), QStringLiteral("Port"), 20701,
                          1024, 65535, 1),
            20710);
  EXPECT_EQ(prompts.pendingAnswers(), 0);

  ASSERT_EQ(prompts.asked.size(), 4u);
  // The record names the convenience call although it arrived through message() with
  // Kind::Warning.
  EXPECT_EQ(prompts.asked[0].call, "warning");
  EXPECT_EQ(prompts.asked[0].text, "Save?");
  EXPECT_EQ(prompts.asked[1].namedButtons, (QStringList{"Open", "Place", "Merge", "Cancel"}));
  EXPECT_EQ(prompts.asked[1].defaultIndex, 0);
  EXPECT_EQ(prompts.asked[2].call, "saveFileName");
  EXPECT_EQ(prompts.asked[2].filter, "PNG (*.png)");
  EXPECT_EQ(prompts.asked[3].maximum, 65535);
}

TEST(ScriptedPrompts, ClosingAnswersTheEscapeButtonOrNothing) {
  ScriptedPrompts prompts;
  // One close for each of the six prompts below; escapeButton() at the end is static and takes
  // none.
  for (int i = 0; i < 6; ++i) prompts.answerClose();
  // The default buttons are Yes and No, and closing means No. In the boxes after it Cancel wins
  // over Discard, and a lone Ok is its own escape button.
  EXPECT_EQ(prompts.question(nullptr, QStringLiteral("Confirm delete"), QString()), QMessageBox::No);
  EXPECT_EQ(prompts.warning(nullptr, QString(), QString(),
                            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel),
            QMessageBox::Cancel);
  EXPECT_EQ(prompts.critical(nullptr, QStringLiteral("Critical Error"), QString()), QMessageBox::Ok);
  EXPECT_EQ(
      prompts.choose(UiPrompts::Kind::Question, nullptr, QString(), QString(),
                     {{QStringLiteral("Open")}, {QStringLiteral("Cancel"), QMessageBox::RejectRole}}, 0),
      1);
  // A closed file dialog gives an empty path and a closed number prompt gives nothing, not the 5
  // it was offered.
  EXPECT_EQ(prompts.openFileName(nullptr, QString(), QString(), QString()), QString());
  EXPECT_EQ(prompts.integer(nullptr, QString(), QString(), 5, 0, 10, 1), std::nullopt);
  // Neither of two accepting buttons can stand for closing the box.
  EXPECT_EQ(ScriptedPrompts::escapeButton(QMessageBox::Yes | QMessageBox::Ok), QMessageBox::NoButton);
}

TEST(ScriptedPrompts, AnUnexpectedPromptFailsTheTest) {
  // The macro wants exactly one failure, with this text. The inner EXPECT_EQ must therefore hold:
  // a question without an answer still returns No, so the code under test can go on.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompts prompts;
        EXPECT_EQ(prompts.question(nullptr, QStringLiteral("Reload unsafely?"), QString()), QMessageBox::No);
      },
      "no answer queued for question \"Reload unsafely?\"");
  // A file answer meets a question. As one failure is the limit, the misfit must not be reported a
  // second time as an answer left over.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompts prompts;
        prompts.answerFile(QStringLiteral("/tmp/a.png"));
        EXPECT_EQ(prompts.question(nullptr, QStringLiteral("Update check"), QString()), QMessageBox::No);
      },
      "does not fit question");
  // Nothing is asked here. The object leaves its scope with one answer queued, and the failure has
  // to come by then, inside the macro's statement.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompts prompts;
        prompts.answerButton(QMessageBox::Yes);
      },
      "1 answers were never asked for");
}

}  // namespace
