// Makes the demo library that scripts/run.sh opens: the project's two sample reference books
// (the field guide and the pocket encyclopedia, built with zimwriterfs by
// tests/fixtures/build_test_zims.py) in a library folder, recorded in its index as the installer
// records a downloaded book, two small maps built by the test fixtures, and the app's settings
// pointing at that library with setup completed. There is no model: the app then runs as it does
// when none is installed.
//
// Usage: lh_make_demo_library [--books FOLDER] [--root FOLDER]
//        lh_make_demo_library --documents FOLDER
//
//   --books      where build_test_zims.py put the books (default: the build's test books)
//   --root       the demo folder (default: build/demo), which receives
//                  library/   the library
//                  config/    XDG_CONFIG_HOME of the demo (larkspurhold/settings.json)
//                  data/      XDG_DATA_HOME of the demo (the helpers' pid file)
//                  cache/     XDG_CACHE_HOME of the demo
//   --documents  writes only the demo's three emergency documents into FOLDER: the build
//                makes the starter library's document pack from them
//                (scripts/starter_catalogue.py), so a newcomer's library answers as the demo does
//
// Running it again changes nothing that is already right: a book is copied only when the
// library's copy differs from the sample, rows are written by key, an unchanged book keeps its
// install time, and a setting is written only when it differs.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/DocumentService.h"
#include "core/pages/PageArchiver.h"
#include "core/pages/PageService.h"
#include "core/processes/HelperBinary.h"
#include "core/storage/AppSettings.h"
#include "core/storage/AtomicFile.h"
#include "core/storage/Checksum.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/InstalledArtefact.h"
#include "core/storage/LibraryLayout.h"
#include "core/storage/PhysicalMemory.h"
#include "core/storage/UserDefaults.h"
#include "core/storage/ZimBook.h"
#include "core/videos/Thumbnailer.h"
#include "core/videos/VideoLibraryService.h"
#include "tests/fixtures/documents/DocumentFixtures.h"

namespace {

namespace fs = std::filesystem;

// One sample book and the catalogue facts the installer would have recorded for it.
struct DemoBook {
  std::string fileName;
  std::string artefactId;
  std::string title;
  std::string description;
  lh::BookRole role;
};

// The field guide's artefact id begins with "zim-fieldguide", so the assistant's field-guide
// retriever takes it for one; the encyclopedia is an ordinary encyclopaedic book.
const std::vector<DemoBook>& demoBooks() {
  static const std::vector<DemoBook> books = {
      {"fieldguide.zim", "zim-fieldguide-en", "Field Guide",
       "First-aid procedures for the first minutes of an emergency", lh::BookRole::procedural},
      {"encyclopedia.zim", "zim-encyclopedia-en", "Pocket Encyclopedia",
       "A small general encyclopedia of everyday things", lh::BookRole::encyclopaedic},
  };
  return books;
}

struct Options {
  fs::path books = LH_DEMO_BOOKS_DIR;
  fs::path root = LH_DEMO_ROOT;
  std::optional<fs::path> documents;
};

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if ((argument == "--books" || argument == "--root") && i + 1 < argc) {
      (argument == "--books" ? options.books : options.root) = argv[++i];
    } else if (argument == "--documents" && i + 1 < argc) {
      options.documents = fs::absolute(argv[++i]).lexically_normal();
    } else {
      return std::nullopt;
    }
  }
  options.books = fs::absolute(options.books).lexically_normal();
  options.root = fs::absolute(options.root).lexically_normal();
  return options;
}

// Places `source` at `target` unless an identical file is there already. The copy goes to the
// library's staging folder first and is renamed into place, as a download is, so the reader
// never sees half a book.
bool installFile(const fs::path& source, const fs::path& target, const std::string& digest,
                 const lh::LibraryLayout& layout) {
  if (fs::exists(target) && fs::file_size(target) == fs::file_size(source) &&
      lh::Checksum::sha256File(target) == digest) {
    return false;
  }
  const fs::path staged = layout.stagingFolder() / (target.filename().string() + ".part");
  fs::copy_file(source, staged, fs::copy_options::overwrite_existing);
  fs::rename(staged, target);
  return true;
}

void recordBook(lh::IndexDatabase& index, const DemoBook& book, const fs::path& file,
                const std::string& digest) {
  const auto size = static_cast<std::int64_t>(fs::file_size(file));
  const auto earlier = index.artefact(book.artefactId);
  const bool unchanged = earlier && earlier->sha256 == digest;
  index.upsertArtefact({
      .id = book.artefactId,
      .kind = lh::ArtefactKind::zim,
      .path = "zim/" + book.fileName,
      .fileName = book.fileName,
      .sizeBytes = size,
      .sha256 = digest,
      .installedAt = unchanged ? earlier->installedAt : std::chrono::system_clock::now(),
  });
  index.upsertZimBook({
      .name = fs::path(book.fileName).stem().string(),
      .artefactId = book.artefactId,
      .fileName = book.fileName,
      .title = book.title,
      .description = book.description,
      .language = "eng",
      .sizeBytes = size,
      .role = book.role,
      .tier = lh::ContentTier::core,
  });
}

// Saved pages, made the way a capture makes them but from text written here (nothing is
// fetched): two guides, and one whose last refresh failed.
struct DemoPage {
  std::string url;
  std::string title;
  std::string body;
  std::optional<std::string> lastError;
};

std::vector<DemoPage> demoPages() {
  return {
      {"https://example.org/water/boiling", "Making water safe to drink",
       "<h1>Making water safe to drink</h1><p>Bring clear water to a rolling boil for one "
       "minute; above 2,000 metres, boil for three minutes. Let it cool in a covered pot.</p>"
       "<h2>Cloudy water</h2><p>Let cloudy water settle, then filter it through a clean cloth "
       "before boiling. Store treated water in clean, covered containers.</p>"
       "<ul><li>Boil for one minute</li><li>Cool covered</li><li>Store clean</li></ul>",
       std::nullopt},
      {"https://forum.example.net/t/solar-panel-wiring", "Wiring a small solar panel",
       "<h1>Wiring a small solar panel</h1><p>Connect the panel to the charge controller first, "
       "then the battery, and the load last. Fuse the battery line close to the battery.</p>",
       std::nullopt},
      {"https://example.com/knots/bowline", "The bowline knot",
       "<h1>The bowline knot</h1><p>A bowline makes a fixed loop that will not slip or bind, "
       "and is easy to untie after a load.</p>",
       "example.com answered HTTP 403."},
  };
}

void addDemoPages(const lh::LibraryLayout& layout) {
  const auto index = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
  const lh::PageArchiver archiver(lh::PageArchiver::Options{},
                                  [](const lh::WebRequest& request, std::stop_token) -> lh::WebResponse {
                                    throw std::runtime_error("the demo fetches nothing: " +
                                                             request.url);
                                  });
  const lh::PageService pages(layout, index, archiver);
  const std::string style =
      "<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;padding:0 1.5em;"
      "line-height:1.5;"
      "color:#222}h1{color:#2d5a3d}li{margin:.2em 0}</style>";
  for (const DemoPage& page : demoPages()) {
    const auto capture = archiver.archive("<!doctype html><html><head><title>" + page.title +
                                              "</title>" + style + "</head><body>" + page.body +
                                              "</body></html>",
                                          page.url);
    const fs::path staged = layout.pagesFolder() / "demo.html";
    {
      std::ofstream out(staged, std::ios::binary | std::ios::trunc);
      out << capture.html;
    }
    const std::string id = pages.importHTMLFile(staged, page.url, std::nullopt,
                                                std::chrono::system_clock::now());
    if (page.lastError) {
      index->db()->execute("UPDATE pages SET last_error = ? WHERE id = ?",
                           {lh::SQLiteDatabase::Value::text(*page.lastError),
                            lh::SQLiteDatabase::Value::text(id)});
    }
  }
  std::printf("demo: %zu saved pages\n", demoPages().size());
}

// The app's settings as first-run setup leaves them: the library chosen, setup completed.
void writeSettings(const fs::path& configHome, const lh::LibraryLayout& layout) {
  const fs::path folder = configHome / "larkspurhold";
  fs::create_directories(folder);
  lh::UserDefaults defaults(folder / "settings.json");
  lh::AppSettings settings(defaults, lh::physicalMemory());
  if (settings.libraryPath() != layout.root().string()) settings.setLibraryPath(layout.root().string());
  if (!settings.setupCompleted()) settings.setSetupCompleted(true);
}

// The demo's emergency documents, written into `folder`: a water manual (PDF, long enough for
// a citation of page 47), a radio handbook (EPUB) and first-aid notes (text). Each treats one
// subject, which the subject classifier finds in its words. Returns the files written.
std::vector<fs::path> writeEmergencyDocuments(const fs::path& folder) {
  fs::create_directories(folder);
  std::vector<std::vector<std::string>> pages;
  for (int page = 1; page <= 60; ++page) {
    pages.push_back({"Water treatment field manual, page " + std::to_string(page) + ".",
                     "Boil water for one minute to make it safe to drink; at altitude, boil for",
                     "three minutes. Filter cloudy water through a clean cloth first, then",
                     "disinfect it with unscented household bleach: two drops per litre.",
                     "Store treated water in clean, covered containers away from sunlight."});
  }
  lh::test::writePDF(folder / "water-treatment-manual.pdf", pages, "Water Treatment Field Manual");
  std::vector<std::pair<std::string, std::string>> chapters;
  for (const char* name : {"Choosing a radio", "Antennas", "Repeaters and frequencies",
                           "Emergency nets", "Morse code", "Batteries and power"}) {
    chapters.emplace_back(name, std::string(name) +
                                    ": how a ham radio operator keeps talking when the phones are "
                                    "down, with an antenna, a charged battery and a plan.");
  }
  lh::test::writeZip(folder / "radio-handbook.epub",
                     lh::test::epubEntries("Radio Operator's Handbook", chapters));
  std::ofstream(folder / "first_aid_notes.txt")
      << "First aid notes\n\nFor bleeding, press firmly on the wound with a clean cloth and keep "
         "pressing. For a burn, cool it under running water for twenty minutes. Splint a "
         "suspected fracture before moving the injured person.\n";
  return {folder / "water-treatment-manual.pdf", folder / "radio-handbook.epub",
          folder / "first_aid_notes.txt"};
}

// The documents of the Documents screen: the emergency documents. Imported (and so indexed)
// once.
void addDemoDocuments(const lh::LibraryLayout& layout,
                      const std::shared_ptr<lh::IndexDatabase>& index, const fs::path& scratch) {
  lh::DocumentService documents(layout, index);
  if (!documents.allDocuments().empty()) return;
  for (const fs::path& file : writeEmergencyDocuments(scratch)) documents.importDocument(file);
}

// Two short clips made by ffmpeg with subtitles, as if downloaded, and a channel whose listing
// names them beside videos not yet downloaded: the video screens then have something to show.
// The videos still to download come to more than the smallest size that Settings offers for
// asking before a large batch, so that the confirmation can be seen as a user meets it.
void addDemoVideos(const lh::LibraryLayout& layout, const std::shared_ptr<lh::IndexDatabase>& index) {
  lh::VideoLibraryService videos(layout, index);
  const auto source = videos.addSource("https://www.youtube.com/@larkspurhold-demo");
  const auto listing =
      lh::YtDlpInfo::decode(R"json({"title": "Field Skills (demo)", "channel": "Field Skills",
      "entries": [
        {"id": "demo-water", "title": "Making water safe to drink", "duration": 40, "upload_date": "20250412"},
        {"id": "demo-splint", "title": "Splinting a forearm with what you carry", "duration": 16, "upload_date": "20250301"},
        {"id": "demo-fire", "title": "Lighting a fire in wet weather", "duration": 754, "upload_date": "20250120"},
        {"id": "demo-knots", "title": "Five knots worth knowing", "duration": 1210, "upload_date": "20241102"},
        {"id": "demo-radio", "title": "Listening for emergency broadcasts", "duration": 433, "upload_date": "20240915"},
        {"id": "demo-shelter", "title": "A winter shelter from start to finish", "duration": 5400, "upload_date": "20240810"}]})json");
  index->db()->transaction([&] { videos.recordIndex(listing, listing.videos(), source.id); });
  struct Clip {
    const char* id;
    const char* title;
    int seconds;
    const char* subtitles;
  };
  const Clip clips[] = {
      {"demo-water", "Making water safe to drink", 40,
       "WEBVTT\n\n00:00:01.000 --> 00:00:05.000\nBring the water to a rolling boil for one full "
       "minute.\n\n00:00:06.000 --> 00:00:10.000\nAbove two thousand metres, boil it for three "
       "minutes.\n\n00:00:22.000 --> 00:00:28.000\nLet it cool in a clean, covered container."
       "\n\n00:00:30.000 --> 00:00:36.000\nWithout fuel, filter it through cloth and leave it "
       "in clear bottles in full sun for a day.\n"},
      {"demo-splint", "Splinting a forearm with what you carry", 16,
       "WEBVTT\n\n00:00:01.000 --> 00:00:06.000\nPad the splint and support the joints above "
       "and below the break.\n\n00:00:08.000 --> 00:00:14.000\nCheck the fingers stay warm and "
       "pink after tying.\n"},
  };
  const auto folder = layout.videosFolder();
  const auto ffmpeg = lh::locate(lh::HelperBinary::ffmpeg);
  for (const Clip& clip : clips) {
    const std::string id = clip.id;
    if (!fs::exists(folder / (id + ".mp4"))) {
      if (!ffmpeg) throw std::runtime_error("ffmpeg is missing: the demo videos cannot be made");
      const std::string command = "'" + ffmpeg->url.string() +
                                  "' -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 "
                                  "-f lavfi -i sine=frequency=440 -t " + std::to_string(clip.seconds) +
                                  " -c:v libx264 -pix_fmt yuv420p -c:a aac '" +
                                  (folder / (id + ".mp4")).string() + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make " + id);
    }
    lh::AtomicFile::write(folder / (id + ".en.vtt"), clip.subtitles);
    if (!fs::exists(folder / (id + ".jpg")) && ffmpeg) {
      lh::Thumbnailer::makeThumbnail(ffmpeg->url, folder / (id + ".mp4"), folder / (id + ".jpg"), 3.0);
    }
    const lh::VideoSidecar sidecar{.id = id, .title = clip.title, .channel = "Field Skills",
                                   .durationSeconds = clip.seconds, .quality = "480p",
                                   .fileName = id + ".mp4",
                                   .thumbnailFile = fs::exists(folder / (id + ".jpg"))
                                                        ? std::optional(id + ".jpg") : std::nullopt,
                                   .subtitleFile = id + ".en.vtt",
                                   .downloadedAt = std::chrono::time_point_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now())};
    lh::AtomicFile::write(folder / (id + ".json"), sidecar.encode());
    videos.recordDownload(sidecar, std::nullopt, source.id);
  }
}

void makeDemo(const Options& options) {
  if (!fs::exists(options.books / "stamp")) {
    throw std::runtime_error("the sample books are not built in " + options.books.string() +
                             " (cmake --build build --target lh_test_zims)");
  }
  for (const char* folder : {"config", "data", "cache"}) fs::create_directories(options.root / folder);

  const lh::LibraryLayout layout(options.root / "library");
  layout.createIfNeeded();
  auto shared = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
  lh::IndexDatabase& index = *shared;
  for (const DemoBook& book : demoBooks()) {
    const fs::path source = options.books / book.fileName;
    const fs::path target = layout.zimFolder() / book.fileName;
    const std::string digest = lh::Checksum::sha256File(source);
    const bool copied = installFile(source, target, digest, layout);
    recordBook(index, book, target, digest);
    std::printf("demo: %s %s\n", copied ? "installed" : "kept", book.fileName.c_str());
  }
  addDemoPages(layout);
  // The test maps (tests/fixtures/maps): a world overview and street detail around Denver.
  for (const char* map : {"world.pmtiles", "region.pmtiles"}) {
    const fs::path source = fs::path(LH_DEMO_MAPS_DIR) / map;
    if (!fs::exists(source)) continue;
    const bool copied = installFile(source, layout.mapsFolder() / map, lh::Checksum::sha256File(source), layout);
    std::printf("demo: %s %s\n", copied ? "installed" : "kept", map);
  }
  addDemoVideos(layout, shared);
  std::printf("demo: videos in %s\n", layout.videosFolder().c_str());
  addDemoDocuments(layout, shared, options.root / "cache" / "demo-documents");
  writeSettings(options.root / "config", layout);
  std::printf("demo: library %s, settings in %s\n", layout.root().c_str(),
              (options.root / "config").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--books FOLDER] [--root FOLDER] | --documents FOLDER\n",
                 argv[0]);
    return 2;
  }
  try {
    if (options->documents) {
      writeEmergencyDocuments(*options->documents);
    } else {
      makeDemo(*options);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "demo: %s\n", error.what());
    return 1;
  }
  return 0;
}
