/*
 * Draws the chosen scenario as a checklist and turns clicks into changes of the shared
 * ScenariosScreen rather than into direct changes of the card. Choosing a row, ticking, verifying
 * or resetting calls a method there; its signal comes back to the refresh methods, which read the
 * state again and rebuild the card through makeCard, makeLine and makeChips. Because that state
 * outlives the view, a new view starts with the earlier choice, ticks and search results. Row
 * changes made by the code itself run under syncing_, so that they are not taken for the user's
 * choice.
 */
#include "app/scenarios/ScenariosView.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/chat/ChatController.h"
#include "app/scenarios/ScenariosScreen.h"
#include "app/shell/AppModel.h"
#include "app/shell/Background.h"
#include "app/shell/Icons.h"
#include "app/shell/PrintModule.h"
#include "app/shell/SmallViews.h"
#include "core/assistant/RetrievalCoordinator.h"

namespace lh {
namespace {

QLabel* label(const QString& text, TextStyle style, QWidget* parent, bool secondary = false) {
  auto* l = new QLabel(text, parent);
  l->setFont(textFont(style));
  l->setWordWrap(true);
  if (secondary) setTextColor(l, secondaryColor(l->palette()));
  return l;
}

// A section's box: the faint rounded fill behind its title and lines.
class SectionBox : public QFrame {
 public:
  explicit SectionBox(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("scenarioSection"));
    QColor fill = quaternaryFill(palette());
    // Thins the fill to 40 % of its own opacity: an alpha of 0.1 becomes 0.04.
    fill.setAlphaF(fill.alphaF() * 0.4F);
    // The selector matches by object name, so the labels and buttons inside the box keep their own
    // background. HexArgb carries the alpha into the style sheet; the plain colour name would make
    // the fill opaque.
    setStyleSheet(QStringLiteral("#scenarioSection { background: %1; border-radius: 8px; }")
                      .arg(fill.name(QColor::HexArgb)));
  }
};

struct ChipLook {
  const char* icon;
  QString title;
};

// Picks the icon and title by the kind of source the variant holds. Kinds not named here,
// SourceRef::Document among them, take the last branch, so a new kind compiles only if it has a
// title. The icon pointer refers to a string literal and needs no owner.
ChipLook chipLook(const SourceRef& source) {
  return std::visit(
      [](const auto& value) -> ChipLook {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, SourceRef::ZimArticle>) {
          return {"books.vertical", toQString(value.title)};
        } else if constexpr (std::is_same_v<T, SourceRef::Page>) {
          return {"doc.text", toQString(value.title)};
        } else if constexpr (std::is_same_v<T, SourceRef::Video>) {
          return {"play.rectangle", toQString(value.title)};
        } else {
          return {"doc.richtext", toQString(value.title)};
        }
      },
      source.value);
}

}  // namespace

ScenariosView::ScenariosView(AppModel& model, QWidget* parent)
    : ScenariosView(model, loadScenarios(), parent) {}

ScenariosView::ScenariosView(AppModel& model, std::vector<Scenario> scenarios, QWidget* parent)
    : QWidget(parent), model_(model), st_(model.scenariosScreen()), scenarios_(std::move(scenarios)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(16, 10, 12, 10);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  title_ = label({}, TextStyle::headline, this);
  title_->setObjectName(QStringLiteral("scenariosTitle"));
  subtitle_ = label({}, TextStyle::caption, this, true);
  subtitle_->setObjectName(QStringLiteral("scenariosSubtitle"));
  titles->addWidget(title_);
  titles->addWidget(subtitle_);
  header->addLayout(titles, 1);
  print_ = new QToolButton(this);
  print_->setObjectName(QStringLiteral("scenariosPrint"));
  print_->setText(tr("Print"));
  print_->setIcon(icon("printer"));
  print_->setToolTip(tr("Print or save as PDF"));
  print_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(print_, &QToolButton::clicked, this, &ScenariosView::printSelected);
  auto* printShortcut = new QShortcut(QKeySequence::Print, this);
  // Print answers only while the focus is in this view or one of its children, so other screens
  // can use the same key.
  printShortcut->setContext(Qt::WidgetWithChildrenShortcut);
  connect(printShortcut, &QShortcut::activated, this, [this] {
    // The shortcut is separate from the button and would fire while the button is disabled, hence
    // the check.
    if (print_->isEnabled()) printSelected();
  });
  reset_ = new QToolButton(this);
  reset_->setObjectName(QStringLiteral("scenariosReset"));
  reset_->setText(tr("Reset Checklist"));
  reset_->setIcon(icon("arrow.counterclockwise"));
  reset_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(reset_, &QToolButton::clicked, this, [this] {
    if (st_.selected()) st_.reset(st_.selected()->id);
  });
  header->addWidget(print_);
  header->addWidget(reset_);
  layout->addLayout(header);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("scenariosList"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setIconSize(QSize(20, 20));
  list_->setWordWrap(true);
  list_->setTextElideMode(Qt::ElideRight);
  list_->setSpacing(2);

  detail_ = new QStackedWidget(this);
  empty_ = new EmptyState("list.bullet.clipboard", tr("Scenario cards"),
                          tr("First-24-hours checklists. Tick items, verify any line against your "
                             "library, print for the binder."),
                          std::nullopt, detail_);
  empty_->setObjectName(QStringLiteral("scenariosEmpty"));
  auto* scroll = new QScrollArea(detail_);
  scroll->setObjectName(QStringLiteral("scenarioCard"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  cardHolder_ = new QWidget(scroll);
  cardLayout_ = new QVBoxLayout(cardHolder_);
  cardLayout_->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(cardHolder_);
  // The order counts: refreshDetail shows the card by its index, 1, so the empty state has to stay
  // at index 0.
  detail_->addWidget(empty_);
  detail_->addWidget(scroll);
  layout->addWidget(new ListDetail(list_, detail_, this), 1);

  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    // Leaves out moves made by refreshList and the row of -1 that comes when no row is current.
    // The state receives a copy of the card, not a pointer into scenarios_.
    if (syncing_ || row < 0 || row >= static_cast<int>(scenarios_.size())) return;
    st_.setSelected(scenarios_[static_cast<std::size_t>(row)]);
  });
  connect(&st_, &ScenariosScreen::selectedChanged, this, [this] {
    refreshList();
    refreshHeader();
    refreshDetail();
  });
  // These three signals leave the choice alone, so the list needs no refresh. The header is
  // included because ticks change both the progress text and whether Reset is enabled.
  for (auto signal : {&ScenariosScreen::checkedChanged, &ScenariosScreen::sourcesChanged,
                      &ScenariosScreen::verifyingChanged}) {
    connect(&st_, signal, this, [this] {
      refreshHeader();
      refreshDetail();
    });
  }

  for (const auto& scenario : scenarios_) {
    auto* item = new QListWidgetItem(icon(scenario.icon), QString(), list_);
    const QString summary = toQString(scenario.summary);
    // Title and summary share one display text, parted by a line break, so each row needs no
    // widget of its own.
    item->setData(Qt::DisplayRole, toQString(scenario.title) + QStringLiteral("\n") + summary);
    item->setToolTip(summary);
    item->setSizeHint(QSize(0, 52));
  }
  // Nothing has been emitted since the connections were made, so the first drawing is asked for
  // here.
  refreshList();
  refreshHeader();
  refreshDetail();
}

QString ScenariosView::title() const {
  return st_.selected() ? toQString(st_.selected()->title) : tr("Scenarios");
}

QString ScenariosView::subtitle() const {
  return st_.selected() ? toQString(ScenarioRules::progressText(*st_.selected(), st_.checked()))
                        : QString();
}

void ScenariosView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Showing the screen with nothing chosen yet picks the first card; a choice made earlier stays.
  if (!st_.selected() && !scenarios_.empty()) st_.setSelected(scenarios_.front());
}

// Moves the list to the row of the selected card. The selection is a copy, so it is looked up by
// value: a match with the third card gives row 2. Without a match the row stays -1 and nothing is
// highlighted, although the detail side still shows the copy.
void ScenariosView::refreshList() {
  // setCurrentRow emits currentRowChanged before it returns; without the flag the handler would
  // write the row back into the state and start another refresh.
  syncing_ = true;
  int row = -1;
  if (st_.selected()) {
    for (std::size_t i = 0; i < scenarios_.size(); ++i) {
      if (scenarios_[i] == *st_.selected()) {
        row = static_cast<int>(i);
        break;
      }
    }
  }
  list_->setCurrentRow(row);
  if (row < 0) list_->clearSelection();
  syncing_ = false;
}

void ScenariosView::refreshHeader() {
  title_->setText(title());
  subtitle_->setText(subtitle());
  print_->setEnabled(st_.selected().has_value());
  // Reset depends on the ticks of the selected card alone; ticks on other cards do not enable it.
  reset_->setEnabled(st_.selected() &&
                     !ScenarioRules::tickedKeys(*st_.selected(), st_.checked()).empty());
}

// Builds the whole card anew instead of patching single lines, so its widgets need hold no state.
// A tick brings control here from inside the check box's own toggled signal, while that box is
// still on the call stack. With nothing selected, an earlier card stays in its layout, hidden
// behind the empty state.
void ScenariosView::refreshDetail() {
  if (!st_.selected()) {
    detail_->setCurrentWidget(empty_);
    return;
  }
  // The old card has to go first, or the new one would be added below it.
  clearLayout(cardLayout_);
  cardLayout_->addWidget(makeCard(*st_.selected()));
  detail_->setCurrentIndex(1);
}

QWidget* ScenariosView::makeCard(const Scenario& scenario) {
  auto* card = new QWidget(cardHolder_);
  card->setMaximumWidth(760);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);
  column->addWidget(label(toQString(scenario.summary), TextStyle::body, card, true));
  for (const auto& section : scenario.sections) {
    auto* box = new SectionBox(card);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    boxLayout->setSpacing(8);
    boxLayout->addWidget(label(toQString(section.title), TextStyle::headline, box));
    for (std::size_t i = 0; i < section.items.size(); ++i) {
      boxLayout->addWidget(makeLine(scenario, section, i));
    }
    column->addWidget(box);
  }
  auto* note = new QHBoxLayout;
  auto* shield = new QLabel(card);
  shield->setPixmap(icon("exclamationmark.shield").pixmap(14, 14));
  note->addWidget(shield, 0, Qt::AlignTop);
  note->addWidget(label(tr("Starting points written for Larkspurhold. Confirm each step against "
                           "the cited source; instructions from local authorities take "
                           "precedence."),
                        TextStyle::caption, card, true),
                  1);
  column->addLayout(note);
  // Takes up the spare height, so the sections stay together at the top.
  column->addStretch(1);

  // The wrapper keeps a card that has reached its maximum width at the left edge: in a holder 1000
  // pixels wide the card gets 760 and the stretch after it the other 240.
  auto* outer = new QWidget(cardHolder_);
  auto* outerLayout = new QHBoxLayout(outer);
  outerLayout->setContentsMargins(0, 0, 0, 0);
  outerLayout->addWidget(card, 1);
  outerLayout->addStretch(0);
  return outer;
}

QWidget* ScenariosView::makeLine(const Scenario& scenario, const Scenario::Section& section,
                                 std::size_t index) {
  // The key comes from the scenario's id, the section's title and the item's position, not from
  // its text. Rewording an item therefore keeps its tick, while moving it gives it another index.
  const std::string key = ScenarioRules::itemKey(scenario.id, section.title, index);
  const auto& item = section.items[index];
  const bool ticked = st_.checked().contains(key);

  // Created without a parent; makeCard's addWidget hands it to the section box, which then owns
  // it.
  auto* block = new QWidget;
  block->setObjectName(QString::fromStdString("line-" + key));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* box = new QCheckBox(block);
  box->setObjectName(QStringLiteral("tick"));
  box->setAccessibleName(toQString(item.text));
  box->setChecked(ticked);
  // Connected only after the initial setChecked. The other way round, drawing a ticked item would
  // report a tick, which stores the set and rebuilds the card, which draws the ticked item again.
  connect(box, &QCheckBox::toggled, this, [this, key](bool on) { st_.setChecked(key, on); });
  auto* text = label(toQString(item.text), TextStyle::body, block, ticked);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (ticked) {
    QFont font = text->font();
    font.setStrikeOut(true);
    text->setFont(font);
  }
  row->addWidget(box, 0, Qt::AlignTop);
  row->addWidget(text, 1);
  // An empty optional equals no key, so without a running search each line gets its button. During
  // one, the line being verified shows the spinner in its place and cannot be started again.
  if (st_.verifying() == key) {
    auto* spinner = new QProgressBar(block);
    spinner->setObjectName(QStringLiteral("verifying"));
    // A range of 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    row->addWidget(spinner, 0, Qt::AlignTop);
  } else {
    auto* verify = new QToolButton(block);
    verify->setObjectName(QStringLiteral("verify"));
    verify->setAutoRaise(true);
    verify->setIcon(icon("magnifyingglass"));
    verify->setToolTip(tr("Verify this line against your library"));
    verify->setAccessibleName(tr("Verify in library"));
    // Key and query are copied into the handler, since the item belongs to the selected card,
    // which a new choice replaces. The call needs this-> because the local button is also named
    // verify.
    connect(verify, &QToolButton::clicked, this,
            [this, key, query = item.query] { this->verify(key, query); });
    row->addWidget(verify, 0, Qt::AlignTop);
  }
  column->addLayout(row);

  // Three cases: no entry means the line was not verified and nothing is added; an empty entry
  // means a search came back without passages and shows the note; otherwise the passages become
  // chips.
  if (auto found = st_.sources().find(key); found != st_.sources().end()) {
    auto* result = new QHBoxLayout;
    result->setContentsMargins(26, 0, 0, 0);
    if (found->second.empty()) {
      auto* none = label(tr("No library source found yet — add first-aid or preparedness "
                            "documents."),
                         TextStyle::caption, block);
      none->setObjectName(QStringLiteral("noSource"));
      setTextColor(none, warningColor());
      result->addWidget(none);
    } else {
      result->addWidget(makeChips(found->second, block));
    }
    column->addLayout(result);
  }
  return block;
}

QWidget* ScenariosView::makeChips(const std::vector<RetrievedPassage>& passages, QWidget* parent) {
  auto* chips = new QWidget(parent);
  chips->setObjectName(QStringLiteral("chips"));
  auto* column = new QVBoxLayout(chips);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  // Caps the chips at three: five passages give three chips, two give two. The others stay in the
  // state and are only left undrawn.
  const std::size_t shown = std::min<std::size_t>(passages.size(), 3);
  QColor fill = palette().color(QPalette::Highlight);
  fill.setAlphaF(0.12F);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& passage = passages[i];
    const auto look = chipLook(passage.source);
    auto* chip = new QPushButton(chips);
    chip->setObjectName(QStringLiteral("chip"));
    chip->setFlat(true);
    chip->setFont(textFont(TextStyle::caption));
    chip->setIcon(icon(look.icon));
    QString text = look.title;
    // Only a document has a page number to add; for other kinds get_if returns null and the title
    // stands alone.
    if (const auto* document = std::get_if<SourceRef::Document>(&passage.source.value)) {
      text += QStringLiteral("  ") + tr("p. %1").arg(document->page);
    }
    chip->setText(text);
    chip->setToolTip(toQString(passage.text));
    chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: 9px; "
                                       "padding: 3px 8px; text-align: left; }")
                            .arg(fill.name(QColor::HexArgb)));
    // The source is copied, because the passages belong to the screen state and a later
    // verification of the line replaces them.
    connect(chip, &QPushButton::clicked, this,
            [this, source = passage.source] { model_.open(source); });
    column->addWidget(chip, 0, Qt::AlignLeft);
  }
  return chips;
}

// Marks the line as being verified, runs the search in the background and files the result under
// the key. Without a coordinator the result is an empty list, and so is that of a failed search;
// both then show the same note as a search that found nothing.
void ScenariosView::verify(const std::string& key, const std::string& query) {
  st_.setVerifying(key);
  // Fetched here on the GUI thread, so the background work does not touch the model.
  auto coordinator = model_.chat().coordinator();
  ScenariosScreen* st = &st_;
  // The screen state, not this view, receives the result: it outlives visits to other sections.
  runInBackground(
      st,
      [coordinator, query](std::stop_token stop) {
        return coordinator ? coordinator->retrieve(query, stop) : std::vector<RetrievedPassage>{};
      },
      [st, key](Outcome<std::vector<RetrievedPassage>>& outcome) {
        // The result goes in before the mark is taken away. Each call redraws the card, and in the
        // reverse order one drawing would show neither the spinner nor the result.
        st->setSource(key, outcome.ok() ? outcome.value() : std::vector<RetrievedPassage>{});
        st->setVerifying(std::nullopt);
      });
}

void ScenariosView::printSelected() {
  if (!st_.selected()) return;
  printWithDialog(printableSelection(), toQString(st_.selected()->title), this);
}

QString ScenariosView::printableSelection() const {
  if (!st_.selected()) return QString();
  // Only the scenario is passed, not the ticks, so the printed text is the same whatever has been
  // ticked.
  return toQString(ScenarioRules::printableText(*st_.selected()));
}

}  // namespace lh
