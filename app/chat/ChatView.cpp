/*
 * Builds the chat screen and keeps it in step with a ChatController and an AppModel, which hold
 * the state shown. Clicks and typing call one of these two, and their change signals run the
 * refresh methods, which read the state afresh and write it into the widgets. The refreshes chain:
 * the search switch leads to the model line, and the model line and the messages both lead to the
 * composer. Conversations reach the list through a list model, a filter proxy and a delegate,
 * while syncingSelection_ keeps programmatic selection changes from counting as the user's. The
 * builders must finish before a refresh runs, because the refreshes use the widget pointers
 * without null checks.
 */
#include "app/chat/ChatView.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/chat/ChatController.h"
#include "app/chat/ComposerTextView.h"
#include "app/chat/TranscriptView.h"
#include "app/shell/AppModel.h"
#include "app/shell/Icons.h"
#include "app/shell/ModelDisplayName.h"
#include "app/shell/PrintModule.h"
#include "app/shell/SmallViews.h"

namespace lh {

// String literals live for the whole program, so the button handlers in makeEmptyState can capture
// the bare pointers.
const std::array<const char*, 3> ChatView::suggestedQuestions = {
    "How much water should I store per person?", "How do I treat hypothermia?",
    "What goes in a 72-hour kit?"};

// The controller's conversations as a list: the title, the id and the last activity.
class ConversationListModel : public QAbstractListModel {
 public:
  static constexpr int idRole = Qt::UserRole;
  static constexpr int updatedRole = Qt::UserRole + 1;

  // Keeps only a reference and copies no rows, so the controller must outlive the model and a
  // change in its list has to be followed by reload().
  explicit ConversationListModel(ChatController& chat, QObject* parent)
      : QAbstractListModel(parent), chat_(chat) {}

  // A list has no children: a valid parent gives 0, and only the invisible root reports the
  // conversations.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(chat_.conversations().size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    // Rows are read live from the controller, so an index made before the list shrank can point
    // past its end. With 3 conversations left, row 3 gives an empty value instead of reading out
    // of bounds.
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const Conversation& c = chat_.conversations()[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::ToolTipRole:
        return toQString(c.title);
      case idRole:
        return toQString(c.id);
      case updatedRole: {
        // Fractions of a second are dropped, so 90.7 s becomes 90. The count is then read as
        // seconds since the Unix epoch and shown in local time, with month names from the default
        // locale.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(c.updatedAt.time_since_epoch());
        return QLocale().toString(QDateTime::fromSecsSinceEpoch(seconds.count()),
                                  QStringLiteral("d MMM yyyy, HH:mm"));
      }
      default:
        return {};
    }
  }
  // There is no data to fetch; the reset only tells the proxy and the view to read everything
  // again. It also drops the view's current row and selection, which refreshConversations puts
  // back.
  void reload() {
    beginResetModel();
    endResetModel();
  }

 private:
  ChatController& chat_;
};

namespace {

// A row: the title on one line, the last activity below it in the caption style.
class ConversationDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Must agree with paint(): two text lines, the 2 pixel gap between them and 6 pixels of padding
  // above and below. With line heights of 17 and 14 a row is 17 + 14 + 2 + 12 = 45 pixels high.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const QFontMetrics title(option.font);
    const QFontMetrics caption(textFont(TextStyle::caption));
    return {option.rect.width(), title.height() + caption.height() + 2 + 12};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // With its text removed, the style draws just the row's background and selection, and the two
    // lines are painted over that by hand. Otherwise the title would appear twice.
    base.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    // The 6 pixels at top and bottom are the 12 that sizeHint adds.
    const QRect area = option.rect.adjusted(10, 6, -10, -6);
    // The view uses the same painter for the other rows, so the font and pen set below are undone
    // by restore().
    painter->save();
    painter->setFont(option.font);
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QFontMetrics title(option.font);
    // drawText with a point takes the baseline, not the top of the text, hence the added ascent.
    // With the area's top at 6, a title ascent of 13 and height of 17, and a caption ascent of 11,
    // the baselines are 6 + 13 = 19 and 6 + 17 + 2 + 11 = 36.
    painter->drawText(area.left(), area.top() + title.ascent(),
                      title.elidedText(index.data().toString(), Qt::ElideRight, area.width()));
    const QFont captionFont = textFont(TextStyle::caption);
    painter->setFont(captionFont);
    painter->setPen(selected ? palette.color(QPalette::HighlightedText) : secondaryColor(palette));
    painter->drawText(area.left(),
                      area.top() + title.height() + 2 + QFontMetrics(captionFont).ascent(),
                      index.data(ConversationListModel::updatedRole).toString());
    painter->restore();
  }
};

// The colour is worked out once, from the palette the label has when it is created.
QLabel* secondaryLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(textFont(style));
  setTextColor(label, secondaryColor(label->palette()));
  return label;
}

QProgressBar* smallSpinner(QWidget* parent) {
  auto* spinner = new QProgressBar(parent);
  // An equal minimum and maximum of 0 turns the bar into a busy indicator that shows no
  // percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(28, 8);
  return spinner;
}

}  // namespace

// Builds the widgets, connects the signals, then fills the widgets in.
ChatView::ChatView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), chat_(model.chat()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // C++ does not fix which of the two builder calls runs first, so neither may use a widget that
  // the other creates.
  layout->addWidget(new ListDetail(makeSidebar(), makeDetail(), this));

  // Connected after the widgets exist, because each of these slots uses them.
  connect(&chat_, &ChatController::conversationsChanged, this, &ChatView::refreshConversations);
  connect(&chat_, &ChatController::messagesChanged, this, &ChatView::refreshMessages);
  connect(&chat_, &ChatController::inputChanged, this, &ChatView::refreshComposer);
  connect(&chat_, &ChatController::generatingChanged, this, &ChatView::refreshComposer);
  connect(&chat_, &ChatController::modelChanged, this, &ChatView::refreshModel);
  connect(&chat_, &ChatController::statusLineChanged, this, &ChatView::refreshStatus);
  connect(&chat_, &ChatController::searchLibraryChanged, this, &ChatView::refreshSearchSwitch);
  connect(&model_, &AppModel::llamaStateChanged, this, &ChatView::refreshModel);
  connect(&model_, &AppModel::memoryLevelChanged, this, &ChatView::refreshComposer);
  // The signals report only later changes, so the present state is read once here. The composer
  // needs no call of its own: refreshMessages and refreshModel both end by refreshing it.
  refreshConversations();
  refreshMessages();
  refreshModel();
  refreshStatus();
  refreshSearchSwitch();
}

ChatView::~ChatView() = default;

// --- Sidebar -------------------------------------------------------------------------------------

QWidget* ChatView::makeSidebar() {
  auto* sidebar = new QWidget(this);
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(8, 8, 0, 8);
  layout->setSpacing(6);
  filter_ = new QLineEdit(sidebar);
  filter_->setObjectName(QStringLiteral("chatConversationFilter"));
  filter_->setPlaceholderText(tr("Filter conversations"));
  filter_->setClearButtonEnabled(true);
  layout->addWidget(filter_);

  conversations_ = new ConversationListModel(chat_, this);
  filtered_ = new QSortFilterProxyModel(this);
  filtered_->setSourceModel(conversations_);
  filtered_->setFilterCaseSensitivity(Qt::CaseInsensitive);
  connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    // Rows hidden by the filter move the list's current row: that chooses nothing.
    syncingSelection_ = true;
    // The text is matched literally, so characters such as ( or * have no special meaning. The
    // proxy keeps its default column and role, which means that titles are searched and ids are
    // not.
    filtered_->setFilterFixedString(text);
    // Selects the open conversation again if the filter still lets it through, and clears the flag
    // set above.
    refreshConversations();
  });

  auto* stack = new QGridLayout;
  list_ = new QListView(sidebar);
  list_->setObjectName(QStringLiteral("chatConversationList"));
  list_->setModel(filtered_);
  // The view does not take ownership of its delegate; the parent given here is what deletes it.
  list_->setItemDelegate(new ConversationDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Lets the view measure one row and use its size for the rest, which holds because sizeHint
  // depends on fonts and not on the text.
  list_->setUniformItemSizes(true);
  // setModel gives the view a new selection model, so this connection has to come after it.
  // Another setModel call later would leave this handler attached to the old one.
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) {
            if (syncingSelection_ || !index.isValid()) return;
            // Selecting reloads the list: not while the list is still changing its current row.
            const QString id = index.data(ConversationListModel::idRole).toString();
            // The id is copied because the index may be stale by the time the queued call runs.
            // With this view as the context object, a call still waiting when the view is
            // destroyed is dropped.
            QMetaObject::invokeMethod(
                this, [this, id] { listActivated(id.toStdString()); }, Qt::QueuedConnection);
          });
  connect(list_, &QListView::customContextMenuRequested, this, &ChatView::showListMenu);
  noConversations_ = secondaryLabel(tr("No conversations yet"), TextStyle::body, sidebar);
  noConversations_->setObjectName(QStringLiteral("chatNoConversations"));
  noConversations_->setAlignment(Qt::AlignCenter);
  // The label lies over the list in the same grid cell, so mouse events have to pass through it to
  // reach the list.
  noConversations_->setAttribute(Qt::WA_TransparentForMouseEvents);
  stack->addWidget(list_, 0, 0);
  stack->addWidget(noConversations_, 0, 0, Qt::AlignCenter);
  layout->addLayout(stack, 1);
  return sidebar;
}

// Looks the conversation up again by id, since this runs from the event queue: one deleted in the
// meantime is not found and nothing happens. The conversation already open is not selected again.
// The loop ends at once after select, which may change the list being walked.
void ChatView::listActivated(const std::string& id) {
  for (const Conversation& conversation : chat_.conversations()) {
    if (conversation.id == id) {
      if (!chat_.current() || chat_.current()->id != id) chat_.select(conversation);
      return;
    }
  }
}

void ChatView::showListMenu(const QPoint& at) {
  // For a scroll area the requested position is in viewport coordinates, which suits indexAt and
  // is why the menu is mapped through the viewport below.
  const QModelIndex index = list_->indexAt(at);
  if (!index.isValid()) return;
  // Row numbers here are the proxy's. With a filter on, row 0 of the view may be row 4 of the
  // controller's list, so the id is the link between them.
  const std::string id = index.data(ConversationListModel::idRole).toString().toStdString();
  const auto found = std::find_if(chat_.conversations().begin(), chat_.conversations().end(),
                                  [&](const Conversation& c) { return c.id == id; });
  if (found == chat_.conversations().end()) return;
  // A copy, because the menu and the dialogs it opens run their own event loops, during which the
  // controller's list can change and leave a reference dangling.
  const Conversation conversation = *found;
  QMenu menu(this);
  menu.addAction(tr("Rename…"), this, [this, conversation] { startRename(conversation); });
  menu.addAction(tr("Delete…"), this, [this, conversation] { confirmDelete(conversation); });
  menu.exec(list_->viewport()->mapToGlobal(at));
}

// `conversation` is used again after the dialog closes, so it must stay valid while the dialog's
// event loop runs. showListMenu meets this with the copy its actions capture.
void ChatView::startRename(const Conversation& conversation) {
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("chatRenameDialog"));
  dialog.setWindowTitle(tr("Rename conversation"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* title = new QLineEdit(toQString(conversation.title), &dialog);
  title->setPlaceholderText(tr("Title"));
  title->setMinimumWidth(320);
  layout->addWidget(title);
  auto* buttons = new QDialogButtonBox(&dialog);
  buttons->addButton(tr("Rename"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  // The button box only emits signals; these two connections are what end exec() and give its
  // result.
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  if (dialog.exec() == QDialog::Accepted) {
    chat_.rename(conversation, title->text().toStdString());
  }
}

// Deletes only when confirmAlert returns true. As with renaming, `conversation` has to outlive the
// question.
void ChatView::confirmDelete(const Conversation& conversation) {
  if (confirmAlert(this, tr("Delete “%1”?").arg(toQString(conversation.title)),
                   tr("The conversation and its cited sources are removed. This cannot be "
                      "undone."),
                   tr("Delete"))) {
    chat_.deleteConversation(conversation);
  }
}

void ChatView::focusSearch() {
  filter_->setFocus();
  // With the old filter text selected, typing replaces it.
  filter_->selectAll();
}

// Reloads the rows and makes the controller's open conversation the current row again. The flag is
// up throughout, so the currentChanged signals caused here do not reach listActivated.
void ChatView::refreshConversations() {
  syncingSelection_ = true;
  conversations_->reload();
  // Looks at the unfiltered list: with 5 conversations and a filter that matches none, the list is
  // blank but this label stays hidden.
  noConversations_->setVisible(chat_.conversations().empty());
  list_->clearSelection();
  if (const auto& current = chat_.current()) {
    // Searches the filtered rows. If the filter hides the open conversation, no row is selected,
    // though the conversation stays open on the right.
    for (int row = 0; row < filtered_->rowCount(); ++row) {
      const QModelIndex index = filtered_->index(row, 0);
      if (index.data(ConversationListModel::idRole).toString().toStdString() == current->id) {
        list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        break;
      }
    }
  }
  // A return added above this line must clear the flag too, or clicks in the list would be ignored
  // from then on.
  syncingSelection_ = false;
}

// --- Detail --------------------------------------------------------------------------------------

QWidget* ChatView::makeDetail() {
  auto* detail = new QWidget(this);
  auto* layout = new QVBoxLayout(detail);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 10, 12, 10);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* title = new QLabel(tr("Chat"), detail);
  title->setFont(textFont(TextStyle::headline));
  subtitle_ = secondaryLabel({}, TextStyle::caption, detail);
  subtitle_->setObjectName(QStringLiteral("chatSubtitle"));
  titles->addWidget(title);
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);
  librarySwitch_ = new QToolButton(detail);
  librarySwitch_->setObjectName(QStringLiteral("chatLibrarySwitch"));
  librarySwitch_->setText(tr("Answer from library"));
  librarySwitch_->setIcon(icon("books.vertical"));
  librarySwitch_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  librarySwitch_->setCheckable(true);
  // This also fires for changes made in code, which is why refreshSearchSwitch blocks the button's
  // signals.
  connect(librarySwitch_, &QToolButton::toggled, this,
          [this](bool on) { chat_.setSearchLibrary(on); });
  auto* newConversation = new QToolButton(detail);
  newConversation->setObjectName(QStringLiteral("chatNewConversation"));
  newConversation->setIcon(icon("square.and.pencil"));
  newConversation->setText(tr("New Conversation"));
  newConversation->setToolTip(tr("New conversation (Ctrl+N)"));
  connect(newConversation, &QToolButton::clicked, this, [this] {
    chat_.newConversation();
    composer_->setFocus();
  });
  header->addWidget(librarySwitch_);
  header->addWidget(newConversation);
  layout->addLayout(header);
  auto* topLine = new QFrame(detail);
  topLine->setFrameShape(QFrame::HLine);
  topLine->setFrameShadow(QFrame::Sunken);
  layout->addWidget(topLine);

  conversationArea_ = new QStackedWidget(detail);
  // Becomes page 0, and the transcript added below becomes page 1. refreshMessages selects them by
  // these numbers, so the order matters.
  conversationArea_->addWidget(makeEmptyState());
  transcript_ = new TranscriptView(conversationArea_);
  transcript_->setObjectName(QStringLiteral("chatTranscript"));
  transcript_->setOnOpen([this](const SourceRef& source, const std::optional<std::string>& text) {
    model_.open(source, text);
  });
  // Hands over the books already known; the connection below covers later changes.
  transcript_->setBooks(model_.books());
  connect(&model_, &AppModel::booksChanged, transcript_,
          [this] { transcript_->setBooks(model_.books()); });
  auto* copy = new QAction(tr("Copy Conversation"), this);
  copy->setObjectName(QStringLiteral("actionCopyConversation"));
  connect(copy, &QAction::triggered, this, &ChatView::copyConversation);
  auto* print = new QAction(tr("Print / Save as PDF…"), this);
  print->setObjectName(QStringLiteral("actionPrintSaveAsPDF"));
  connect(print, &QAction::triggered, this, &ChatView::printConversation);
  transcript_->setMenuActions({copy, print});
  conversationArea_->addWidget(transcript_);
  layout->addWidget(conversationArea_, 1);

  statusRow_ = new QWidget(detail);
  statusRow_->setObjectName(QStringLiteral("chatStatus"));
  auto* status = new QHBoxLayout(statusRow_);
  status->setContentsMargins(14, 6, 14, 6);
  status->addWidget(smallSpinner(statusRow_));
  statusText_ = secondaryLabel({}, TextStyle::caption, statusRow_);
  status->addWidget(statusText_, 1);
  layout->addWidget(statusRow_);

  auto* divider = new QFrame(detail);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);
  layout->addWidget(makeComposer());
  return detail;
}

QWidget* ChatView::makeEmptyState() {
  auto* page = new QWidget(this);
  page->setObjectName(QStringLiteral("chatEmptyState"));
  auto* outer = new QVBoxLayout(page);
  outer->addStretch(1);
  auto* column = new QVBoxLayout;
  column->setSpacing(14);
  column->setAlignment(Qt::AlignHCenter);
  auto* symbol = new QLabel(page);
  symbol->setPixmap(
      icon("bubble.left.and.text.bubble.right", secondaryColor(page->palette())).pixmap(40, 40));
  symbol->setAlignment(Qt::AlignCenter);
  column->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* title = new QLabel(tr("Ask your library"), page);
  QFont titleFont = textFont(TextStyle::title3);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* message = secondaryLabel(
      tr("Questions are answered from the reference books, manuals, saved pages and video "
         "transcripts on this computer. Every factual claim is cited; click a source to open the "
         "page."),
      TextStyle::body, page);
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignCenter);
  fitWrappedLabel(message, 440);
  column->addWidget(message, 0, Qt::AlignHCenter);

  // This row and the load button below share a place in the column. refreshModel shows the row
  // while the model is starting and the button only when it is not, so they never appear together.
  modelLoading_ = new QWidget(page);
  auto* loading = new QHBoxLayout(modelLoading_);
  loading->setContentsMargins(0, 0, 0, 0);
  loading->addWidget(smallSpinner(modelLoading_));
  loading->addWidget(secondaryLabel(tr("Loading the AI model — about a minute the first time."),
                                    TextStyle::callout, modelLoading_));
  column->addWidget(modelLoading_, 0, Qt::AlignHCenter);
  loadModel_ = new QPushButton(tr("Load the AI model"), page);
  loadModel_->setObjectName(QStringLiteral("chatLoadModel"));
  connect(loadModel_, &QPushButton::clicked, this, [this] { model_.askForModel(); });
  column->addWidget(loadModel_, 0, Qt::AlignHCenter);

  // One above the other: side by side they would not fit beside the conversation list.
  auto* questions = new QVBoxLayout;
  questions->setSpacing(8);
  for (const char* question : suggestedQuestions) {
    auto* button = new QPushButton(tr(question), page);
    button->setFont(textFont(TextStyle::callout));
    connect(button, &QPushButton::clicked, this, [this, question] {
      // send() takes no text, so the question has to be the controller's input first. There is no
      // canSend() check here; refreshComposer disables these buttons during generation and when
      // the controller has no client.
      chat_.setInput(question);
      chat_.send();
    });
    // Kept so that refreshComposer can enable and disable the buttons.
    suggestions_.push_back(button);
    questions->addWidget(button, 0, Qt::AlignHCenter);
  }
  column->addLayout(questions);
  outer->addLayout(column);
  outer->addStretch(1);
  return page;
}

QWidget* ChatView::makeComposer() {
  auto* block = new QWidget(this);
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(6);

  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  composer_ = new ComposerTextView(block);
  composer_->setObjectName(QStringLiteral("chatComposer"));
  // The text goes both ways: typing stores it in the controller, and refreshComposer writes the
  // controller's input back into the editor. That is how text set elsewhere, such as a suggested
  // question, gets here.
  connect(composer_, &QPlainTextEdit::textChanged, this,
          [this] { chat_.setInput(composer_->toPlainText().toStdString()); });
  connect(composer_, &ComposerTextView::sendRequested, this, &ChatView::sendFromComposer);
  row->addWidget(composer_, 1, Qt::AlignBottom);

  stop_ = new QPushButton(icon("stop.fill"), tr("Stop"), block);
  stop_->setObjectName(QStringLiteral("chatStop"));
  // A button's shortcut works only while the button is visible and enabled, so Ctrl+. acts during
  // generation and Ctrl+Return only when Send is available.
  stop_->setShortcut(QKeySequence(QStringLiteral("Ctrl+.")));
  connect(stop_, &QPushButton::clicked, this, [this] { chat_.stop(); });
  send_ = new QPushButton(icon("paperplane.fill"), tr("Send"), block);
  send_->setObjectName(QStringLiteral("chatSend"));
  send_->setDefault(true);
  send_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
  connect(send_, &QPushButton::clicked, this, &ChatView::sendFromComposer);
  regenerate_ = new QToolButton(block);
  regenerate_->setObjectName(QStringLiteral("chatRegenerate"));
  regenerate_->setIcon(icon("arrow.clockwise"));
  regenerate_->setToolTip(tr("Regenerate the last answer"));
  regenerate_->setAccessibleName(tr("Regenerate"));
  connect(regenerate_, &QToolButton::clicked, this, [this] { chat_.regenerate(); });
  row->addWidget(stop_, 0, Qt::AlignBottom);
  row->addWidget(send_, 0, Qt::AlignBottom);
  row->addWidget(regenerate_, 0, Qt::AlignBottom);
  layout->addLayout(row);

  auto* notes = new QHBoxLayout;
  notes->setSpacing(6);
  shield_ = new QLabel(block);
  notes->addWidget(shield_);
  note_ = secondaryLabel({}, TextStyle::caption, block);
  note_->setObjectName(QStringLiteral("chatNote"));
  note_->setWordWrap(true);
  notes->addWidget(note_, 1);
  memory_ = new QLabel(block);
  memory_->setFont(textFont(TextStyle::caption));
  setTextColor(memory_, warningColor());
  notes->addWidget(memory_);
  layout->addLayout(notes);
  return block;
}

void ChatView::sendFromComposer() {
  // The composer's own send request does not pass through the Send button, so the button's
  // disabled state cannot hold it back and the check is repeated here.
  if (chat_.canSend()) chat_.send();
}

// --- Refreshing ----------------------------------------------------------------------------------

void ChatView::refreshMessages() {
  const bool empty = chat_.messages().empty();
  conversationArea_->setCurrentIndex(empty ? 0 : 1);
  // Updated even when the empty page is showing, so the transcript does not keep the messages of
  // the previous conversation.
  transcript_->setMessages(chat_.messages());
  // Whether Regenerate is enabled depends on the last message.
  refreshComposer();
}

// Sets everything that depends on the input, the generation, the client, the last message or the
// memory level. Stop takes the place of Send and Regenerate while an answer is being generated.
void ChatView::refreshComposer() {
  composer_->setText(toQString(chat_.input()));
  const bool generating = chat_.isGenerating();
  stop_->setVisible(generating);
  send_->setVisible(!generating);
  regenerate_->setVisible(!generating);
  send_->setEnabled(chat_.canSend());
  const auto& messages = chat_.messages();
  // The emptiness test must come first, since back() on an empty list is undefined. A conversation
  // that ends with an assistant message can be regenerated; one that ends with the user's cannot.
  regenerate_->setEnabled(!messages.empty() &&
                          messages.back().role == ChatMessage::Role::assistant);
  for (QPushButton* button : suggestions_) button->setEnabled(!generating && chat_.client());
  const MemoryLevel level = model_.memoryLevel();
  memory_->setVisible(level != MemoryLevel::normal);
  // Any level other than critical gets the warning text, including normal, for which the label has
  // just been hidden.
  memory_->setText(tr("Memory ") + (level == MemoryLevel::critical ? QStringLiteral("critical")
                                                                   : QStringLiteral("warning")));
}

// A known model name decides the subtitle even while the process is starting. Without one, the
// subtitle says whether a model is loading or none is loaded.
void ChatView::refreshModel() {
  const bool starting = model_.llamaState().kind() == ManagedProcess::State::Kind::starting;
  if (const auto& name = chat_.modelName()) {
    subtitle_->setText(toQString(modelDisplayName(*name)) +
                       (chat_.searchLibrary() ? tr(" · grounded in your library")
                                              : tr(" · model only, unverified")));
  } else {
    subtitle_->setText(starting ? tr("Loading the AI model…") : tr("No model loaded"));
  }
  modelLoading_->setVisible(starting);
  loadModel_->setVisible(!starting && !chat_.modelName());
  // Sending and the suggested questions are checked again here, so they follow a change of model
  // or of its process.
  refreshComposer();
}

void ChatView::refreshStatus() {
  // Hides the whole row, spinner included, when there is no status line. The text is then set to
  // empty so that no old status remains in the label.
  statusRow_->setVisible(chat_.statusLine().has_value());
  statusText_->setText(toQString(chat_.statusLine().value_or("")));
}

void ChatView::refreshSearchSwitch() {
  const bool on = chat_.searchLibrary();
  // setChecked would otherwise emit toggled, and its handler would call setSearchLibrary on the
  // controller from inside this refresh. The block lasts until the method returns.
  const QSignalBlocker blocker(librarySwitch_);
  librarySwitch_->setChecked(on);
  librarySwitch_->setToolTip(
      on ? tr("On: answers are grounded in your library and cited. Click to answer from the "
              "model alone.")
         : tr("Off: the model answers from its own knowledge, unverified. Click to ground "
              "answers in your library."));
  composer_->setPlaceholder(
      on ? tr("Ask your library… (Return to send, Shift-Return for a new line)")
         : tr("Ask the model… answers are not checked against your library"));
  shield_->setPixmap(on ? icon("checkmark.shield", secondaryColor(palette())).pixmap(14, 14)
                        : icon("exclamationmark.shield", warningColor()).pixmap(14, 14));
  note_->setText(on ? tr("For medical, electrical and structural topics read the cited source "
                         "itself, not just the summary.")
                    : tr("Library search is off: answers are the model's general knowledge and "
                         "unverified. Turn it on for safety-critical questions."));
  // The subtitle also states whether answers are grounded in the library, so it has to follow the
  // switch.
  refreshModel();
}

// --- Commands ------------------------------------------------------------------------------------

void ChatView::copyConversation() {
  // Copying and printing both go through conversationText, so the clipboard and the printed page
  // carry the same text.
  QApplication::clipboard()->setText(toQString(conversationText(chat_.messages())));
}

void ChatView::printConversation() {
  const auto& current = chat_.current();
  // The title falls back to a general word when no conversation is open.
  printWithDialog(toQString(conversationText(chat_.messages())),
                  current ? toQString(current->title) : tr("Conversation"), this);
}

// Runs each time the view is shown, not just the first. The model is requested here and not in the
// constructor, so creating the view does not ask for it.
void ChatView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.requestModel();
  composer_->setFocus();
}

}  // namespace lh
