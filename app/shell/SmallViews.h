#pragma once
// Small views and helpers that the screens of every area share, so that empty screens, two-pane
// layouts, thumbnails, helper status, secondary lines, notices, confirmations and file choosers
// look and behave the same everywhere. None of them holds application data: each shows what its
// caller hands it and reports back only through the callbacks it is given.
//
// Text styles and secondary colours are derived from the application's font and palette, so the
// views follow the desktop theme and its scaling.
//
// Threads: GUI thread only. FileImage reads its file on a worker (runInBackground).

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QSplitter>
#include <QString>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/Background.h"
#include "core/processes/ManagedProcess.h"
#include "core/storage/UserFacingError.h"

class QFileDialog;
class QPushButton;
class QTimer;

namespace lh {

// --- Text styles and colours -------------------------------------------------------------------

enum class TextStyle {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  body,
  callout,
  caption,
  caption2
};

// The application font scaled and weighted for `style`.
QFont textFont(TextStyle style);
// Secondary, tertiary text and the faint "quaternary" fill, derived from the palette's text colour.
QColor secondaryColor(const QPalette& palette);
QColor tertiaryColor(const QPalette& palette);
QColor quaternaryFill(const QPalette& palette);
// The orange of notices and warning marks.
QColor warningColor();
// Sets a label's text colour.
void setTextColor(QWidget* widget, const QColor& color);
// A word-wrapped label in `style`, in the secondary colour when asked.
QLabel* styledLabel(const QString& content, TextStyle style, QWidget* parent,
                    bool secondary = false);

// Gives a word-wrapped label the width of its text, at most `maxWidth`, and the height its
// wrapped lines need, so that it neither collapses nor clips inside centring layouts.
void fitWrappedLabel(QLabel* label, int maxWidth);

// A button title and what it does.
struct ViewAction {
  QString title;
  std::function<void()> run;
};

QString toQString(std::string_view text);

// Takes every item out of `layout`, hiding its widget at once and deleting it later, so a
// column of banners can be built again while one of its buttons is still being handled.
void clearLayout(QLayout* layout);

// Whether `widget` or one of its ancestors was hidden on purpose (another page of a stack is
// shown, its window was closed), as opposed to never shown yet. A screen put away can leave its
// rebuilding until it shows again: it gets a show event then.
bool isPutAway(const QWidget& widget);

// --- Views -----------------------------------------------------------------------------------

// An empty screen: a large symbol, a title, a message and at most one action, centred in all the
// space it is given. A screen whose reason for being empty changes (a pane that is waiting, then
// has nothing found) keeps one panel and sets its content anew.
class EmptyState : public QWidget {
  Q_OBJECT

 public:
  // A panel with nothing in it yet: setContent fills it.
  explicit EmptyState(QWidget* parent = nullptr);
  EmptyState(std::string_view icon, const QString& title, const QString& message,
             std::optional<ViewAction> action = std::nullopt, QWidget* parent = nullptr);

  // Replaces what the panel shows. Without an action no button shows; an action without `run`
  // shows its button disabled (its operation is not here yet), so the user still sees the way.
  void setContent(std::string_view icon, const QString& title, const QString& message,
                  std::optional<ViewAction> action = std::nullopt);
  QString title() const;
  QString message() const;
  // The action's button; null while the panel has no action.
  QPushButton* actionButton() const;

  // Narrow panes (a list beside an article) get narrower texts, never clipped ones.
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitTexts();

  QLabel* mark_;
  QLabel* title_;
  QLabel* message_;
  QPushButton* button_ = nullptr;  // made with the first action
  bool hasAction_ = false;
  std::function<void()> run_;
};

// A list pane beside a detail pane with a draggable divider. The list pane is 260 to 440 wide
// (320 at first), the detail pane at least 420.
class ListDetail : public QSplitter {
  Q_OBJECT

 public:
  ListDetail(QWidget* list, QWidget* detail, QWidget* parent = nullptr);
};

// An image file shown filling its frame (cropped, aspect kept) on a faint fill, or the "film"
// symbol while there is no file or the file is not an image. The caller sizes it.
class FileImage : public QWidget {
  Q_OBJECT

 public:
  explicit FileImage(QWidget* parent = nullptr);
  // Loads the file on a worker; a newer call replaces the load of an older one.
  void setUrl(std::optional<std::filesystem::path> url);
  bool hasImage() const { return !image_.isNull(); }

 signals:
  // A load finished (with or without an image).
  void loaded();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<std::filesystem::path> url_;
  QImage image_;
  BackgroundTask load_;
};

// How StatusDot draws a helper's state: a filled circle of `color`, or the symbol in `color`.
struct StatusMark {
  std::string_view symbol;  // empty: a filled circle
  QColor color;
  bool operator==(const StatusMark&) const = default;
};
StatusMark statusMark(const ManagedProcess::State& state);
// Draws the mark of `state` into `rect` (used by the dot and by the sidebar's delegate).
void paintStatusMark(QPainter& painter, const QRectF& rect, const ManagedProcess::State& state);

// A helper's process state as an 8 × 8 mark; its tooltip and accessible name are the state's
// description ("Starting…", "Failed: …").
class StatusDot : public QWidget {
  Q_OBJECT

 public:
  explicit StatusDot(ManagedProcess::State state = ManagedProcess::State::stopped(),
                     QWidget* parent = nullptr);
  void setState(ManagedProcess::State state);
  const ManagedProcess::State& state() const { return state_; }
  QSize sizeHint() const override { return {8, 8}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ManagedProcess::State state_;
};

// The present, non-empty parts joined by " · ", so no stray separator appears.
QString metaText(const std::vector<std::optional<std::string>>& parts);

// A secondary line of details (caption font, secondary colour, one line).
class Meta : public QLabel {
  Q_OBJECT

 public:
  explicit Meta(const std::vector<std::optional<std::string>>& parts, QWidget* parent = nullptr);
};

// The keyboard shortcuts: a titled table of keys and what they do, closed with "Done".
class ShortcutsSheet : public QDialog {
  Q_OBJECT

 public:
  using Row = std::pair<QString, QString>;  // keys, action
  explicit ShortcutsSheet(const std::vector<Row>& rows, QWidget* parent = nullptr);
};

// A notice: a mark, the error's title, message and recovery, an optional fix button and a
// dismiss button. The mark is the orange warning sign, or a green tick for the outcome of work
// that went through (an import's summary), which warns of nothing.
class ErrorBanner : public QFrame {
  Q_OBJECT

 public:
  enum class Kind { warning, success };

  ErrorBanner(const UserFacingError& error, std::optional<ViewAction> action,
              std::function<void()> dismiss, QWidget* parent = nullptr, Kind kind = Kind::warning);
  const UserFacingError& error() const { return error_; }
  Kind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  UserFacingError error_;
  Kind kind_;
};

// --- Helpers ---------------------------------------------------------------------------------

// A modal warning with the confirming button first (destructive) and "Cancel"; true only when
// the confirming button was chosen (Cancel and Escape give false).
bool confirmAlert(QWidget* parent, const QString& message, const QString& informativeText,
                  const QString& confirmTitle);

// A modal file chooser for files (not folders) with the given extensions; `prompt` is the
// confirming button's title and `message`, when given, the instruction shown above the files.
// The chosen files, or nothing when cancelled.
std::vector<std::filesystem::path> chooseFiles(QWidget* parent,
                                               const std::vector<std::string>& extensions,
                                               const QString& prompt, bool multiple,
                                               const std::optional<QString>& message = {});

// A modal chooser of one folder. The window's title names the action; `message`, the
// instruction, shows as a wrapped line above the folders (see showInstruction); `accept` is the
// confirming button's title; the chooser opens in `startFolder` when given. The folder, or
// nothing when cancelled.
std::optional<std::filesystem::path> askForFolder(QWidget* parent, const QString& title,
                                                  const QString& message, const QString& accept,
                                                  const QString& startFolder = {});

// Shows `message` as a wrapped line across the top of `dialog`. A window title is cut off after a
// few words by most window managers, so an instruction goes here and the title stays short. The
// dialog becomes Qt's own, since a desktop's native dialog has no room for the line.
void showInstruction(QFileDialog& dialog, const QString& message);

// The name filter chooseFiles uses for `extensions` ("Files (*.pdf *.epub)"), matching either case.
QString fileFilter(const std::vector<std::string>& extensions);

// Runs an action once the typing has paused: each schedule() replaces the pending action and
// starts the wait anew; cancel() drops it. Search fields use one per field.
class Debouncer : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds defaultDelay{250};
  explicit Debouncer(QObject* parent = nullptr, std::chrono::milliseconds delay = defaultDelay);
  void schedule(std::function<void()> action);
  void cancel();
  bool isPending() const;

 private:
  QTimer* timer_;
  std::function<void()> action_;
};

// Moves the keyboard focus into `field` (a text field's text is selected, ready to replace).
void requestFocus(QWidget* field);

}  // namespace lh
