// The readiness, maintenance and backup screens' states for the screenshot tour, on the demo
// library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/care/CareScreens.h"
#include "app/care/CareViews.h"
#include "app/shell/AppModel.h"
#include "app/shell/TourSteps.h"
#include "core/care/RosettaStatus.h"
#include "core/storage/SQLiteDatabase.h"

namespace lh {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Null both when no widget is found under the name and when it is of another class, so callers
// need a single null test.
template <class View>
View* shownView(const char* name) {
  return qobject_cast<View*>(shownWidget(name));
}

// The scrolling page of a care screen.
QScrollArea* pageOf(QWidget* view) {
  // Direct children only, because the maintenance page can hold further scroll areas deeper
  // inside, one for each helper's log.
  return view->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
}

// The maintenance screen once a verification it started has finished; starts one the first
// time it is asked.
QWidget* verifiedView(bool& started) {
  auto* view = shownView<MaintenanceView>("screen-maintenance");
  if (!view) return nullptr;
  auto& screen = view->screen();
  // A verification already going when the step begins is waited out, not adopted, since it may
  // have read the books before the step changed them. The test at the end runs in the same call as
  // verifyAll, so it relies on verifyAll marking the run as begun before it returns.
  if (!started) {
    if (screen.verifying()) return nullptr;
    screen.verifyAll();
    started = true;
  }
  return screen.verifyReport().finished && !screen.verifying() ? view : nullptr;
}

}  // namespace

// Appends the steps in the order they must run, since later ones build on the state that earlier
// ones leave: the drill started in one step is awaited in the next, and the backup made in one is
// damaged and checked in a later one. An enter function returns an empty string, or the reason why
// it could not set its state up; a shown function returns null until that state is reached. The
// lambdas outlive this call, so what they share sits behind shared pointers, and `model` must live
// as long as the steps do.
void addCareTourSteps(const TourContext& context, std::vector<TourStep>& steps) {
  AppModel& model = context.model;
  // An empty result means that a library was already open or that opening one was asked for; the
  // state is not read again afterwards.
  const auto openLibrary = [&model]() -> QString {
    if (model.libraryState().kind == LibraryState::Kind::ready) return {};
    const auto stored = model.settings().libraryPath();
    if (!stored) return "no library is stored";
    model.openLibrary(*stored);
    return {};
  };
  steps.push_back({.name = "readiness-not-run",
                   .enter =
                       [&model, openLibrary] {
                         if (auto why = openLibrary(); !why.isEmpty()) return why;
                         model.setSection(Section::readiness);
                         return QString();
                       },
                   .shown = [&model]() -> QWidget* {
                     // Null once a report exists, so this step has to come before the drill that
                     // makes one.
                     return model.readinessReport() ? nullptr : shownWidget("screen-readiness");
                   }});
  // The drill's first check asks the network; a listener that never answers holds it there for
  // the probe's few seconds, as a network that lets nothing through would.
  auto silent = std::shared_ptr<int>(new int(-1), [](int* fd) {
    // A value of -1 means that no socket was opened. The deleter runs when the last copy of the
    // step's enter function is gone, so the listener stays open for as long as the step itself is
    // kept.
    if (*fd >= 0) ::close(*fd);
    delete fd;
  });
  steps.push_back({.name = "readiness-running",
                   .enter =
                       [&model, silent] {
                         // Connections wait in the listener's backlog; nobody reads them.
                         *silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                         // Zeroed, so the port is 0 and bind lets the system pick a free one;
                         // getsockname then writes the chosen port back into the same structure.
                         sockaddr_in address{};
                         address.sin_family = AF_INET;
                         address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                         socklen_t length = sizeof address;
                         // The chain is evaluated in order and stops at the first failure, so
                         // bind, listen and getsockname are reached only with an open descriptor,
                         // and the port is read only from a listening socket.
                         if (*silent < 0 ||
                             ::bind(*silent, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
                             ::listen(*silent, 8) != 0 ||
                             ::getsockname(*silent, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                           return QString("no loopback listener");
                         // The port is stored in network byte order. Without ntohs a little-endian
                         // computer would read port 8080 (bytes 0x1F 0x90) as 36895.
                         model.readinessProbeURL =
                             "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
                         // Started last, when the listener is up and the probe points to it;
                         // otherwise the first check could be over before the screen is seen
                         // running.
                         model.runReadinessDrill();
                         return QString();
                       },
                   .shown = [&model]() -> QWidget* {
                     if (!model.readinessRunning()) return nullptr;
                     return shownWidget("screen-readiness");
                   }});
  steps.push_back({.name = "readiness-result",
                   .enter = [] { return QString(); },
                   .shown = [&model]() -> QWidget* {
                     // This step starts nothing and waits for the drill of the step before. A
                     // report alone is not enough, as one may be present while a drill still runs.
                     if (model.readinessRunning() || !model.readinessReport()) return nullptr;
                     return shownWidget("screen-readiness");
                   },
                   .deadline = 60s});
  // Verification finds what a drive that sat in storage can do to a library: a book gone and a
  // book grown. The tour runs on its own copy of the demo; both are put back on leaving.
  struct Damage {
    // An empty path means that this part of the damage was not done, which is what the leave
    // function tests before it puts anything back.
    fs::path moved, movedTo, grown;
    std::uintmax_t grownSize = 0;
  };
  auto damage = std::make_shared<Damage>();
  auto verifyStarted = std::make_shared<bool>(false);
  steps.push_back({.name = "maintenance-verify-failures",
                   .enter =
                       [&model, damage, verifyStarted] {
                         if (!model.layout()) return QString("no library is open");
                         std::vector<fs::path> books;
                         for (const auto& artefact : model.installed())
                           if (artefact.kind == ArtefactKind::zim)
                             books.push_back(model.layout()->zimFolder() / artefact.fileName);
                         // The two kinds of damage need two different books, so that each shows up
                         // as a failure of its own.
                         if (books.size() < 2) return QString("the library has fewer than two books");
                         std::error_code error;
                         damage->moved = books[0];
                         // The new name stays in the same folder, so the rename does not cross
                         // file systems and moves no data. A book "atlas.zim" becomes
                         // ".atlas.zim.away", which is hidden and no longer ends in ".zim".
                         damage->movedTo = books[0].parent_path() / ("." + books[0].filename().string() + ".away");
                         fs::rename(damage->moved, damage->movedTo, error);
                         if (error) return "could not move a book away: " + QString::fromStdString(error.message());
                         damage->grown = books[1];
                         // Taken before anything is appended, so that leaving can cut the file
                         // back exactly: a book of 1000 bytes grows by the 14 bytes written below
                         // to 1014 and is later resized to 1000.
                         damage->grownSize = fs::file_size(books[1], error);
                         // The stream is a temporary, closed at the end of this statement, so the
                         // bytes are written out before a verification can start.
                         std::ofstream(books[1], std::ios::binary | std::ios::app) << "trailing bytes";
                         *verifyStarted = false;
                         model.setSection(Section::maintenance);
                         return QString();
                       },
                   .shown = [verifyStarted]() -> QWidget* {
                     // The flag is shared with the enter function, which clears it, so entering
                     // the step again starts a new verification instead of accepting the previous
                     // result.
                     return verifiedView(*verifyStarted);
                   },
                   .deadline = 60s,
                   .leave =
                       [damage] {
                         std::error_code error;
                         // Both repairs use the overloads that take an error code, so a failure of
                         // the first does not keep the second from being tried.
                         if (!damage->movedTo.empty()) fs::rename(damage->movedTo, damage->moved, error);
                         if (!damage->grown.empty()) fs::resize_file(damage->grown, damage->grownSize, error);
                       }});
  // A flag of its own, still false, makes this step start a second verification. The report of the
  // step before tells of damage that its leave function has undone.
  auto verifyAgain = std::make_shared<bool>(false);
  steps.push_back({.name = "maintenance-verified",
                   .enter = [] { return QString(); },
                   .shown = [verifyAgain]() -> QWidget* { return verifiedView(*verifyAgain); },
                   .deadline = 60s});
  steps.push_back({.name = "maintenance-rebuilt",
                   .enter = [] { return QString(); },
                   .shown = []() -> QWidget* {
                     auto* view = shownView<MaintenanceView>("screen-maintenance");
                     if (!view) return nullptr;
                     auto& screen = view->screen();
                     // Asked repeatedly, this starts a rebuild only while there is no status. A
                     // rebuild that ended with an error leaves a status too, so it is not started
                     // again here.
                     if (!screen.rebuilding() && !screen.rebuildStatus()) screen.rebuildIndex();
                     // The status is already set while the rebuild waits to begin ("Starting…"),
                     // and it may hold an error afterwards, so its first word decides.
                     if (screen.rebuilding() || !screen.rebuildStatus() ||
                         !screen.rebuildStatus()->starts_with("Rebuilt")) {
                       return nullptr;
                     }
                     // The reference books' recent log, opened as a user opens it.
                     auto* log = view->findChild<QPushButton*>("maintenance-recent-log-toggle");
                     // The button exists only when the helper has written some output. It is
                     // looked up on each call, since a refresh of the view replaces the whole
                     // content.
                     if (!log) return nullptr;
                     log->setChecked(true);
                     return view;
                   },
                   .deadline = 60s});
  // The demo library has no model: the helpers say so of the AI model, with no restart to offer.
  steps.push_back({.name = "maintenance-no-model",
                   .enter =
                       [&model] {
                         // With a model installed the row would show the helper's state and a
                         // restart button, which is not what this step is to show.
                         if (model.activeModel()) return QString("the library has a model");
                         model.setSection(Section::maintenance);
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     auto* view = shownView<MaintenanceView>("screen-maintenance");
                     auto* row =
                         view ? view->findChild<QWidget*>("maintenance-model-state") : nullptr;
                     if (!row) return nullptr;
                     // The margin of 200 pixels keeps the lines around the row in view, among them
                     // the hint below it.
                     pageOf(view)->ensureWidgetVisible(row, 0, 200);
                     return view;
                   },
                   .leave =
                       [] {
                         // The view carries its scroll position over from one refresh to the next,
                         // so without this the following steps would show the page scrolled down.
                         if (auto* view = shownView<MaintenanceView>("screen-maintenance"))
                           pageOf(view)->verticalScrollBar()->setValue(0);
                       }});
  // This computer runs its own kiwix-serve: the maintenance screen says nothing of an emulator.
  steps.push_back({.name = "maintenance-no-emulator",
                   .enter =
                       [&model] {
                         model.computeRosettaMissing();
                         // The view draws its emulator section when this is true, so on such a
                         // computer the state wanted here cannot be reached.
                         if (model.rosettaNeeded())
                           return QString("this computer's kiwix-serve needs an emulator");
                         model.setSection(Section::maintenance);
                         return QString();
                       },
                   .shown = [] { return shownWidget("screen-maintenance"); }});
  // Posing as the other processor, with no emulator registered, the section offers its fix.
  struct Pose {
    std::string machine;
    fs::path binfmt;
  };
  auto pose = std::make_shared<Pose>();
  // Takes the place of the kernel's folder of registered binary formats, so the computer's real
  // registrations are neither read nor changed.
  const fs::path noHandlers = (QDir::tempPath() + "/larkspurhold-tour-binfmt").toStdString();
  steps.push_back({.name = "maintenance-emulator-needed",
                   .enter =
                       [&model, pose, noHandlers] {
                         // Both values are saved before they are overwritten below, and the leave
                         // function writes them back.
                         pose->machine = model.machineArchitecture;
                         pose->binfmt = model.binfmtFolder;
                         std::error_code error;
                         fs::create_directories(noHandlers, error);
                         // The kernel's folder has a "status" file beside one file for each
                         // registered handler. With this file alone, the feature looks switched on
                         // with no handler registered.
                         std::ofstream(noHandlers / "status") << "enabled\n";
                         // Picks a processor this computer does not have: "x86_64" on an arm64
                         // computer, "arm64" on another. A helper built for the real processor
                         // then counts as foreign.
                         model.machineArchitecture =
                             RosettaStatus::machineArchitecture() == "arm64" ? "x86_64" : "arm64";
                         model.binfmtFolder = noHandlers;
                         model.computeRosettaMissing();
                         // The pose and the empty folder should make the emulator missing. If it
                         // is not, there was no kiwix-serve whose processor could be compared.
                         if (!model.rosettaMissing()) return QString("kiwix-serve is not found");
                         model.setSection(Section::maintenance);
                         return QString();
                       },
                   .shown = [] { return shownWidget("screen-maintenance"); },
                   .leave =
                       [&model, pose] {
                         // Putting the values back is not enough: the result has to be computed
                         // again, or the model would keep the answer it found for the pose.
                         model.machineArchitecture = pose->machine;
                         model.binfmtFolder = pose->binfmt;
                         model.computeRosettaMissing();
                       }});
  // A rebuild of a library whose documents folder holds files that only look like PDFs (web
  // pages saved under a PDF's name): the counts, then the first few of them and how many more.
  auto unreadable = std::make_shared<std::vector<fs::path>>();
  steps.push_back(
      {.name = "maintenance-rebuild-problems",
       .enter =
           [&model, unreadable] {
             if (!model.layout()) return QString("no library is open");
             // The section is not set here; the step relies on an earlier one having left the
             // maintenance screen open.
             auto* view = shownView<MaintenanceView>("screen-maintenance");
             if (!view) return QString("the maintenance screen is not shown");
             // Seven files against the three that the screen lists by name: if nothing else is
             // unreadable, the last line counts the other 4.
             for (const char* name :
                  {"Water filter manual", "Solar charger guide", "Radio frequencies", "Seed saving",
                   "Winter shelter plans", "First aid checklist", "Fuel storage"}) {
               const fs::path file =
                   model.layout()->documentsFolder() / (std::string(name) + ".pdf");
               std::ofstream(file, std::ios::binary)
                   << "<!DOCTYPE html><html><body>Page not found</body></html>";
               // Noted as soon as it is written, so that leaving removes the files made so far
               // even if the step goes no further.
               unreadable->push_back(file);
             }
             view->screen().rebuildIndex();
             return QString();
           },
       .shown = []() -> QWidget* {
         auto* view = shownView<MaintenanceView>("screen-maintenance");
         // The status would not do as a sign, since an earlier rebuild left one that also starts
         // with "Rebuilt". The line for the rest appears only when there are more problems than
         // the screen lists.
         if (!view || view->screen().rebuilding() || !view->screen().moreRebuildProblems())
           return nullptr;
         pageOf(view)->verticalScrollBar()->setValue(0);
         return view;
       },
       .deadline = 60s,
       .leave =
           [unreadable] {
             std::error_code error;
             for (const auto& file : *unreadable) {
               fs::remove(file, error);
               // A rebuild may have put a JSON file beside the document; removing one that is not
               // there is no error. The path is copied first because replace_extension changes the
               // path it is called on.
               fs::remove(fs::path(file).replace_extension("json"), error);
             }
           }});
  // Another program holds the index's write lock past the wait, so the rebuild cannot begin:
  // the screen says what stopped it instead of counts. The lock goes once the rebuild has ended.
  auto holder = std::make_shared<std::unique_ptr<SQLiteDatabase>>();
  steps.push_back({.name = "maintenance-rebuild-stopped",
                   .enter =
                       [&model, holder] {
                         if (!model.layout()) return QString("no library is open");
                         auto* view = shownView<MaintenanceView>("screen-maintenance");
                         if (!view) return QString("the maintenance screen is not shown");
                         // BEGIN IMMEDIATE takes SQLite's write lock at once rather than at the
                         // first write, so the lock is already held when the rebuild is asked for.
                         // It throws if another connection is writing.
                         try {
                           *holder = std::make_unique<SQLiteDatabase>(
                               model.layout()->databaseURL().string());
                           (*holder)->execute("BEGIN IMMEDIATE");
                         } catch (const std::exception& error) {
                           // The connection may have been opened before the statement failed, and
                           // must not stay behind.
                           holder->reset();
                           return QString("could not hold the index: ") + error.what();
                         }
                         view->screen().rebuildIndex();
                         return QString();
                       },
                   .shown = [holder]() -> QWidget* {
                     auto* view = shownView<MaintenanceView>("screen-maintenance");
                     if (!view || view->screen().rebuilding()) return nullptr;
                     const auto& status = view->screen().rebuildStatus();
                     // The status of the rebuild in the step before starts with "Rebuilt: ", so it
                     // is not mistaken for this one.
                     if (!status || !status->starts_with("Problems: ")) return nullptr;
                     holder->reset();  // rolls the held transaction back
                     pageOf(view)->verticalScrollBar()->setValue(0);
                     return view;
                   },
                   .deadline = 60s,
                   .leave = [holder] { holder->reset(); }});
  // A folder in the temporary directory plays the other drive for the remaining steps.
  const fs::path backupDrive = (QDir::tempPath() + "/larkspurhold-tour-backup").toStdString();
  steps.push_back({.name = "backup-idle",
                   .enter =
                       [&model, backupDrive] {
                         std::error_code error;
                         // A backup skips files that are already identical at the destination, so
                         // a copy left here would make the next run too short to be seen.
                         fs::remove_all(backupDrive, error);  // the tour's own, from an earlier run
                         model.setSection(Section::backup);
                         return QString();
                       },
                   .shown = [] { return shownWidget("screen-backup"); }});
  // A large file makes the run long enough to be seen; sparse, so it costs no room.
  auto large = std::make_shared<fs::path>();
  steps.push_back({.name = "backup-running",
                   .enter =
                       [&model, large, backupDrive] {
                         if (!model.layout()) return QString("no library is open");
                         *large = model.layout()->root() / "documents" / "Field notes archive.tar";
                         // The file has to exist before it can be resized, and the inner block
                         // closes the stream first. The path is already stored by then, so the
                         // file can be removed whatever happens next.
                         std::error_code error;
                         { std::ofstream(*large, std::ios::binary); }
                         // 384 shifted left by 20 bits is 384 MiB, or 402,653,184 bytes.
                         fs::resize_file(*large, 384ULL << 20, error);
                         if (error) return "could not make a large file: " + QString::fromStdString(error.message());
                         auto* view = shownView<BackupView>("screen-backup");
                         if (!view) return QString("the backup screen is not shown");
                         // Takes the folder that is to hold the copy; the screen adds the library
                         // folder's name itself.
                         view->screen().backUp(backupDrive);
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     auto* view = shownView<BackupView>("screen-backup");
                     if (!view) return nullptr;
                     const auto& report = view->screen().report();
                     // Waits for at least three copied files, so the counts show a run well under
                     // way, and accepts it only while it is still going.
                     return view->screen().running() && report.filesCopied > 2 ? view : nullptr;
                   },
                   .deadline = 60s,
                   .settle = 100ms});
  steps.push_back({.name = "backup-verified",
                   .enter = [] { return QString(); },
                   .shown = []() -> QWidget* {
                     auto* view = shownView<BackupView>("screen-backup");
                     if (!view) return nullptr;
                     auto& screen = view->screen();
                     // Waits for the backup that the step before started, which is why the large
                     // file is removed on leaving this step and not that one.
                     return screen.report().finished && !screen.running() ? view : nullptr;
                   },
                   .deadline = 120s,
                   .leave =
                       [large] {
                         std::error_code error;
                         if (!large->empty()) fs::remove(*large, error);
                       }});
  // Checked again later, the copy shows what the backup drive lost and changed since.
  steps.push_back({.name = "backup-verify-mismatches",
                   .enter =
                       [backupDrive] {
                         // Unlike backUp, verify takes the copy's own folder, so the name is added
                         // here.
                         const fs::path copy = backupDrive / BackupScreen::destinationName;
                         std::error_code error;
                         int changed = 0;
                         // If the folder cannot be opened, the iterator starts at its end and the
                         // error is not thrown; the count then stays 0 and the test after the loop
                         // gives the reason.
                         for (const auto& entry : fs::directory_iterator(copy / "zim", error)) {
                           // The first entry is deleted and the second gets extra bytes, giving
                           // one missing and one differing copy. Directory order is not specified,
                           // so which book suffers which may vary.
                           if (changed == 0) fs::remove(entry.path(), error);
                           else std::ofstream(entry.path(), std::ios::binary | std::ios::app) << "bit rot";
                           if (++changed == 2) break;
                         }
                         if (changed < 2) return QString("the tour's backup holds fewer than two books");
                         auto* view = shownView<BackupView>("screen-backup");
                         if (!view) return QString("the backup screen is not shown");
                         view->screen().verify(copy);
                         return QString();
                       },
                   .shown = []() -> QWidget* {
                     auto* view = shownView<BackupView>("screen-backup");
                     if (!view) return nullptr;
                     const auto& result = view->screen().verifyResult();
                     // The result also holds a line while the verification runs, so the end of the
                     // run is awaited before its text is searched.
                     return !view->screen().running() && result && result->find("differ") != std::string::npos
                                ? view
                                : nullptr;
                   },
                   .deadline = 60s});
}

}  // namespace lh
