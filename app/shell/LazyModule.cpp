/*
 * Finds a shared library among a few candidate paths, loads it, and accepts it after its version
 * function returns the expected number. The outcome is kept in loaded_ or error_, so load() does
 * its work once and later calls repeat the answer. resolve() goes through load() first, so callers
 * need no separate loading step.
 */
#include "app/shell/LazyModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QtDebug>

#include <utility>

#include "core/storage/BuildTree.h"

namespace lh {

LazyModule::LazyModule(QString fileName, const char* versionSymbol, int interfaceVersion)
    : fileName_(std::move(fileName)),
      versionSymbol_(versionSymbol),
      interfaceVersion_(interfaceVersion) {}

QStringList LazyModule::candidatePaths(const QString& fileName) {
  const QDir programFolder(QCoreApplication::applicationDirPath());
  QStringList paths{programFolder.filePath(QStringLiteral("../lib/larkspurhold/") + fileName),
                    programFolder.filePath(fileName)};
  if (const auto built = BuildTree::builtFile(fileName.toStdString())) {
    const QString buildPath = QString::fromStdString(built->string());
    if (!paths.contains(buildPath)) paths << buildPath;
  }
  return paths;
}

bool LazyModule::load() {
  if (loaded_) return true;
  if (!error_.isEmpty()) return false;

  // Every symbol bound now, so a module that does not fit this executable fails here, not in
  // the middle of a screen.
  library_.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
  QStringList tried;
  bool found = false;
  // A file that is absent or fails to load leaves its reason in `tried` and the search goes on.
  // The first that loads ends it, even if its version is refused below.
  for (const QString& path : candidatePaths(fileName_)) {
    if (!QFileInfo::exists(path)) {
      tried << path + QObject::tr(": not there");
      continue;
    }
    library_.setFileName(path);
    if (library_.load()) {
      found = true;
      break;
    }
    tried << library_.errorString();
  }
  if (!found) {
    error_ = QObject::tr("The part of Larkspurhold in %1 could not be loaded (%2).")
                 .arg(fileName_, tried.join(QStringLiteral("; ")));
  } else if (auto version = reinterpret_cast<int (*)()>(library_.resolve(versionSymbol_));
             version == nullptr) {
    error_ = QObject::tr("%1 is not a part of Larkspurhold.").arg(library_.fileName());
  } else if (version() != interfaceVersion_) {
    error_ = QObject::tr("%1 belongs to another version of Larkspurhold.").arg(library_.fileName());
  } else {
    loaded_ = true;
    return true;
  }
  // Reached by the three failure branches; error_ is now set, which makes later calls return false
  // at once.
  qWarning().noquote() << "Larkspurhold:" << error_;
  return false;
}

void* LazyModule::resolve(const char* symbol) {
  if (!load()) return nullptr;
  return reinterpret_cast<void*>(library_.resolve(symbol));
}

}  // namespace lh
