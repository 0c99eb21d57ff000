// The video library's speed beside its floors, printed side by side:
//
// 1. Transcript search: 200 questions through VideoRetriever::search (limit 6) over 200,000
//    transcript segments (2,000 videos × 100 segments of 40–80 words), alternating with the
//    same statements run directly through the sqlite3 C API, and with the statements as first
//    written (the full-text table joined on its segment_id column, then one video lookup per
//    row). p50 and p95 of each.
// 2. Parsing: 1,000,000 recorded yt-dlp progress lines through LineSplitter and
//    YtDlpProgressParser::parse, against LineSplitter alone on the same bytes; a 5,000-entry
//    listing through YtDlpInfo::decode against nlohmann::json::parse.
// 3. Download to searchable: finalizeDownload of a video with a one-hour subtitle file into
//    that index (re-recording it, so its earlier rows are replaced), against the same row writes
//    in one C API transaction; and the cost of one DELETE … WHERE video_id = ? on the
//    transcript's full-text table, which keyed rows avoid.
//
// Usage: bench_videos [FOLDER] (a scratch folder, default a fresh one under /tmp).

#include <fmt/format.h>
#include <sqlite3.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/assistant/RetrievalCoordinator.h"
#include "core/assistant/VideoRetriever.h"
#include "core/processes/LineSplitter.h"
#include "core/storage/FTSQuery.h"
#include "core/storage/IndexDatabase.h"
#include "core/videos/SubtitleParser.h"
#include "core/videos/VideoLibraryService.h"
#include "core/videos/YtDlpInfo.h"
#include "core/videos/YtDlpProgressParser.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fractional milliseconds on the steady clock, which changes to the system time don't disturb.
double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts its own copy, so the caller's samples keep their order, and picks the nearest rank instead
// of interpolating. With 200 samples, p 0.95 gives 0.95 × 199 + 0.5 = 189.55, hence index 189, and
// p 0.5 gives index 100. With six samples the median is index 3, the fourth smallest. `values`
// must not be empty, since size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

// Joins two of 16 syllables and one of four endings, 16 × 16 × 4 = 1,024. The order is fixed
// (kaka, kakast, kakane, kakara and so on), and word() treats the front of the list as the common
// words, so reordering changes the benchmark's data.
std::vector<std::string> vocabulary() {
  std::vector<std::string> words;
  const char* syllables[] = {"ka", "lo", "mi", "ter", "sun", "bar", "do", "vel",
                             "ri", "on", "pa", "tu",  "wes", "gan", "fo", "lim"};
  for (const char* a : syllables) {
    for (const char* b : syllables) {
      for (const char* c : {"", "st", "ne", "ra"}) words.push_back(std::string(a) + b + c);
    }
  }
  return words;  // 1,024 words
}

// A word, skewed toward the common ones as speech is.
const std::string& word(std::mt19937_64& random, const std::vector<std::string>& words) {
  // Cubing a uniform draw pushes it toward zero: half the draws are below 0.5, and 0.125 × 1023 is
  // about 127.9, so half of all words come from the first 128 entries. The result refers into
  // `words`, which must outlive it.
  const double u = std::uniform_real_distribution<>(0, 1)(random);
  return words[static_cast<std::size_t>(u * u * u * static_cast<double>(words.size() - 1))];
}

// Owns one prepared statement from construction to destruction, so the statement is finalized when
// an exception unwinds too. A failed prepare throws with SQLite's message. Parameter numbers start
// at 1, as in the C API.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &handle, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(handle); }
  void text(int i, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as id +
    // ".mp4" can be bound and be gone before run().
    sqlite3_bind_text(handle, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  void integer(int i, std::int64_t value) { sqlite3_bind_int64(handle, i, value); }
  void real(int i, double value) { sqlite3_bind_double(handle, i, value); }
  // Steps to the end, reading every column of every row; returns the row count.
  int run() {
    // The loop goes on for as long as a step yields a row. An INSERT or DELETE yields none, so its
    // single step does the work and 0 is returned.
    int rows = 0;
    while (sqlite3_step(handle) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(handle); ++c) (void)sqlite3_column_value(handle, c);
      ++rows;
    }
    // A statement has to be reset before new values can be bound. Clearing the bindings turns each
    // parameter to NULL, so callers bind the full set again before every run.
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    return rows;
  }
};

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The message belongs to SQLite, so it is copied before being freed and the copy travels in
    // the exception.
    const std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// 2,000 downloaded videos with 100 segments each, written as the video store writes them.
void fillIndex(const fs::path& file, const std::vector<std::string>& words) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // One transaction around all 2,000 videos and 200,000 segments; without it each INSERT would
  // commit by itself and filling the index would take far longer.
  exec(db, "BEGIN");
  Statement video(db,
                  "INSERT INTO videos(id, title, channel, description, duration_seconds, "
                  "file_name, file_size, status, downloaded_at) VALUES (?, ?, 'Channel', ?, 600, "
                  "?, 1000, 'downloaded', 1)");
  Statement meta(db,
                 "INSERT INTO videos_fts(rowid, video_id, title, channel, description) VALUES (?, "
                 "?, ?, 'Channel', ?)");
  Statement segment(db,
                    "INSERT INTO transcript_segments(video_id, start_seconds, end_seconds, text) "
                    "VALUES (?, ?, ?, ?)");
  Statement fts(
      db, "INSERT INTO transcript_fts(rowid, segment_id, video_id, text) VALUES (?, ?, ?, ?)");
  // A fixed seed, so repeated runs search the same text. Any extra draw added below shifts every
  // word after it.
  std::mt19937_64 random(7);
  for (int v = 0; v < 2000; ++v) {
    const std::string id = fmt::format("vid{:05}", v);
    std::string title = word(random, words) + " " + word(random, words) + " " + word(random, words);
    std::string description;
    for (int i = 0; i < 30; ++i) description += word(random, words) + " ";
    video.text(1, id);
    video.text(2, title);
    video.text(3, description);
    video.text(4, id + ".mp4");
    video.run();
    // The full-text row's key is computed from the video id, so the row can later be found by
    // rowid, as benchFinalize does when it deletes one, instead of by searching the video_id
    // column.
    meta.integer(1, lh::VideoLibraryService::searchRowid(id));
    meta.text(2, id);
    meta.text(3, title);
    meta.text(4, description);
    meta.run();
    for (int s = 0; s < 100; ++s) {
      std::string text;
      // random() % 41 is 0 to 40, so a segment has 40 to 80 words.
      const int count = 40 + static_cast<int>(random() % 41);
      for (int i = 0; i < count; ++i) text += (i ? " " : "") + word(random, words);
      segment.text(1, id);
      // Segments start 18 s apart and last 17 s: segment 0 covers 0 to 17 and segment 99 covers
      // 1782 to 1799.
      segment.real(2, s * 18.0);
      segment.real(3, s * 18.0 + 17);
      segment.text(4, text);
      segment.run();
      // Read straight after the segment's INSERT, because the next insert on this connection may
      // change it. It is bound twice below: as the rowid, which the current query joins on, and as
      // segment_id, which the first-written query joins on. Both queries therefore find the same
      // segments.
      const std::int64_t rowid = sqlite3_last_insert_rowid(db);
      fts.integer(1, rowid);
      fts.integer(2, rowid);
      fts.text(3, id);
      fts.text(4, text);
      fts.run();
    }
  }
  exec(db, "COMMIT");
  sqlite3_close(db);
}

void benchTranscriptSearch(const fs::path& databaseFile,
                           const std::shared_ptr<lh::VideoLibraryService>& library,
                           const std::vector<std::string>& words) {
  const lh::VideoRetriever retriever("videos", library);
  sqlite3* db = nullptr;
  // A connection of its own, opened read-only, so the direct statements run apart from the
  // library's connection and can't alter the index.
  sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // Ours, as the video store runs them.
  Statement transcripts(
      db,
      "SELECT v.*, s.start_seconds, s.text, f.rank FROM (SELECT rowid, rank FROM transcript_fts "
      "WHERE transcript_fts MATCH ? ORDER BY rank LIMIT ?) f JOIN transcript_segments s ON s.id = "
      "f.rowid JOIN videos v ON v.id = s.video_id ORDER BY f.rank");
  // The weights go by column: 0 makes the video id count for nothing, and a match in the title
  // counts four times one in the description. FTS5's bm25 gives better matches smaller values, so
  // ascending order puts the best first.
  Statement metadata(db,
                     "SELECT v.*, bm25(videos_fts, 0, 4.0, 2.0, 1.0) AS score FROM videos_fts f "
                     "JOIN videos v ON v.id = f.video_id WHERE videos_fts MATCH ? ORDER BY score "
                     "LIMIT ?");
  // As first written: join on the unindexed segment_id, one lookup per row.
  Statement oldTranscripts(
      db,
      "SELECT s.video_id AS video_id, s.start_seconds AS start_seconds, s.text AS text, "
      "bm25(transcript_fts) AS score\nFROM transcript_fts f JOIN transcript_segments s ON s.id = "
      "f.segment_id WHERE transcript_fts MATCH ? ORDER BY score LIMIT ?");
  Statement oldMetadata(db,
                        "SELECT video_id, bm25(videos_fts, 0, 4.0, 2.0, 1.0) AS score FROM "
                        "videos_fts WHERE videos_fts MATCH ? ORDER BY score LIMIT ?");
  // Serves both halves of the first-written variant, one run per video id.
  Statement lookup(db, "SELECT * FROM videos WHERE id = ?");

  std::mt19937_64 random(11);
  std::vector<double> service, direct, old;
  // Each question goes through all three variants before the next one starts, so a slow spell of
  // the machine touches them all instead of one.
  for (int q = 0; q < 200; ++q) {
    std::string question = "how do i";
    // Two to four vocabulary words follow the fixed opening. They are drawn evenly over the whole
    // list, unlike the skewed segment text, so questions mix common words with rare ones.
    const int terms = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < terms; ++i) question += " " + words[random() % words.size()];
    // Reduces the question to its search terms, joined by single spaces, with the coordinator's
    // own function.
    const std::string text = [&] {
      std::string joined;
      for (const auto& term : lh::RetrievalCoordinator::terms(question))
        joined += (joined.empty() ? "" : " ") + term;
      return joined;
    }();
    // Built outside the timed spans and shared by both C API variants. The retriever is given the
    // plain question instead, so whatever it does to turn that into a query counts in its time.
    const std::string match = *lh::FTSQuery::match(text, false, true);

    auto start = Clock::now();
    const auto passages = retriever.search(question, 6, {});
    service.push_back(millisecondsSince(start));

    start = Clock::now();
    transcripts.text(1, match);
    // Six transcript rows, the same limit the retriever is given, then three metadata rows. The
    // first-written variant below uses the same two limits, so the variants stay comparable.
    transcripts.integer(2, 6);
    transcripts.run();
    metadata.text(1, match);
    metadata.integer(2, 3);
    metadata.run();
    direct.push_back(millisecondsSince(start));

    start = Clock::now();
    oldTranscripts.text(1, match);
    oldTranscripts.integer(2, 6);
    std::vector<std::string> ids;
    while (sqlite3_step(oldTranscripts.handle) == SQLITE_ROW) {
      // The text pointer is valid only until the next step or reset, so the id is copied at once.
      ids.emplace_back(
          reinterpret_cast<const char*>(sqlite3_column_text(oldTranscripts.handle, 0)));
    }
    sqlite3_reset(oldTranscripts.handle);
    // unique() removes only neighbouring repeats, so the ids are sorted first. Hits in videos b,
    // a, b become a, b and cost two lookups, not three.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const auto& id : ids) {
      lookup.text(1, id);
      lookup.run();
    }
    oldMetadata.text(1, match);
    oldMetadata.integer(2, 3);
    std::vector<std::string> metaIds;
    while (sqlite3_step(oldMetadata.handle) == SQLITE_ROW) {
      metaIds.emplace_back(
          reinterpret_cast<const char*>(sqlite3_column_text(oldMetadata.handle, 0)));
    }
    sqlite3_reset(oldMetadata.handle);
    // These ids are looked up even when the transcript hits already fetched the same video, which
    // is part of this variant's cost.
    for (const auto& id : metaIds) {
      lookup.text(1, id);
      lookup.run();
    }
    old.push_back(millisecondsSince(start));
  }
  sqlite3_close(db);
  fmt::print("transcript search, 200 questions, 200,000 segments (ms)\n");
  fmt::print("  {:<44} p50 {:8.3f}  p95 {:8.3f}\n", "VideoRetriever::search (limit 6)",
             percentile(service, .5), percentile(service, .95));
  fmt::print("  {:<44} p50 {:8.3f}  p95 {:8.3f}\n", "same statements, sqlite3 C API",
             percentile(direct, .5), percentile(direct, .95));
  fmt::print("  {:<44} p50 {:8.3f}  p95 {:8.3f}\n", "statements as first written, C API",
             percentile(old, .5), percentile(old, .95));
  // Each ratio divides one p95 by another; it is not the p95 of per-question ratios. Above 1 in
  // the first means the service is slower than the bare statements, and below 1 in the second
  // means the current statements beat the first-written ones.
  fmt::print("  ratio service / C API at p95: {:.2f}; ours / first written at p95: {:.2f}\n",
             percentile(service, .95) / percentile(direct, .95),
             percentile(direct, .95) / percentile(old, .95));
}

void benchParsing() {
  const char* recorded[] = {
      "VARARERAZA 1024 59002 NA NA NA",
      "VARARERAZA 7168 59002 NA 3908068.5131938127 0",
      "VARARERAZA 31744 59002 NA 11271925.68371148 0",
      "VARARERAZA 59002 59002 NA 2920303.091831677 NA",
      "[download]  45.3% of ~ 12.34MiB at  1.00MiB/s ETA 00:07",
      "[download] Destination: /library/videos/one-1.mp4",
      "[info] one-1: Downloading 1 format(s): 0",
      "VARARERAZA 116 116 NA 99680.24257324319 0",
  };
  std::string bytes;
  // Cycles through the eight recorded lines, 125,000 copies of each, so progress lines and
  // yt-dlp's other output stay mixed throughout.
  for (int i = 0; i < 1'000'000; ++i) {
    bytes += recorded[i % 8];
    bytes += '\n';
  }
  // A view into `bytes`, which must not change from here on, since growing it could move the
  // storage.
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size());
  // Runs the whole input through a new splitter, with or without the parser, so the difference
  // between the two modes is the parser's share. The count returned is the number of lines the
  // parser accepted, and 0 when parsing is off.
  auto split = [&](bool parse) {
    lh::LineSplitter splitter("\r\n");
    std::size_t events = 0;
    // Feeds 64 KiB at a time, as a pipe would deliver output in pieces. Chunk edges fall inside
    // lines, so the splitter's joining of partial lines is part of the measurement.
    for (std::size_t at = 0; at < data.size(); at += 65536) {
      // The last chunk is usually shorter, and subspan() must not be asked for more than is left.
      // The input ends in a newline, so no partial line remains after it.
      for (const auto& line :
           splitter.append(data.subspan(at, std::min<std::size_t>(65536, data.size() - at)))) {
        if (parse && lh::YtDlpProgressParser::parse(line)) ++events;
      }
    }
    return events;
  };
  // Starts far above any real time, so the first round replaces it. The minimum is kept because
  // other load on the machine can only add time.
  double bestSplit = 1e9, bestParse = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    split(false);
    bestSplit = std::min(bestSplit, millisecondsSince(start));
    start = Clock::now();
    split(true);
    bestParse = std::min(bestParse, millisecondsSince(start));
  }
  fmt::print("progress lines, 1,000,000 recorded lines (ms, best of 3)\n");
  fmt::print("  {:<44} {:10.1f}\n", "LineSplitter + YtDlpProgressParser::parse", bestParse);
  fmt::print("  {:<44} {:10.1f}\n", "LineSplitter alone", bestSplit);
  // How many times the splitter's own time the full path takes: 1.50 means parsing adds half as
  // much again.
  fmt::print("  ratio: {:.2f}\n", bestParse / bestSplit);

  nlohmann::json listing = {
      {"_type", "playlist"}, {"id", "UCbench"}, {"title", "Bench channel"}, {"channel", "Bench"}};
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < 5000; ++i) {
    // The nested braces build JSON: a list made up of pairs that each begin with a string becomes
    // an object, other lists become arrays. Each entry is thus an object, and its thumbnails are
    // an array of two objects. Removing a brace level can silently change the shape.
    entries.push_back(
        {{"_type", "url"},
         {"ie_key", "Youtube"},
         {"id", fmt::format("v{:010}", i)},
         {"url", fmt::format("https://www.youtube.com/watch?v=v{:010}", i)},
         {"title", fmt::format("Video number {} about field skills", i)},
         {"description", nullptr},
         {"duration", 300.0 + i},
         {"view_count", 1000 + i},
         {"thumbnails",
          {{{"url", "https://i.ytimg.com/a.jpg"}, {"width", 168}, {"height", 94}},
           {{"url", "https://i.ytimg.com/b.jpg"}, {"width", 336}, {"height", 188}}}}});
  }
  listing["entries"] = entries;
  // Serialized once, before any timing, so both parsers read the same text.
  const std::string text = listing.dump();
  double bestDecode = 1e9, bestJson = 1e9;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    // `info` lives to the end of the round, as `parsed` does below, so freeing either result falls
    // outside its timing.
    const auto info = lh::YtDlpInfo::decode(text);
    bestDecode = std::min(bestDecode, millisecondsSince(start));
    // Guards the figure: a decode that dropped entries would look fast for doing less work, so the
    // benchmark stops instead.
    if (info.videos().size() != 5000) throw std::runtime_error("listing lost entries");
    start = Clock::now();
    const auto parsed = nlohmann::json::parse(text);
    bestJson = std::min(bestJson, millisecondsSince(start));
  }
  fmt::print("listing of 5,000 entries, {} bytes (ms, best of 5)\n", text.size());
  fmt::print("  {:<44} {:10.2f}\n", "YtDlpInfo::decode", bestDecode);
  fmt::print("  {:<44} {:10.2f}\n", "nlohmann::json::parse", bestJson);
  fmt::print("  ratio: {:.2f}\n", bestDecode / bestJson);
}

void benchFinalize(const fs::path& databaseFile, const lh::LibraryLayout& layout,
                   const std::shared_ptr<lh::VideoLibraryService>& library) {
  // One hour of captions, a cue every 3 s.
  std::string vtt = "WEBVTT\n\n";
  std::mt19937_64 random(3);
  const auto words = vocabulary();
  // 1,200 cues at 3 s each make 3,600 s. Cue 25 starts at 75 s and is written as 00:01:15.000 -->
  // 00:01:17.900. Start seconds are multiples of 3 up to 57, so adding 2 reaches 59 at most and
  // never has to carry into the minutes.
  for (int cue = 0; cue < 1200; ++cue) {
    vtt += fmt::format("{:02}:{:02}:{:02}.000 --> {:02}:{:02}:{:02}.900\n", cue * 3 / 3600,
                       cue * 3 / 60 % 60, cue * 3 % 60, cue * 3 / 3600, cue * 3 / 60 % 60,
                       cue * 3 % 60 + 2);
    for (int i = 0; i < 8; ++i) vtt += (i ? " " : "") + word(random, words);
    vtt += "\n\n";
  }
  const fs::path folder = layout.videosFolder();
  // The three files share the stem "hour", the id given to finalizeDownload below. Each stream is
  // a temporary that ends with its statement, so the files are flushed and closed before anything
  // reads them.
  std::ofstream(folder / "hour.mp4") << "not really a video";
  std::ofstream(folder / "hour.en.vtt") << vtt;
  std::ofstream(folder / "hour.jpg") << "a still";
  // Parsed once, outside the timings, so the floor covers only the database writes for these
  // segments and no reading or parsing of subtitles.
  const auto segments = lh::SubtitleParser::segments(lh::SubtitleParser::parse(vtt), 500, 20.0);

  std::vector<double> finalize, floor;
  sqlite3* db = nullptr;
  // The first round adds the video and the other five replace what it wrote, for both the service
  // and the floor, so the median reflects re-recording. The floor writes under its own id,
  // 'floor', and leaves the service's rows alone.
  for (int round = 0; round < 6; ++round) {
    auto start = Clock::now();
    library->finalizeDownload("hour", lh::VideoQuality::p480, std::nullopt, std::nullopt);
    finalize.push_back(millisecondsSince(start));

    sqlite3_open(databaseFile.c_str(), &db);
    start = Clock::now();
    // Takes the write lock at once instead of at the first write. The clock runs from here through
    // COMMIT, while opening and closing the connection stay outside it.
    exec(db, "BEGIN IMMEDIATE");
    {
      // Inserts the row in the first round and only sets its status in later ones. The inner block
      // finalizes these statements before the commit and before the connection is closed.
      Statement upsert(
          db,
          "INSERT INTO videos(id, title, file_name, file_size, status) VALUES ('floor', 'Floor', "
          "'floor.mp4', 1, 'downloaded') ON CONFLICT(id) DO UPDATE SET status = 'downloaded'");
      upsert.run();
      // The old full-text row goes first, because the INSERT that follows uses the same computed
      // rowid.
      Statement metaDelete(db, "DELETE FROM videos_fts WHERE rowid = ?");
      metaDelete.integer(1, lh::VideoLibraryService::searchRowid("floor"));
      metaDelete.run();
      Statement meta(db,
                     "INSERT INTO videos_fts(rowid, video_id, title) VALUES (?, 'floor', 'Floor')");
      meta.integer(1, lh::VideoLibraryService::searchRowid("floor"));
      meta.run();
      // Has to run before the segments are deleted: it finds the full-text rowids through
      // transcript_segments. In the other order the subquery would be empty and the old full-text
      // rows would stay behind.
      Statement ftsDelete(db,
                          "DELETE FROM transcript_fts WHERE rowid IN (SELECT id FROM "
                          "transcript_segments WHERE video_id = 'floor')");
      ftsDelete.run();
      Statement segmentDelete(db, "DELETE FROM transcript_segments WHERE video_id = 'floor'");
      segmentDelete.run();
      Statement segment(db,
                        "INSERT INTO transcript_segments(video_id, start_seconds, end_seconds, "
                        "text) VALUES ('floor', ?, ?, ?)");
      Statement fts(db,
                    "INSERT INTO transcript_fts(rowid, segment_id, video_id, text) VALUES (?, ?, "
                    "'floor', ?)");
      for (const auto& s : segments) {
        segment.real(1, s.start);
        segment.real(2, s.end);
        segment.text(3, s.text);
        segment.run();
        // Keeps the full-text rowid equal to the segment's id, which the DELETE above depends on
        // in the next round.
        const auto rowid = sqlite3_last_insert_rowid(db);
        fts.integer(1, rowid);
        fts.integer(2, rowid);
        fts.text(3, s.text);
        fts.run();
      }
    }
    exec(db, "COMMIT");
    floor.push_back(millisecondsSince(start));
    sqlite3_close(db);
  }
  sqlite3_open(databaseFile.c_str(), &db);
  auto start = Clock::now();
  // Looks for the 100 rows of one video by a column value. The full-text index can't answer a
  // plain comparison on a column, so the whole table is read. The rollback puts the rows back, and
  // its time is included. This is a single measurement, not a median.
  exec(db, "BEGIN; DELETE FROM transcript_fts WHERE video_id = 'vid00042'; ROLLBACK;");
  const double scan = millisecondsSince(start);
  sqlite3_close(db);
  fmt::print(
      "download to searchable, one hour of captions ({} segments) into 200,000 (ms, median of 6)\n",
      segments.size());
  fmt::print("  {:<44} {:10.1f}\n", "finalizeDownload", percentile(finalize, .5));
  fmt::print("  {:<44} {:10.1f}\n", "same row writes, one C API transaction",
             percentile(floor, .5));
  fmt::print("  ratio: {:.2f}\n", percentile(finalize, .5) / percentile(floor, .5));
  fmt::print("  {:<44} {:10.1f}\n", "one DELETE … WHERE video_id = ? (full-text)", scan);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path root =
      argc > 1 ? fs::path(argv[1])
               : fs::temp_directory_path() / fmt::format("bench-videos-{}", ::getpid());
  // Clears the folder before the run, and it is removed again at the end, so a FOLDER given on the
  // command line loses everything in it.
  fs::remove_all(root);
  const lh::LibraryLayout layout(root);
  layout.createIfNeeded();
  const auto words = vocabulary();
  { lh::IndexDatabase migrate(layout.databaseURL()); }
  auto start = Clock::now();
  // fillIndex only inserts, so the tables must exist already; opening and closing an IndexDatabase
  // just above comes first for that reason. Preparing a statement on a missing table would throw.
  fillIndex(layout.databaseURL(), words);
  fmt::print("index of 2,000 videos × 100 segments written in {:.1f} s\n\n",
             millisecondsSince(start) / 1000);
  // Opened after the bulk load, so the service starts on the finished index.
  auto database = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
  auto library = std::make_shared<lh::VideoLibraryService>(layout, database);
  benchTranscriptSearch(layout.databaseURL(), library, words);
  fmt::print("\n");
  benchParsing();
  fmt::print("\n");
  // Last because it writes to the index: the search benchmark has by then read exactly the 200,000
  // generated segments.
  benchFinalize(layout.databaseURL(), layout, library);
  fs::remove_all(root);
  return 0;
}
