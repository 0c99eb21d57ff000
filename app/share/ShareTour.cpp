// The share screen's states for the screenshot tour: off, on with this computer's addresses,
// on in a library without reference books, and on with no network address at all.

#include <QDir>
#include <QWidget>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/share/ShareState.h"
#include "app/share/ShareView.h"
#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"

namespace lh {
namespace {

// Gives null when the widget found under that name is not a ShareView, and also when none is
// found, since qobject_cast passes null through. The steps that look inside the view therefore
// test for null first.
ShareView* shownShareView() {
  return qobject_cast<ShareView*>(shownWidget(QStringLiteral("screen-share")));
}

// Brings the model to the share section with sharing on or off. An empty string means success; any
// other text is the reason for failure. A library that is already open is kept, because opening
// one again would end the sharing.
QString openShare(AppModel& model, bool sharing) {
  if (!model.layout()) {
    const auto path = model.settings().libraryPath();
    if (!path) return QStringLiteral("no library to open");
    try {
      model.openLibrary(*path);
    } catch (const std::exception& error) {
      return QStringLiteral("opening the library failed: ") + error.what();
    }
  }
  model.setSection(Section::share);
  model.setSharing(sharing);
  // setSharing returns nothing: when the share server does not start, it only puts up a banner and
  // leaves sharing off. Reading the state back is how the step learns of that.
  if (model.isSharing() != sharing) return QStringLiteral("the share could not be switched");
  return QString();
}

// The tour's own library without reference books.
std::filesystem::path noBooksLibrary() {
  // The name is fixed, so entering and leaving the step arrive at the same folder without passing
  // it along.
  return std::filesystem::path(QDir::tempPath().toStdString()) / "larkspurhold-tour-no-books";
}

}  // namespace

void addShareTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  // The closures below are kept in the steps after this function returns, so they hold this
  // pointer and not the context. The model must live as long as the steps do.
  AppModel* model = &context.model;
  steps.push_back({.name = "share-off",
                   .enter = [model] { return openShare(*model, false); },
                   .shown = [] { return static_cast<QWidget*>(shownShareView()); }});
  steps.push_back({.name = "share-on",
                   .enter = [model] { return openShare(*model, true); },
                   .shown = [model]() -> QWidget* {
                     auto* view = shownShareView();
                     // ShareView has a card only while sharing is on, so a missing one means that
                     // this state is not on screen yet.
                     if (!view || !view->findChild<QWidget*>(QStringLiteral("shareCard"))) {
                       return nullptr;
                     }
                     // The books' note shows once their helper listens for the network.
                     if (model->hasBookFiles() &&
                         !view->findChild<QWidget*>(QStringLiteral("shareReferencePort"))) {
                       return nullptr;
                     }
                     return view;
                   }});
  // A library without reference books, shared: the card names no port for them. The demo's
  // library opens again afterwards.
  auto demo = std::make_shared<std::optional<std::string>>();
  steps.push_back({.name = "share-on-without-books",
                   .enter =
                       [model, demo] {
                         *demo = model->settings().libraryPath();
                         // The path has to be read before the next library opens, because
                         // openLibrary stores the new folder as the library path in the settings.
                         if (!*demo) return QStringLiteral("no library to come back to");
                         try {
                           // openLibrary creates the folders it needs, so nothing has to be
                           // prepared. It also ends any sharing still on, which is why openShare
                           // comes after it.
                           model->openLibrary(noBooksLibrary());
                         } catch (const std::exception& error) {
                           return QStringLiteral("opening a library without books failed: ") +
                                  error.what();
                         }
                         // Opening a library does not sync the helpers. This call does: with no
                         // book files in the new library it stops kiwix-serve, which may still be
                         // serving the demo's books.
                         model->startLibraryServices();
                         return openShare(*model, true);
                       },
                   .shown = [model]() -> QWidget* {
                     // The card can appear before the old helper has stopped, so a running
                     // kiwix-serve also counts as not ready.
                     auto* view = shownShareView();
                     if (!view || !view->findChild<QWidget*>(QStringLiteral("shareCard")) ||
                         model->kiwixState().isRunning()) {
                       return nullptr;
                     }
                     return view;
                   },
                   .leave =
                       [model, demo] {
                         model->setSharing(false);
                         // Empty when entering found no stored path. It then returned before
                         // opening the temporary library, so there is nothing to put back.
                         if (!*demo) return;
                         try {
                           model->openLibrary(**demo);
                         } catch (const std::exception&) {
                           // The next steps say what they lack.
                           return;
                         }
                         model->startLibraryServices();
                         std::error_code error;
                         // Runs only after the demo's library has opened again, as the temporary
                         // one may be in use until then. With the error code a folder that cannot
                         // be removed raises no exception.
                         std::filesystem::remove_all(noBooksLibrary(), error);
                       }});
  steps.push_back({.name = "share-on-no-address",
                   .enter =
                       [model] {
                         const QString failure = openShare(*model, true);
                         if (!failure.isEmpty()) return failure;
                         auto* view = shownShareView();
                         if (!view) return QStringLiteral("the share screen is not shown");
                         // An empty list stands for a computer without a network, so the step also
                         // works on one that has addresses. The view must be shown first, since
                         // its state is reached through it.
                         view->state().setAddressSource([] { return std::vector<std::string>(); });
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     auto* view = shownShareView();
                     return view && view->findChild<QWidget*>(QStringLiteral("shareNoAddress")) ? view : nullptr;
                   },
                   .leave =
                       [model] {
                         // The view keeps its state after this step, so the tour's empty list has
                         // to be taken out or it would stay in use.
                         if (auto* view = shownShareView()) view->state().setAddressSource({});
                         model->setSharing(false);
                       }});
}

}  // namespace lh
