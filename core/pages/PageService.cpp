#include "core/pages/PageService.h"

#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "core/pages/WebAddress.h"
#include "core/storage/Checksum.h"
#include "core/storage/FTSQuery.h"
#include "core/storage/FileError.h"
#include "core/storage/JSONCoding.h"
#include "core/storage/LibraryTree.h"
#include "core/storage/Log.h"
#include "core/storage/Trash.h"
#include "core/storage/UUID.h"
#include "core/storage/UserFacingError.h"
#include "core/text/HTMLText.h"
#include "core/text/Unicode.h"
#include "core/text/Utf8.h"

namespace lh {
namespace {

// One pass over the folder at a time in this process, whichever service object runs it: a pass
// started while another still runs (the library opened again, a pack installed, a rebuild) would
// otherwise take the same files in twice.
std::mutex reconcilePass;

// Held from the moment a page file is put in place (or taken away) until its rows agree with it,
// by every service object of the process. A pass that saw the file a moment earlier, before its
// rows, would otherwise take it for a loose file and import it again under another address.
std::mutex pageFiles;

using Value = SQLiteDatabase::Value;
namespace fs = std::filesystem;

constexpr std::size_t passageTarget = 900;
constexpr std::size_t passageMaximum = 1400;

// How the archiver marks the address a page came from.
constexpr std::string_view sourceMarker = "name=\"larkspurhold-source\" content=\"";

Instant wholeSeconds(Instant instant) { return std::chrono::floor<std::chrono::seconds>(instant); }

Instant now() { return std::chrono::system_clock::now(); }

std::int64_t fileSize(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

// The file's bytes, at most `limit` + 1 of them (enough to tell it is over the limit).
std::string readWholeFile(const fs::path& file,
                          std::size_t limit = std::numeric_limits<std::size_t>::max() - 1) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw FileError("open", file, errno != 0 ? errno : ENOENT);
  std::string contents;
  std::array<char, 65536> chunk{};
  while (contents.size() <= limit && stream) {
    const std::size_t want = std::min(chunk.size(), limit + 1 - contents.size());
    stream.read(chunk.data(), static_cast<std::streamsize>(want));
    contents.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
  }
  if (stream.bad()) throw FileError("read", file, errno != 0 ? errno : EIO);
  return contents;
}

// The file's own address: "file://" and its path, with what an address may not hold escaped.
std::string fileAddress(const fs::path& file) {
  std::string result = "file://";
  for (const unsigned char c : fs::absolute(file).string()) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      result.push_back(static_cast<char>(c));
    } else {
      result += fmt::format("%{:02X}", c);
    }
  }
  return result;
}

// The address in the file's source meta element. The archiver writes it as an attribute
// value, with "&" as "&amp;", so it is decoded before use: otherwise an address holding "&"
// would come back as another address, with another id.
std::optional<std::string> sourceAddress(std::string_view html) {
  const auto marker = html.find(sourceMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  const auto start = marker + sourceMarker.size();
  const auto end = html.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string address = HTMLText::decodeEntities(html.substr(start, end - start));
  if (address.empty() || !WebAddress::scheme(address)) return std::nullopt;
  return address;
}

}  // namespace

// --- Records ----------------------------------------------------------------------------------

SavedPage SavedPage::fromRow(const SQLiteDatabase::Row& row) {
  SavedPage page;
  page.id = row.string("id").value_or("");
  const auto url = row.string("url");
  page.url = url && WebAddress::scheme(*url) ? *url : "about:blank";
  page.title = row.string("title").value_or("");
  page.fileName = row.string("file_name").value_or("");
  page.capturedAt = row.date("captured_at").value_or(now());
  page.sizeBytes = row.int64("size_bytes").value_or(0);
  page.textLength = row.int64("text_length").value_or(0);
  page.excerpt = row.string("excerpt").value_or("");
  page.lastError = row.string("last_error");
  return page;
}

std::string PageSidecar::encodedPretty() const {
  const nlohmann::json json = {{"assetCount", assetCount},
                               {"capturedAt", formatISO8601(capturedAt)},
                               {"id", id},
                               {"title", title},
                               {"url", url}};
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string PageSidecar::encodedCompact() const {
  nlohmann::ordered_json json;
  json["id"] = id;
  json["url"] = url;
  json["title"] = title;
  json["capturedAt"] = formatISO8601(capturedAt);
  json["assetCount"] = assetCount;
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PageSidecar PageSidecar::decode(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object())
    throw DecodingError("The page sidecar is not a JSON object.", "");
  const auto string = [&](const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string())
      throw DecodingError(fmt::format("The page sidecar has no text \"{}\".", key), key);
    return found->get<std::string>();
  };
  PageSidecar sidecar;
  sidecar.id = string("id");
  sidecar.url = string("url");
  sidecar.title = string("title");
  const std::string captured = string("capturedAt");
  const auto instant = parseISO8601(captured);
  if (!instant || captured.find('.') != std::string::npos)
    throw DecodingError("The page sidecar's capturedAt is no date-time.", "capturedAt");
  sidecar.capturedAt = *instant;
  const auto count = json.find("assetCount");
  if (count == json.end() || !count->is_number_integer())
    throw DecodingError("The page sidecar has no whole number \"assetCount\".", "assetCount");
  sidecar.assetCount = count->get<std::int64_t>();
  return sidecar;
}

// --- The store --------------------------------------------------------------------------------

PageService::PageService(LibraryLayout layout, std::shared_ptr<IndexDatabase> database,
                         PageArchiver archiver)
    : layout_(std::move(layout)), database_(std::move(database)), archiver_(std::move(archiver)) {}

std::string PageService::pageID(std::string_view url) {
  return Checksum::sha256(url).substr(0, 16);
}

fs::path PageService::fileURL(const SavedPage& page) const {
  return layout_.pagesFolder() / page.fileName;
}

bool PageService::hasRowFor(const std::string& fileName) const {
  return !database_->db()
              ->query("SELECT 1 FROM pages WHERE file_name = ? LIMIT 1", {Value::text(fileName)})
              .empty();
}

fs::path PageService::sidecarURL(const std::string& id) const {
  return layout_.pagesFolder() / (id + ".json");
}

SavedPage PageService::capture(const std::string& url, std::stop_token stop) const {
  const std::string id = pageID(url);
  const PageArchiver::Capture capture = archiver_.capture(url, std::move(stop));
  layout_.createIfNeeded();

  const LibraryTree tree(layout_);
  const fs::path staging = layout_.stagingFolder() / (id + ".html." + newUUIDString() + ".part");
  tree.writeAtomically(staging, capture.html);
  const fs::path target = layout_.pagesFolder() / (id + ".html");
  std::unique_lock filesAgree(pageFiles);
  tree.rename(staging, target);

  PageSidecar sidecar{.id = id,
                      .url = url,
                      .title = capture.title,
                      .capturedAt = wholeSeconds(now()),
                      .assetCount = capture.assetCount};
  tree.writeAtomically(sidecarURL(id), sidecar.encodedPretty());

  storeRows(id, url, capture.title, target.filename().string(), sidecar.capturedAt,
            fileSize(target), capture.text);
  filesAgree.unlock();
  auto stored = page(id);
  if (!stored) throw Error(fmt::format("The saved page {} was removed while it was saved.", url));
  return *stored;
}

SavedPage PageService::refresh(const SavedPage& page, std::stop_token stop) const {
  try {
    return capture(page.url, std::move(stop));
  } catch (const Cancelled&) {
    // The user stopped it: the page did not fail.
    throw;
  } catch (...) {
    const UserFacingError failure = UserFacingError::from(std::current_exception());
    try {
      database_->db()->execute("UPDATE pages SET last_error = ? WHERE id = ?",
                               {Value::text(failure.message()), Value::text(page.id)});
    } catch (const std::exception& error) {
      // The refresh's own failure is what the user must hear about.
      Log::pages().warning("Could not record the failed refresh of {}: {}", page.id, error.what());
    }
    throw;
  }
}

void PageService::storeRows(const std::string& id, const std::string& url, const std::string& title,
                            const std::string& fileName, Instant savedAt, std::int64_t size,
                            const std::string& text) const {
  const auto passages = HTMLText::chunk(text, passageTarget, passageMaximum);
  const auto textLength = static_cast<std::int64_t>(Unicode::characterCount(text));
  const std::string excerpt = HTMLText::excerpt(text);
  SQLiteDatabase& db = *database_->db();
  db.transaction([&] {
    db.executeOnQueue(
        "INSERT INTO pages(id, url, title, file_name, captured_at, size_bytes, text_length, "
        "excerpt, last_error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL)\n"
        "ON CONFLICT(id) DO UPDATE SET url=excluded.url, title=excluded.title, "
        "file_name=excluded.file_name, captured_at=excluded.captured_at,\n"
        "    size_bytes=excluded.size_bytes, text_length=excluded.text_length, "
        "excerpt=excluded.excerpt, last_error=NULL",
        {Value::text(id), Value::text(url), Value::text(title), Value::text(fileName),
         Value::fromDate(savedAt), Value::integer(size), Value::integer(textLength),
         Value::text(excerpt)});
    // Full-text rows carry their passage's row id: deleting by it touches only this page's
    // rows, where a match on page_id would read the whole index.
    db.executeOnQueue(
        "DELETE FROM page_chunks_fts WHERE rowid IN (SELECT id FROM page_chunks WHERE page_id = ?)",
        {Value::text(id)});
    db.executeOnQueue("DELETE FROM page_chunks WHERE page_id = ?", {Value::text(id)});
    for (std::size_t ord = 0; ord < passages.size(); ++ord) {
      db.executeOnQueue("INSERT INTO page_chunks(page_id, ord, text) VALUES (?, ?, ?)",
                        {Value::text(id), Value::integer(static_cast<std::int64_t>(ord)),
                         Value::text(passages[ord])});
      const std::int64_t chunkID = db.lastInsertRowIDOnQueue();
      db.executeOnQueue(
          "INSERT INTO page_chunks_fts(rowid, chunk_id, page_id, title, text) "
          "VALUES (?, ?, ?, ?, ?)",
          {Value::integer(chunkID), Value::integer(chunkID), Value::text(id), Value::text(title),
           Value::text(passages[ord])});
    }
  });
}

void PageService::deletePage(const SavedPage& page) const {
  const std::scoped_lock filesAgree(pageFiles);
  SQLiteDatabase& db = *database_->db();
  db.transaction([&] {
    db.executeOnQueue(
        "DELETE FROM page_chunks_fts WHERE rowid IN (SELECT id FROM page_chunks WHERE page_id = ?)",
        {Value::text(page.id)});
    db.executeOnQueue("DELETE FROM page_chunks WHERE page_id = ?", {Value::text(page.id)});
    db.executeOnQueue("DELETE FROM pages WHERE id = ?", {Value::text(page.id)});
  });
  const LibraryTree tree(layout_);
  if (!page.fileName.empty()) trashOrRemove(tree, fileURL(page));
  trashOrRemove(tree, sidecarURL(page.id));
}

std::vector<SavedPage> PageService::allPages() const {
  std::vector<SavedPage> pages;
  for (const auto& row : database_->db()->query("SELECT * FROM pages ORDER BY captured_at DESC"))
    pages.push_back(SavedPage::fromRow(row));
  return pages;
}

std::optional<SavedPage> PageService::page(const std::string& id) const {
  const auto rows = database_->db()->query("SELECT * FROM pages WHERE id = ?", {Value::text(id)});
  if (rows.empty()) return std::nullopt;
  return SavedPage::fromRow(rows.front());
}

std::vector<PageService::SearchHit> PageService::search(std::string_view query, int limit,
                                                        bool anyTerm) const {
  const auto match = FTSQuery::match(query, !anyTerm, anyTerm);
  if (!match || limit <= 0) return {};
  const auto rows = database_->db()->query(
      "SELECT f.page_id AS page_id, f.text AS chunk_text, snippet(page_chunks_fts, 3, '«', '»', "
      "'…', 24) AS snip, bm25(page_chunks_fts, 0, 0, 3.0, 1.0) AS score\n"
      "FROM page_chunks_fts f WHERE page_chunks_fts MATCH ? ORDER BY score LIMIT ?",
      {Value::text(*match), Value::integer(3 * static_cast<std::int64_t>(limit))});
  std::vector<SearchHit> hits;
  std::set<std::string> taken;
  for (const auto& row : rows) {
    const auto id = row.string("page_id");
    if (!id || taken.contains(*id)) continue;
    auto found = page(*id);
    if (!found) continue;
    taken.insert(*id);
    hits.push_back({.page = std::move(*found),
                    .snippet = row.string("snip").value_or(""),
                    .chunkText = row.string("chunk_text").value_or(""),
                    .score = -row.doubleValue("score").value_or(0)});
    if (static_cast<int>(hits.size()) >= limit) break;
  }
  return hits;
}

std::string PageService::importHTMLFile(const fs::path& file,
                                        const std::optional<std::string>& address,
                                        const std::optional<std::string>& title,
                                        Instant savedAt) const {
  const std::scoped_lock filesAgree(pageFiles);
  return importPlacedFile(file, address, title, savedAt);
}

PageService::CopiedPage PageService::importCopiedFile(const fs::path& copy,
                                                      const fs::path& original,
                                                      Instant savedAt) const {
  const std::scoped_lock filesAgree(pageFiles);
  return importPage(copy, std::nullopt, std::nullopt, savedAt, fileAddress(original), true);
}

std::string PageService::importPlacedFile(const fs::path& file,
                                          const std::optional<std::string>& address,
                                          const std::optional<std::string>& title,
                                          Instant savedAt) const {
  return importPage(file, address, title, savedAt, fileAddress(file), false).id;
}

PageService::CopiedPage PageService::importPage(const fs::path& file,
                                                const std::optional<std::string>& address,
                                                const std::optional<std::string>& title,
                                                Instant savedAt, const std::string& ownAddress,
                                                bool keepSaved) const {
  // A page no capture would download is not read either: the size is checked before a byte of
  // it is, and again on what was read, in case the file grew in between.
  const std::size_t limit = archiver_.options().maxPageBytes;
  std::error_code sizeError;
  const std::uintmax_t size = fs::file_size(file, sizeError);
  if (!sizeError && size > limit)
    throw PageArchiver::pageTooLarge(file.filename().string(), size, limit);
  const std::string html = readWholeFile(file, limit);
  if (html.size() > limit)
    throw PageArchiver::pageTooLarge(file.filename().string(), html.size(), limit);
  if (!isValidUtf8(html)) throw FileError("read as UTF-8 text", file, EILSEQ);
  const HTMLText::Extraction extraction = HTMLText::extract(html);

  std::string url = address.value_or("");
  if (url.empty()) url = sourceAddress(html).value_or(ownAddress);
  const std::string id = pageID(url);
  const std::string fileName = id + ".html";
  const fs::path destination = layout_.pagesFolder() / fileName;
  const LibraryTree tree(layout_);
  if (keepSaved && file.filename() != fileName && hasRowFor(fileName)) {
    try {
      if (tree.read(destination, limit) == html) return {id, true};
    } catch (const FileError&) {
      // A page file that cannot be read is replaced by the one imported.
    }
  }
  if (file.filename() != fileName) {
    tree.remove(destination);
    tree.moveIn(file, destination);
  }
  storeRows(id, url, title.value_or(extraction.title), fileName, savedAt, fileSize(destination),
            extraction.body);
  return {id, false};
}

PageService::Reconciliation PageService::reconcile() const {
  const std::scoped_lock alone(reconcilePass);
  const LibraryTree tree(layout_);
  std::vector<fs::path> entries;
  try {
    for (const auto& entry : tree.list(layout_.pagesFolder())) {
      // A page file that is a link may lead to anyone's files: it is not read.
      if (entry.kind == LibraryTree::Kind::file) {
        entries.push_back(layout_.pagesFolder() / entry.name);
      }
    }
  } catch (const FileError&) {
    return {};  // a pages folder that cannot be read (or is a link) adds nothing
  }
  std::sort(entries.begin(), entries.end());

  std::set<std::string> known;
  for (const auto& page : allPages()) known.insert(page.fileName);

  Reconciliation result;
  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    if (entry.extension() != ".html" || known.contains(name)) continue;
    // The listing is a moment old: an import or a capture may since have moved this file to its
    // page's name, or written its rows. What holds now decides.
    const std::scoped_lock filesAgree(pageFiles);
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(entry, missing)) || hasRowFor(name)) continue;
    std::optional<PageSidecar> sidecar;
    fs::path sidecarFile = entry;
    sidecarFile.replace_extension(".json");
    try {
      sidecar = PageSidecar::decode(tree.read(sidecarFile));
    } catch (const std::exception&) {
      // No readable sidecar: the file is indexed from what it holds.
    }
    std::optional<std::string> address;
    if (sidecar && WebAddress::scheme(sidecar->url)) address = sidecar->url;
    std::string id;
    try {
      id = importPlacedFile(entry, address, sidecar ? std::optional(sidecar->title) : std::nullopt,
                            sidecar ? sidecar->capturedAt : wholeSeconds(now()));
    } catch (const std::exception& failure) {
      // One bad file must not keep every later page out of the index at every opening.
      Log::pages().warning("Could not index the saved page {}: {}", entry.string(), failure.what());
      ++result.failed;
      continue;
    }
    if (!sidecar) {
      if (const auto stored = page(id)) {
        const PageSidecar fresh{.id = stored->id,
                                .url = stored->url,
                                .title = stored->title,
                                .capturedAt = stored->capturedAt,
                                .assetCount = 0};
        try {
          tree.writeAtomically(sidecarURL(id), fresh.encodedCompact());
        } catch (const FileError&) {
          // a sidecar that cannot be written is made next time
        }
      }
    }
    ++result.indexed;
  }
  return result;
}

}  // namespace lh
