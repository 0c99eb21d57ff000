// The app model's library-care operations: the offline drill and its fixes, the runner of
// foreign executables, and the diagnostics report.
#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QStandardPaths>

#include <sys/utsname.h>

#include <ctime>
#include <fstream>

#include "app/chat/ChatController.h"
#include "app/shell/AppModel.h"
#include "app/shell/ModelDisplayName.h"
#include "core/assistant/LlamaServerService.h"
#include "core/care/MemoryPressureMonitor.h"
#include "core/documents/DocumentService.h"
#include "core/care/RosettaStatus.h"
#include "core/processes/HelperBinary.h"
#include "core/processes/MachO.h"
#include "core/reference/KiwixServeService.h"
#include "core/storage/AtomicFile.h"
#include "core/storage/ByteFormat.h"
#include "core/storage/Config.h"
#include "core/storage/Resources.h"

namespace lh {

namespace {

// Turns the drill's own status into the one the rest of the app model uses. The switch has no
// default, so the compiler can point out a status added later; the last return is reached only by
// a value outside the enum.
ReadinessStatus statusOf(ReadinessReport::Status status) {
  switch (status) {
    case ReadinessReport::Status::pass: return ReadinessStatus::pass;
    case ReadinessReport::Status::warn: return ReadinessStatus::warn;
    case ReadinessReport::Status::fail: return ReadinessStatus::fail;
  }
  return ReadinessStatus::pass;
}

// Reads the whole file in binary, so the bytes come through unchanged. A file that cannot be
// opened gives the same empty string as an empty file, which diagnosticsText uses to leave the
// version lines out.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PRETTY_NAME of /etc/os-release, unquoted.
std::string systemName() {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // 12 is the length of "PRETTY_NAME=". A value of "Linux One" in quotes has its first and last
    // characters cut off; the size test comes first, so that size() - 2 cannot wrap around on a
    // value of one character.
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    return value;
  }
  return "Linux";
}

std::string kernelRelease() {
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return name.release;
}

}  // namespace

// Takes both the partial reports posted during a drill and the final one. Only the final one
// clears readinessRunning_, so a second drill stays barred while partial results are arriving. The
// overall status follows partial reports too and can change during a run.
void AppModel::publishReadiness(const ReadinessReport& report, bool finished) {
  readinessReport_ = report;
  if (finished) readinessRunning_ = false;
  lastDrillStatus_ = statusOf(report.overall());
  emit readinessChanged();
  emit lastDrillStatusChanged();
}

// Starts a drill unless one is running or no library is open. What the check needs is gathered
// into deps here, before the background work starts, so the worker reads its own copy of these
// members and not the model's. Results come back through publishReadiness.
void AppModel::runReadinessDrill() {
  if (!layout_ || !database_ || readinessRunning_) return;
  readinessRunning_ = true;
  emit readinessChanged();

  ReadinessCheck::Dependencies deps;
  deps.layout = *layout_;
  deps.database = database_;
  deps.reference = kiwix_;
  // The client is handed over only while the server runs; otherwise deps.llm keeps its default.
  // The model's name is set separately, from whatever model is loaded.
  if (llama_->isRunning()) deps.llm = llama_->client();
  if (const auto loaded = llama_->loadedModel()) deps.llmModelName = modelDisplayName(loaded->id());
  deps.coordinator = chat_->coordinator();
  deps.backupService = backupService_;
  deps.kiwixState = kiwixState_;
  deps.llamaState = llamaState_;
  // The list is made when the check calls this function, not here. It captures the document
  // service itself instead of the model, so the call does not go through AppModel.
  deps.documents = [documents = documentService_] {
    std::vector<ReadinessCheck::DocumentEntry> entries;
    for (const LibraryDocument& document : documents->allDocuments())
      entries.push_back({document.title, document.fileName});
    return entries;
  };
  deps.probeURL = readinessProbeURL;
  deps.binfmtFolder = binfmtFolder;

  runInBackground(
      this,
      [deps, self = self_, database = database_](std::stop_token) {
        const auto report = ReadinessCheck(deps).run([self](const ReadinessReport& partial) {
          // partial is a reference that belongs to the running check, so the posted lambda carries
          // a copy. It runs later, when the check may have moved on.
          postTo(self, [self, partial] { (*self)->publishReadiness(partial, false); });
        });
        try {
          // Written on the worker before the report is returned, so the attempt to store it is
          // over by the time the final report is published.
          database->set(summaryLine(report), "readiness.last");
        } catch (const std::exception&) {
          // The summary line is a convenience for backups; the report itself is on screen.
        }
        return report;
      },
      [this](Outcome<ReadinessReport>& outcome) {
        if (outcome.ok()) {
          publishReadiness(outcome.value(), true);
        } else {
          // A drill that threw has no final report. The last partial one, or that of an earlier
          // drill, stays in place, and only the running flag is cleared so that the drill can be
          // started again.
          readinessRunning_ = false;
          emit readinessChanged();
        }
      });
}

// Carries out the fix a readiness item names. The ids must stay in step with
// ReadinessTexts::fixTitle, which holds the button titles for the same ids. An unknown id does
// nothing, and "rebuild-index" and "verify" only open the maintenance section, where the user
// starts the work.
void AppModel::perform(const std::string& fix) {
  if (fix == "install-rosetta") {
    installRosetta();
  } else if (fix == "backup") {
    setSection(Section::backup);
  } else if (fix == "maps") {
    setSection(Section::maps);
  } else if (fix == "updates") {
    checkForLibraryUpdates(true);
  } else if (fix == "rebuild-index" || fix == "verify") {
    setSection(Section::maintenance);
  } else if (fix == "restart-kiwix") {
    restartHelper(false);
  } else if (fix == "restart-llm") {
    llmRequested_ = true;
    restartHelper(true);
  } else if (fix == "reinstall") {
    report(UserFacingError("Components missing", "This copy of Larkspurhold is incomplete.",
                           "Download Larkspurhold again and reinstall it."));
  }
}

// Works out afresh whether kiwix-serve needs an emulator and whether that emulator is absent. The
// binary's path is dereferenced only when needed is true, so isNeeded has to answer false when no
// binary was located.
void AppModel::computeRosettaMissing() {
  std::optional<std::filesystem::path> kiwix;
  if (const auto location = locate(HelperBinary::kiwixServe)) kiwix = location->url;
  // A non-empty machineArchitecture takes the place of the detected one; diagnosticsText follows
  // the same rule, so both judge the same machine.
  const auto machine =
      machineArchitecture.empty() ? RosettaStatus::machineArchitecture() : machineArchitecture;
  const bool needed = RosettaStatus::isNeeded(kiwix, machine);
  const bool missing =
      needed && !RosettaStatus::isInstalled(
                    RosettaStatus::foreignArchitectures(MachO::architectures(*kiwix), machine),
                    binfmtFolder);
  // The signal goes out only on a change, so this can be called repeatedly without causing
  // needless updates.
  if (missing != rosettaMissing_ || needed != rosettaNeeded_) {
    rosettaMissing_ = missing;
    rosettaNeeded_ = needed;
    emit rosettaChanged();
  }
}

bool AppModel::canInstallRosetta() {
  return !QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty();
}

namespace {

// Builds the error shared by the failed installs. Without a recovery text of its own, it tells the
// user to retry or to run the install command by hand.
UserFacingError emulatorNotInstalled(std::string message, std::string recovery = {}) {
  if (recovery.empty())
    recovery = "Try again while online, or run in a terminal: " +
               RosettaStatus::installCommandLine();
  return UserFacingError("The processor emulator was not installed", std::move(message),
                         std::move(recovery));
}

}  // namespace

// Runs the package install through pkexec without blocking the GUI. The process reports back by
// signals, and both ways it can end lead to finishRosettaInstall, which clears installingRosetta_
// and decides what the user is told.
void AppModel::installRosetta() {
  if (installingRosetta_) return;
  const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
  if (pkexec.isEmpty()) {
    // Nothing here can ask for the administrator's password: the user runs the command.
    computeRosettaMissing();
    // The user may have run the command since the last check. The emulator is then in place, and
    // the books are brought up to date instead of an error being shown.
    if (!rosettaMissing_) {
      syncReferenceBooks();
      return;
    }
    report(emulatorNotInstalled(
        "This computer has no pkexec to ask for the administrator's password, so Larkspurhold "
        "cannot install the emulator itself.",
        "While online, run in a terminal: " + RosettaStatus::installCommandLine()));
    return;
  }
  installingRosetta_ = true;
  rosettaInstallStatus_ = "Waiting for the administrator's password…";
  emit rosettaChanged();

  auto* installer = new QProcess(this);
  // Error output is merged into standard output, so the handler below sees it as well and the last
  // line can explain a failure.
  installer->setProcessChannelMode(QProcess::MergedChannels);
  // Shared by the two handlers that outlive this function: one keeps the newest line, the other
  // passes it on when the process ends.
  auto lastLine = std::make_shared<std::string>();
  connect(installer, &QProcess::readyReadStandardOutput, this, [this, installer, lastLine] {
    // Takes whole lines only. An unfinished line stays in the buffer until its end arrives or the
    // finished handler reads the rest.
    while (installer->canReadLine()) {
      const auto line = QString::fromUtf8(installer->readLine()).trimmed().toStdString();
      if (!line.empty()) *lastLine = line;
    }
    if (!lastLine->empty() && *lastLine != rosettaInstallStatus_) {
      rosettaInstallStatus_ = *lastLine;
      emit rosettaChanged();
    }
  });
  connect(installer, &QProcess::finished, this,
          [this, installer, lastLine](int code, QProcess::ExitStatus status) {
            const auto rest = QString::fromUtf8(installer->readAll()).trimmed().toStdString();
            // Keeps the last line of what was left: "one\ntwo" gives "two". Without a line break
            // find_last_of returns npos, and npos + 1 wraps to 0, so the whole text is kept.
            if (!rest.empty()) *lastLine = rest.substr(rest.find_last_of('\n') + 1);
            installer->deleteLater();
            // The exit code means nothing after a crash, so -1 stands for a run that did not end
            // normally.
            finishRosettaInstall(status == QProcess::NormalExit ? code : -1, *lastLine);
          });
  connect(installer, &QProcess::errorOccurred, this, [this, installer](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // the finished signal reports the rest
    // Qt sends no finished signal for a process that failed to start, so this handler does the
    // closing work. deleteLater is used because the process is still emitting this very signal.
    installer->deleteLater();
    finishRosettaInstall(-1, installer->errorString().toStdString());
  });
  QStringList arguments;
  for (const auto& argument : RosettaStatus::installArguments())
    arguments << QString::fromStdString(argument);
  installer->start(pkexec, arguments);
}

// Judges the install by a new look at the system, not by the exit code: if the emulator is now
// there, even a failing code counts as success. The exit code only chooses the message when it is
// still missing.
void AppModel::finishRosettaInstall(int exitCode, const std::string& lastLine) {
  installingRosetta_ = false;
  rosettaInstallStatus_.clear();
  computeRosettaMissing();
  // Sent even when computeRosettaMissing has already signalled, because the running flag and the
  // status text have changed as well.
  emit rosettaChanged();
  if (!rosettaMissing_) {
    syncReferenceBooks();
    return;
  }
  // pkexec ends with 126 when the password dialog was dismissed and 127 when it was refused.
  if (exitCode == 126 || exitCode == 127) {
    report(emulatorNotInstalled(
        "The administrator's password was not given, so nothing was installed."));
  } else if (exitCode == 0) {
    report(emulatorNotInstalled(
        "The package is installed, but no emulator for kiwix-serve's processor is registered "
        "yet.",
        "Restart the computer, then open Larkspurhold again."));
  } else if (exitCode < 0) {
    report(emulatorNotInstalled("The installer could not run" +
                                (lastLine.empty() ? std::string(".") : ": " + lastLine)));
  } else {
    report(emulatorNotInstalled("apt-get stopped with status " + std::to_string(exitCode) +
                                (lastLine.empty() ? std::string(".") : ": " + lastLine)));
  }
}

// Makes the time fit for a file name: the closing Z is dropped and colons become hyphens, so a
// time ending in 03:04:05Z ends in 03-04-05.
std::string AppModel::diagnosticsFileName(Instant now) {
  std::string text = formatISO8601(now);
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  for (auto& c : text)
    if (c == ':') c = '-';
  return "Larkspurhold-diagnostics-" + text + ".txt";
}

// Builds the report from the state at the moment of the call. The emulator's state is worked out
// again here instead of being read from rosettaMissing_, so the report does not depend on an
// earlier check.
std::string AppModel::diagnosticsText() const {
  std::string text = "Larkspurhold " + Config::appVersion() + " · " + systemName() + " " +
                     kernelRelease() + " · RAM " +
                     ByteFormat::stringUInt64(MemoryPressureMonitor::physicalMemory()) + "\n";
  std::string state;
  switch (libraryState_.kind) {
    case LibraryState::Kind::ready: state = "ready"; break;
    case LibraryState::Kind::none: state = "none"; break;
    case LibraryState::Kind::volumeMissing:
      state = "volumeMissing(path: \"" + libraryState_.path + "\")";
      break;
  }
  text += "Library: " + (layout_ ? layout_->root().string() : std::string("none")) + " · state " +
          state + "\n";
  text += "Helpers: ";
  for (std::size_t i = 0; i < allHelperBinaries.size(); ++i) {
    const auto helper = allHelperBinaries[i];
    const auto location = locate(helper);
    if (i) text += "; ";
    text += std::string(rawValue(helper)) + "=" + (location ? location->url.string() : "missing");
  }
  text += "\n";
  if (const auto bin = binDirectory()) {
    const auto versions = readText(*bin / "VERSIONS.txt");
    // The file's text goes in as it is, with a line break added if it lacks one, so that the next
    // entry starts on its own line.
    if (!versions.empty()) text += versions.ends_with("\n") ? versions : versions + "\n";
  }
  std::optional<std::filesystem::path> kiwix;
  if (const auto location = locate(HelperBinary::kiwixServe)) kiwix = location->url;
  const auto machine =
      machineArchitecture.empty() ? RosettaStatus::machineArchitecture() : machineArchitecture;
  const bool needed = RosettaStatus::isNeeded(kiwix, machine);
  // Where no emulator is needed this is true, so "needed: false installed: true" does not mean
  // that one was found.
  const bool installed =
      !needed || RosettaStatus::isInstalled(
                     RosettaStatus::foreignArchitectures(MachO::architectures(*kiwix), machine),
                     binfmtFolder);
  text += std::string("Processor emulator needed: ") + (needed ? "true" : "false") + " installed: " +
          (installed ? "true" : "false") + "\n";
  const auto loaded = llama_->loadedModel();
  text += "kiwix: " + kiwixState_.description() + " · llama: " + llamaState_.description() +
          " (" + (loaded ? modelDisplayName(loaded->id()) : std::string("none")) + ")\n";
  text += "Damaged books: ";
  for (std::size_t i = 0; i < damagedBooks_.size(); ++i)
    text += (i ? "; " : "") + damagedBooks_[i].file + ": " + damagedBooks_[i].reason;
  text += "\nInstalled artefacts: ";
  for (std::size_t i = 0; i < installed_.size(); ++i)
    text += (i ? ", " : "") + installed_[i].id + "@" + installed_[i].manifestVersion.value_or("?");
  text += "\n";
  if (readinessReport_) {
    text += "\nREADINESS (" + std::string(rawValue(readinessReport_->overall())) + "):\n";
    for (const auto& item : readinessReport_->items)
      text += "  [" + std::string(rawValue(item.status)) + "] " + item.title + ": " + item.detail + "\n";
  }
  text += "\n--- kiwix-serve output ---\n" + kiwix_->recentOutput() + "\n\n--- llama-server output ---\n" +
          llama_->recentOutput() + "\n";
  return text;
}

std::filesystem::path AppModel::exportDiagnostics(const std::filesystem::path& folder) {
  const auto file = folder / diagnosticsFileName(std::chrono::system_clock::now());
  AtomicFile::write(file, diagnosticsText());
  return file;
}

}  // namespace lh
