#pragma once
// The Chat section: the conversations on the left (with a filter, rename and delete), the open
// conversation on the right with its header (the model, the library-search switch, New
// Conversation), the transcript or the empty state with suggested questions, the status line,
// and the composer with Send, Stop and Regenerate above a note on how answers are grounded.
//
// It holds no chat logic: it shows the chat controller's and the app model's state and calls
// their operations. Showing it asks the app model for the model and focuses the composer.
//
// Threads: GUI thread only.

#include <QWidget>

#include <optional>

#include "core/assistant/ChatStore.h"

class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QStackedWidget;
class QToolButton;

namespace lh {

class AppModel;
class ChatController;
class ComposerTextView;
class ConversationListModel;
class TranscriptView;

class ChatView : public QWidget {
  Q_OBJECT

 public:
  // The questions offered on an empty conversation.
  static const std::array<const char*, 3> suggestedQuestions;

  explicit ChatView(AppModel& model, QWidget* parent = nullptr);
  ~ChatView() override;

  // Puts the conversation text on the clipboard.
  void copyConversation();
  // Prints the conversation through the print dialog (which also saves as PDF).
  void printConversation();
  // Asks before deleting `conversation`.
  void confirmDelete(const Conversation& conversation);
  // Opens the rename dialog for `conversation`.
  void startRename(const Conversation& conversation);

 public slots:
  // The Find command: the sidebar's filter.
  void focusSearch();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* makeSidebar();
  QWidget* makeDetail();
  QWidget* makeEmptyState();
  QWidget* makeComposer();
  void refreshConversations();
  void refreshMessages();
  void refreshComposer();
  void refreshModel();
  void refreshStatus();
  void refreshSearchSwitch();
  void listActivated(const std::string& id);
  void showListMenu(const QPoint& at);
  void sendFromComposer();

  AppModel& model_;
  ChatController& chat_;
  ConversationListModel* conversations_ = nullptr;
  QSortFilterProxyModel* filtered_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* noConversations_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QToolButton* librarySwitch_ = nullptr;
  QStackedWidget* conversationArea_ = nullptr;
  TranscriptView* transcript_ = nullptr;
  QWidget* modelLoading_ = nullptr;
  QPushButton* loadModel_ = nullptr;
  std::vector<QPushButton*> suggestions_;
  QWidget* statusRow_ = nullptr;
  QLabel* statusText_ = nullptr;
  ComposerTextView* composer_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* stop_ = nullptr;
  QToolButton* regenerate_ = nullptr;
  QLabel* shield_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* memory_ = nullptr;
  bool syncingSelection_ = false;
};

}  // namespace lh
