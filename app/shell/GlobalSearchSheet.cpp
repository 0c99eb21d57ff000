/*
 * Draws the search sheet and turns typing into searches and a chosen row into an opened source.
 * The query, the results and the searching flag live in the app model's GlobalSearchState, and the
 * list model reads the results there without a copy. An edit goes through queryEdited into the
 * state, whose signals come back to reload the list and to run refresh, which shows either the
 * list or the hint. presentGlobalSearch builds a new sheet each time the state becomes presented,
 * and the sheet's finished signal clears that flag again.
 */
#include "app/shell/GlobalSearchSheet.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/chat/ChatController.h"
#include "app/shell/AppModel.h"
#include "app/shell/GlobalSearchState.h"
#include "app/shell/Icons.h"
#include "app/shell/SmallViews.h"
#include "core/storage/DurationFormat.h"
#include "core/text/Unicode.h"

namespace lh {

// The results as a list for the view.
class GlobalSearchResults : public QAbstractListModel {
 public:
  static constexpr int kindRole = Qt::UserRole;
  static constexpr int textRole = Qt::UserRole + 1;
  static constexpr int iconRole = Qt::UserRole + 2;

  GlobalSearchResults(AppModel& model, QObject* parent)
      : QAbstractListModel(parent), model_(model) {}

  int rowCount(const QModelIndex& parent) const override {
    // A valid parent is a row, and rows have no children: this keeps the model a flat list.
    return parent.isValid() ? 0 : static_cast<int>(results().size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    // An index kept from before a reload may lie past the end of the present results; it gets an
    // empty value instead of a read outside the vector.
    if (!index.isValid() || index.row() >= rowCount({})) return {};
    const RetrievedPassage& passage = results()[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
        return toQString(passage.source.title());
      case kindRole:
        return GlobalSearchSheet::kindLabel(passage.source, model_.books());
      case textRole:
        // Line breaks inside a passage become blanks, so the two lines of a row are filled by
        // wrapping alone.
        return toQString(passage.text).replace(QLatin1Char('\n'), QLatin1Char(' '));
      case iconRole:
        return QString::fromLatin1(GlobalSearchSheet::iconName(passage.source));
      default:
        return {};
    }
  }
  // The state has already replaced its results when this runs, so single row changes can no longer
  // be announced. The reset makes the view drop its indexes and ask for everything again.
  void reload() {
    beginResetModel();
    endResetModel();
  }

 private:
  const std::vector<RetrievedPassage>& results() const { return model_.globalSearch().results(); }
  AppModel& model_;
};

namespace {

constexpr int rowPadding = 8;

// A row: the kind's symbol, the title with the kind beside it, and two lines of the passage.
class ResultDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The height depends on the fonts alone, never on the row, which the list's uniform item sizes
  // rely on. With a headline height of 18 and a callout spacing of 16 it is 18 + 2 + 32 + 16 = 68.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const QFontMetrics headline(textFont(TextStyle::headline));
    const QFontMetrics callout(textFont(TextStyle::callout));
    return {option.rect.width(),
            headline.height() + 2 + 2 * callout.lineSpacing() + 2 * rowPadding};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // initStyleOption has filled in the title from the display role. It is cleared so that the
    // style draws only the row's background and selection, and the title is not painted twice.
    base.text.clear();
    base.icon = {};
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);
    const QPalette& palette = option.palette;
    const QRect area = option.rect.adjusted(12, rowPadding, -12, -rowPadding);
    painter->save();
    const QIcon symbol = icon(index.data(GlobalSearchResults::iconRole).toString().toStdString(),
                              palette.color(QPalette::Highlight));
    symbol.paint(painter, QRect(area.left(), area.top() + 1, 16, 16));
    const int left = area.left() + 18 + 10;
    const int width = area.right() - left;

    const QFont headlineFont = textFont(TextStyle::headline);
    const QFontMetrics headline(headlineFont);
    const QFont captionFont = textFont(TextStyle::caption);
    const QFontMetrics caption(captionFont);
    const QString kind = index.data(GlobalSearchResults::kindRole).toString();
    // The kind gets at most half the row, so a long book title cannot push the result's own title
    // out. At a width of 600 and a kind of 120, kindWidth is 124 and the title is elided to 600 -
    // 124 - 8 = 468.
    const int kindWidth = std::min(caption.horizontalAdvance(kind) + 4, width / 2);
    const QString title =
        headline.elidedText(index.data().toString(), Qt::ElideRight, width - kindWidth - 8);
    painter->setFont(headlineFont);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(left, area.top() + headline.ascent(), title);
    painter->setFont(captionFont);
    painter->setPen(secondaryColor(palette));
    // The kind starts right after the title as drawn, not at the row's right edge, and shares the
    // headline's baseline although its font differs.
    painter->drawText(left + headline.horizontalAdvance(title) + 8, area.top() + headline.ascent(),
                      caption.elidedText(kind, Qt::ElideRight, kindWidth));

    const QFont calloutFont = textFont(TextStyle::callout);
    QTextLayout text(index.data(GlobalSearchResults::textRole).toString(), calloutFont);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text.setTextOption(wrap);
    text.beginLayout();
    const QFontMetrics callout(calloutFont);
    qreal y = area.top() + headline.height() + 2;
    // Only two lines are ever created; whatever text they don't take stays without a line, which
    // the drawing loop below uses to tell that the passage goes on.
    for (int line = 0; line < 2; ++line) {
      QTextLine next = text.createLine();
      if (!next.isValid()) break;
      next.setLineWidth(width);
      next.setPosition(QPointF(0, y));
      y += callout.lineSpacing();
    }
    text.endLayout();
    painter->setPen(secondaryColor(palette));
    for (int line = 0; line < text.lineCount(); ++line) {
      const QTextLine shown = text.lineAt(line);
      QString piece = text.text().mid(shown.textStart(), shown.textLength());
      // The second line is cut when it ends before the text does: a line starting at 80 with 75
      // characters ends at 155, short of a text of 400. The added "…" may make the piece too wide,
      // and elidedText then shortens it to fit.
      const bool last = line == 1 && shown.textStart() + shown.textLength() < text.text().size();
      if (last) piece = callout.elidedText(piece + QStringLiteral("…"), Qt::ElideRight, width);
      painter->setFont(calloutFont);
      painter->drawText(QPointF(left, shown.y() + callout.ascent()), piece);
    }
    painter->restore();
  }
};

}  // namespace

GlobalSearchSheet::GlobalSearchSheet(AppModel& model, QWidget* parent)
    : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("globalSearchSheet"));
  setWindowTitle(tr("Search Everything"));
  setFixedWidth(width);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(14, 14, 14, 14);
  header->setSpacing(10);
  auto* glass = new QLabel(this);
  glass->setPixmap(icon("magnifyingglass", secondaryColor(palette())).pixmap(18, 18));
  header->addWidget(glass);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("globalSearchField"));
  field_->setPlaceholderText(tr("Search everything in your library"));
  field_->setFont(textFont(TextStyle::title3));
  field_->setFrame(false);
  field_->setText(toQString(model_.globalSearch().query()));
  header->addWidget(field_, 1);
  spinner_ = new QProgressBar(this);
  // A range from 0 to 0 turns the bar into a busy indicator without a measure of progress.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setFixedSize(28, 8);
  header->addWidget(spinner_);
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("globalSearchClose"));
  close->setIcon(icon("xmark.circle.fill", secondaryColor(palette())));
  close->setAutoRaise(true);
  close->setAccessibleName(tr("Close search"));
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  header->addWidget(close);
  layout->addLayout(header);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  layout->addWidget(divider);

  // The view doesn't take ownership of its model, so the sheet is made the parent.
  results_ = new GlobalSearchResults(model_, this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("globalSearchResults"));
  list_->setModel(results_);
  list_->setItemDelegate(new ResultDelegate(list_));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMinimumHeight(320);
  list_->setUniformItemSizes(true);
  // Rows elide their lines to the width; nothing lies beside them to scroll to.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(list_, &QListView::clicked, this,
          [this](const QModelIndex& index) { openResult(index.row()); });
  layout->addWidget(list_);

  hintBox_ = new QWidget(this);
  hintBox_->setMinimumHeight(160);
  auto* hintLayout = new QVBoxLayout(hintBox_);
  hintLayout->setSpacing(6);
  hintLayout->addStretch(1);
  hint_ = new QLabel(hintBox_);
  hint_->setObjectName(QStringLiteral("globalSearchHint"));
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setWordWrap(true);
  setTextColor(hint_, secondaryColor(palette()));
  hintLayout->addWidget(hint_);
  auto* keys = new QLabel(tr("Enter opens the first result · Esc closes"), hintBox_);
  keys->setAlignment(Qt::AlignCenter);
  keys->setFont(textFont(TextStyle::caption));
  setTextColor(keys, tertiaryColor(palette()));
  hintLayout->addWidget(keys);
  hintLayout->addStretch(1);
  layout->addWidget(hintBox_);

  GlobalSearchState& state = model_.globalSearch();
  // textEdited reports the user's typing only, not setText, so putting the stored query back into
  // the field above starts no search and leaves the stored results alone.
  connect(field_, &QLineEdit::textEdited, this, &GlobalSearchSheet::queryEdited);
  connect(field_, &QLineEdit::returnPressed, this, &GlobalSearchSheet::openFirstResult);
  // The model is reset before refresh can show the list, so the view doesn't appear with rows of
  // the former results.
  connect(&state, &GlobalSearchState::resultsChanged, this, [this] {
    results_->reload();
    refresh();
  });
  connect(&state, &GlobalSearchState::searchingChanged, this, &GlobalSearchSheet::refresh);
  // finished follows accept and reject alike, so each way of closing passes here. If the flag
  // stayed set, the next setPresented(true) would be no change, emit nothing and open no sheet.
  connect(this, &QDialog::finished, this, [this] { model_.globalSearch().setPresented(false); });
  refresh();
  field_->setFocus();
}

void GlobalSearchSheet::queryEdited(const QString& text) {
  GlobalSearchState& state = model_.globalSearch();
  // The text must be stored before the call to search, which reads it from the state rather than
  // from an argument.
  state.setQuery(text.toStdString());
  // The coordinator is taken now; the search itself runs on a worker with its own copy.
  state.search(
      [coordinator = model_.chat().coordinator()](const std::string& query, std::stop_token stop) {
        // Without a coordinator the search succeeds with nothing found, and the sheet answers with
        // its usual hint.
        if (!coordinator) return std::vector<RetrievedPassage>{};
        return coordinator->retrieve(query, stop);
      });
  refresh();
}

QString GlobalSearchSheet::hint() const {
  const GlobalSearchState& state = model_.globalSearch();
  // A query of one character, such as "a", still shows the invitation to type; with "ab" the text
  // follows the searching flag.
  if (Unicode::characterCount(state.query()) > 1) {
    return state.searching() ? tr("Searching…") : tr("No matches.");
  }
  return tr(
      "Type to search reference books, manuals (by page), saved pages and video transcripts "
      "at once.");
}

// Brings all widgets in line with the state and can be called at any time. The former results stay
// listed while a new search waits or runs, with only the spinner to show it, because the state
// replaces them when the search completes. The list and the hint differ in height, hence
// adjustSize at the end.
void GlobalSearchSheet::refresh() {
  const GlobalSearchState& state = model_.globalSearch();
  const bool listed = !state.results().empty();
  list_->setVisible(listed);
  hintBox_->setVisible(!listed);
  hint_->setText(hint());
  spinner_->setVisible(state.searching());
  adjustSize();
}

void GlobalSearchSheet::openFirstResult() {
  if (model_.globalSearch().results().empty()) return;
  openResult(0);
}

// Closes the sheet first and opens the source second, so the target screen doesn't come up beneath
// a modal sheet. A row outside the current results is ignored.
void GlobalSearchSheet::openResult(int row) {
  const auto& results = model_.globalSearch().results();
  if (row < 0 || static_cast<std::size_t>(row) >= results.size()) return;
  // This is a copy because `results` refers into the state: closing the sheet runs other slots,
  // and a reference would dangle if the results were replaced before the source is opened.
  const SourceRef source = results[static_cast<std::size_t>(row)].source;
  accept();
  model_.open(source);
}

const char* GlobalSearchSheet::iconName(const SourceRef& source) {
  // The cases are positions in the variant, so they depend on the order of its alternatives.
  // Reordering them would swap symbols without a build error, unlike kindLabel, which goes by
  // type.
  switch (source.value.index()) {
    case 0:
      return "books.vertical";
    case 1:
      return "doc.text";
    case 2:
      return "play.rectangle";
    default:
      return "doc.richtext";
  }
}

QString GlobalSearchSheet::kindLabel(const SourceRef& source, const std::vector<ZimBook>& books) {
  return std::visit(
      [&](const auto& item) -> QString {
        using Item = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<Item, SourceRef::ZimArticle>) {
          // The article names its book by `name`. If no book in the list has that name, the name
          // itself is shown in place of a display title.
          const auto book = std::find_if(books.begin(), books.end(),
                                         [&](const ZimBook& b) { return b.name == item.book; });
          return tr("Reference · ") +
                 toQString(book == books.end() ? item.book : book->displayTitle());
        } else if constexpr (std::is_same_v<Item, SourceRef::Page>) {
          return tr("Saved page");
        } else if constexpr (std::is_same_v<Item, SourceRef::Video>) {
          QString label = tr("Video");
          if (item.startSeconds) {
            label += QStringLiteral(" · ") + toQString(DurationFormat::string(item.startSeconds));
          }
          return label;
        } else {
          // Each alternative not named above lands here and must have a `page` member, or the
          // build fails.
          return tr("Document · page ") + QString::number(item.page);
        }
      },
      source.value);
}

void presentGlobalSearch(AppModel& model, QWidget* window) {
  // With `window` as the context object the connection ends when the window is destroyed, so the
  // lambda never uses a dead window. `model` is held by reference.
  QObject::connect(&model.globalSearch(), &GlobalSearchState::presentedChanged, window,
                   [&model, window](bool presented) {
                     // Clearing the flag from elsewhere does not close a sheet that is already
                     // open.
                     if (!presented) return;
                     auto* sheet = new GlobalSearchSheet(model, window);
                     // Without this attribute each closed sheet would stay alive as a child of the
                     // window and keep reacting to the state's signals.
                     sheet->setAttribute(Qt::WA_DeleteOnClose);
                     sheet->setWindowModality(Qt::WindowModal);
                     sheet->open();
                   });
}

}  // namespace lh
