#pragma once
// A library in a folder on the drive a test is about (a real exFAT drive, or the simulated one),
// with the services that bring the user's files into it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "core/documents/DocumentService.h"
#include "core/documents/LibraryImporter.h"
#include "core/documents/LocalVideoImport.h"
#include "core/pages/PageArchiver.h"
#include "core/pages/PageService.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"
#include "core/videos/VideoLibraryService.h"
#include "tests/support/TestSupport.h"

namespace lh::test {

struct DriveLibrary {
  explicit DriveLibrary(const std::filesystem::path& folder) : layout(folder) {}

  LibraryLayout layout;
  std::shared_ptr<IndexDatabase> database = [this] {
    layout.createIfNeeded();
    return std::make_shared<IndexDatabase>(layout.databaseURL());
  }();
  std::shared_ptr<DocumentService> documents = std::make_shared<DocumentService>(layout, database);
  std::shared_ptr<PageService> pages =
      std::make_shared<PageService>(layout, database, PageArchiver());
  std::shared_ptr<VideoLibraryService> videos =
      std::make_shared<VideoLibraryService>(layout, database);

  // The folder import as the app model wires it.
  LibraryImporter importer() const {
    return LibraryImporter(
        documents, layout,
        [pages = pages](const std::filesystem::path& copy, const std::filesystem::path& original) {
          return !pages->importCopiedFile(copy, original, std::chrono::system_clock::now())
                      .alreadySaved;
        },
        [videos = videos, layout = layout](const std::filesystem::path& file, bool copy) {
          return LocalVideoImport::importVideo(*videos, layout, file, copy);
        });
  }

  // What the stored document `name` holds.
  std::string stored(const std::string& name) const {
    return readFile(layout.documentsFolder() / name);
  }

  // The names in "documents", hidden ones among them.
  std::set<std::string> storedDocuments() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(layout.documentsFolder())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

}  // namespace lh::test
