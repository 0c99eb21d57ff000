// The chat screen and its composer, driven by key events on the offscreen platform: sending
// with Return, line breaks with Shift+Return, Stop and Regenerate, the sidebar and its filter,
// the library switch, and copying a conversation.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/chat/ChatController.h"
#include "app/chat/ChatView.h"
#include "app/chat/ComposerTextView.h"
#include "app/chat/TranscriptView.h"
#include "app/shell/AppModel.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

using test::ScriptedSSEServerDouble;

// The composer only raises sendRequested and never empties itself, so the text is still there
// after each send. Clearing the field is left to whoever handles the signal.
TEST(Composer, ReturnSendsAndShiftReturnBreaksTheLine) {
  ComposerTextView composer;
  composer.show();
  int sends = 0;
  QObject::connect(&composer, &ComposerTextView::sendRequested, [&] { ++sends; });

  QTest::keyClick(&composer, Qt::Key_Return);  // an empty field still asks
  EXPECT_EQ(sends, 1);
  QTest::keyClicks(&composer, "Boil");
  QTest::keyClick(&composer, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(&composer, "water");
  EXPECT_EQ(composer.toPlainText(), "Boil\nwater");
  EXPECT_EQ(sends, 1);
  // The main Return key and the keypad Enter key both ask to send, taking the count from 1 to 3.
  QTest::keyClick(&composer, Qt::Key_Return);
  QTest::keyClick(&composer, Qt::Key_Enter);
  EXPECT_EQ(sends, 3);
  EXPECT_EQ(composer.toPlainText(), "Boil\nwater");

  // While an input method composes, Return is the input method's.
  QInputMethodEvent composing(QStringLiteral("ni"), {});
  // The event carries "ni" as text still being composed and commits nothing, so the composer is in
  // the middle of a composition when Return arrives.
  QApplication::sendEvent(&composer, &composing);
  QTest::keyClick(&composer, Qt::Key_Return);
  EXPECT_EQ(sends, 3);
  QInputMethodEvent committed;
  // A commit with no composing text left ends the composition, so the next Return sends again and
  // the count goes from 3 to 4.
  committed.setCommitString(QStringLiteral("你"));
  QApplication::sendEvent(&composer, &committed);
  QTest::keyClick(&composer, Qt::Key_Return);
  EXPECT_EQ(sends, 4);
}

TEST(Composer, ThePlaceholderWrapsWholeInAFieldThatGrowsForItAndTextSetFromOutsideShows) {
  ComposerTextView composer;
  composer.resize(200, 40);
  composer.show();
  const QString hint =
      QStringLiteral("Ask your library… (Return to send, Shift-Return for a new line)");
  composer.setPlaceholder(hint);
  EXPECT_EQ(composer.placeholder(), hint);
  EXPECT_EQ(composer.placeholderText(), hint);
  // Every wrapped line of the hint fits inside the field.
  const QFontMetrics metrics(composer.font());
  // The width the text really has: the viewport less the document margin on both sides. Measuring
  // with the full viewport could give fewer wrapped lines than the field needs.
  const int room =
      composer.viewport()->width() - static_cast<int>(2 * composer.document()->documentMargin());
  const QRect wrapped =
      metrics.boundingRect(QRect(0, 0, room, 10'000), Qt::AlignTop | Qt::TextWordWrap, hint);
  // Makes sure the hint takes more than one line at this width; otherwise the height check below
  // would prove nothing.
  EXPECT_GT(wrapped.height(), metrics.lineSpacing());
  EXPECT_GE(composer.viewport()->height(), wrapped.height());
  // Wide enough for one line, the field shrinks back.
  const int wrappedHeight = composer.height();
  // Only the width is changed and the current height is passed back in, so a lower field can only
  // come from the composer fitting itself to its text.
  composer.resize(2000, composer.height());
  EXPECT_LT(composer.height(), wrappedHeight);

  QTest::keyClicks(&composer, "kept");
  composer.setPlaceholder(QStringLiteral("Ask the model…"));
  EXPECT_EQ(composer.toPlainText(), "kept");
  composer.setText(QString());
  EXPECT_TRUE(composer.toPlainText().isEmpty());
  // Eleven short lines ask for more than the field may take, so its growth ends at maximumHeight.
  composer.setText(QStringLiteral("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk"));
  EXPECT_EQ(composer.height(), ComposerTextView::maximumHeight);
}

// The real chat view over a real AppModel that is never started. The chat gets its store in the
// constructor and its model from useServer or attachModel, so each test decides what answers.
class ChatScreen : public testing::Test {
 protected:
  ChatScreen() {
    model.chat().attach(library.store(), nullptr);
    view.resize(1000, 700);
    view.show();
    view.activateWindow();
    // Key events and shortcuts depend on an active window. EXPECT is used because the ASSERT
    // macros return from the function, which a constructor does not allow.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
    composer = view.findChild<ComposerTextView*>("chatComposer");
  }

  void useServer(std::vector<std::string> pieces, ScriptedSSEServerDouble::Ending ending =
                                                      ScriptedSSEServerDouble::Ending::complete) {
    // The server must exist before clientOf reads its address. The pause before each piece keeps
    // an answer in progress long enough to look at: three pieces ask for 3 × 60 = 180 ms.
    server = std::make_unique<ScriptedSSEServerDouble>(
        ScriptedSSEServerDouble::Script{.pieces = std::move(pieces),
                                        .pauseBeforeEachPiece = std::chrono::milliseconds(60),
                                        .ending = ending});
    model.chat().attachModel(test::clientOf(*server), "tiny-chat", ModelProfile::generic);
  }

  // Finds a widget by its type and object name at any depth under the view, and gives null when
  // none matches both.
  template <class T>
  T* child(const char* name) {
    return view.findChild<T*>(QString::fromLatin1(name));
  }

  // The order matters: the model is built from the settings and the view from the model, and
  // destruction runs the other way, so the view goes before the model it shows.
  test::TestSettings settings;
  test::ChatLibrary library;
  AppModel model{*settings, test::freePorts()};
  ChatView view{model};
  ComposerTextView* composer = nullptr;
  std::unique_ptr<ScriptedSSEServerDouble> server;
};

TEST_F(ChatScreen, AQuestionTypedIntoAnEmptyLibraryStartsAConversation) {
  EXPECT_TRUE(child<QLabel>("chatNoConversations")->isVisible());
  EXPECT_TRUE(child<QWidget>("chatEmptyState")->isVisible());
  EXPECT_FALSE(child<QToolButton>("chatRegenerate")->isEnabled());

  useServer({ScriptedSSEServerDouble::contentEvent("Store four litres "),
             ScriptedSSEServerDouble::contentEvent("per person per day."),
             ScriptedSSEServerDouble::doneEvent()});
  composer->setFocus();
  QTest::keyClicks(composer, "How much water should I store?");
  EXPECT_TRUE(child<QPushButton>("chatSend")->isEnabled());
  QTest::keyClick(composer, Qt::Key_Return);
  // No events are awaited after the key press, so the field must empty and Stop must replace Send
  // while the key is being handled.
  EXPECT_TRUE(composer->toPlainText().isEmpty());
  EXPECT_TRUE(child<QWidget>("chatTranscript")->isVisible());
  EXPECT_TRUE(child<QPushButton>("chatStop")->isVisible());
  EXPECT_FALSE(child<QPushButton>("chatSend")->isVisible());

  // Return while the answer is being prepared sends nothing and keeps the text.
  QTest::keyClicks(composer, "And more?");
  QTest::keyClick(composer, Qt::Key_Return);
  EXPECT_EQ(composer->toPlainText(), "And more?");

  ASSERT_TRUE(test::waitForEvents([&] { return !model.chat().isGenerating(); }));
  EXPECT_TRUE(child<QPushButton>("chatSend")->isVisible());
  EXPECT_TRUE(child<QToolButton>("chatRegenerate")->isEnabled());
  auto* list = child<QListView>("chatConversationList");
  ASSERT_EQ(list->model()->rowCount(), 1);
  // At 30 characters the question serves whole as the title; a long one is cut and ends in an
  // ellipsis.
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), "How much water should I store?");
  EXPECT_TRUE(child<TranscriptView>("chatTranscript")
                  ->toPlainText()
                  .contains("Store four litres per person per day."));

  view.copyConversation();
  // The copy holds the stored turns, split by a blank line. The unsent "And more?" still in the
  // composer is not part of it.
  EXPECT_EQ(QApplication::clipboard()->text(),
            "You: How much water should I store?\n\nLarkspurhold: Store four litres per person "
            "per day.");
}

TEST_F(ChatScreen, StopDuringTheAnswerKeepsItAndAllowsRegenerating) {
  useServer({ScriptedSSEServerDouble::contentEvent("Boil")},
            ScriptedSSEServerDouble::Ending::holdOpen);
  model.chat().setInput("How do I purify water?");
  model.chat().send();
  // The server holds the stream open after this one piece, so the answer cannot finish by itself.
  // Waiting for the text first makes sure there is something for Stop to keep.
  ASSERT_TRUE(
      test::waitForEvents([&] { return model.chat().messages().back().content == "Boil"; }));
  QTest::keyClick(&view, Qt::Key_Period, Qt::ControlModifier);
  ASSERT_TRUE(test::waitForEvents([&] { return !model.chat().isGenerating(); }));
  EXPECT_EQ(model.chat().messages().back().content, "Boil\n\n_(stopped)_");
  EXPECT_TRUE(child<QToolButton>("chatRegenerate")->isEnabled());
}

TEST_F(ChatScreen, TheFilterHidesRowsWithoutClaimingThereAreNone) {
  model.chat().newConversation();
  model.chat().rename(*model.chat().current(), "Water storage");
  model.chat().newConversation();
  model.chat().rename(*model.chat().current(), "Knots");
  auto* list = child<QListView>("chatConversationList");
  auto* empty = child<QLabel>("chatNoConversations");
  EXPECT_FALSE(empty->isVisible());
  auto* filter = child<QLineEdit>("chatConversationFilter");
  QTest::keyClicks(filter, "WATER");
  ASSERT_EQ(list->model()->rowCount(), 1);
  // Row 0 is "Water storage" only while the filter is on; unfiltered it is "Knots", the current
  // conversation. The selection must therefore be resolved through the filtered rows.
  list->setCurrentIndex(list->model()->index(0, 0));
  ASSERT_TRUE(
      test::waitForEvents([&] { return model.chat().current()->title == "Water storage"; }));
  filter->clear();
  QTest::keyClicks(filter, "zzz");
  EXPECT_EQ(list->model()->rowCount(), 0);
  EXPECT_FALSE(empty->isVisible());
  filter->clear();
  EXPECT_EQ(list->model()->rowCount(), 2);
  // "Knots", made last, is still on top, so selecting the older conversation did not move it up.
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), "Knots");
}

TEST_F(ChatScreen, TheLibrarySwitchChangesThePlaceholderAndTheNote) {
  auto* toggle = child<QToolButton>("chatLibrarySwitch");
  auto* note = child<QLabel>("chatNote");
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(composer->placeholder().startsWith("Ask your library…"));
  toggle->click();
  EXPECT_FALSE(model.chat().searchLibrary());
  EXPECT_EQ(composer->placeholder(), "Ask the model… answers are not checked against your library");
  EXPECT_TRUE(note->text().startsWith("Library search is off"));
  EXPECT_TRUE(toggle->toolTip().startsWith("Off:"));
  EXPECT_EQ(child<QLabel>("chatSubtitle")->text(), "No model loaded");
  // A name is enough for the subtitle, even with a null client. Search is still off from the click
  // above, hence the "unverified" ending.
  model.chat().attachModel(nullptr, "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", ModelProfile::qwen3);
  EXPECT_EQ(child<QLabel>("chatSubtitle")->text(), "Qwen3 4B · model only, unverified");
}

// Answers the next modal dialog: presses the button titled `button` once it shows, after
// typing `text` into its line edit when given.
void answerNextDialog(const QString& button, std::optional<QString> text = std::nullopt) {
  // Called before the dialog opens, because the call that opens it returns only once it is
  // answered. The timer ticks inside the dialog's own event loop, and lives on the heap since this
  // function has returned by then.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, button, text] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    if (text) {
      if (auto* field = dialog->findChild<QLineEdit*>()) field->setText(*text);
    }
    for (auto* candidate : dialog->findChildren<QAbstractButton*>()) {
      // Button texts may carry a mnemonic mark, so "&Delete" is compared as "Delete".
      if (candidate->text().remove('&') == button) {
        // The timer is retired before the click, so that no later tick can answer another dialog.
        // The return leaves the loop at once, as the click may close the dialog that owns the
        // remaining buttons.
        poll->deleteLater();
        poll->stop();
        candidate->click();
        return;
      }
    }
  });
  poll->start(10);
}

TEST_F(ChatScreen, DeletingAsksFirstAndABlankTitleRenamesNothing) {
  model.chat().newConversation();
  model.chat().rename(*model.chat().current(), "Water storage");
  // A copy, so it keeps the title "Water storage" after the rename below; the delete at the end
  // still finds the conversation by it.
  const Conversation conversation = *model.chat().current();

  answerNextDialog("Cancel");
  view.confirmDelete(conversation);
  EXPECT_EQ(model.chat().conversations().size(), 1u);

  // Three spaces trim to nothing and the old title stays, while " Stored water " below is saved
  // without its outer spaces.
  answerNextDialog("Rename", QStringLiteral("   "));
  view.startRename(conversation);
  EXPECT_EQ(model.chat().current()->title, "Water storage");
  answerNextDialog("Rename", QStringLiteral(" Stored water "));
  view.startRename(conversation);
  EXPECT_EQ(model.chat().current()->title, "Stored water");

  answerNextDialog("Delete");
  view.confirmDelete(conversation);
  EXPECT_TRUE(model.chat().conversations().empty());
  // The store is asked as well, since the controller's list could be empty while the index still
  // held the conversation.
  EXPECT_TRUE(library.store()->conversations().empty());
  EXPECT_TRUE(child<QLabel>("chatNoConversations")->isVisible());
}

}  // namespace
}  // namespace lh
