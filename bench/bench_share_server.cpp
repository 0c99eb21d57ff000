// Serves a library folder with the share server until stopped, for bench/share_vs_nginx.sh.
// Usage: bench_share_server LIBRARY PORT. An index without saved pages gets 2,000 generated
// page passages first, so that /search has work to do, and every file of the videos folder is
// recorded as a video (the share serves only those).

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/care/LocalShareServer.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"

namespace {

void seedPages(lh::SQLiteDatabase& db) {
  const auto count = db.scalar("SELECT count(*) FROM pages");
  if (count.asInteger() && *count.asInteger() > 0) return;
  const char* words[] = {"water", "filter", "boil", "shelter", "radio", "battery", "first",
                         "aid",   "bleeding", "splint", "map",   "compass", "fire",  "stove"};
  db.transaction([&] {
    for (int page = 0; page < 200; ++page) {
      const std::string id = "p" + std::to_string(page);
      db.executeOnQueue(
          "INSERT INTO pages(id, url, title, file_name, captured_at) VALUES (?, ?, ?, ?, 0)",
          {lh::SQLiteDatabase::Value::text(id),
           lh::SQLiteDatabase::Value::text("https://example.org/" + id),
           lh::SQLiteDatabase::Value::text("Page " + id),
           lh::SQLiteDatabase::Value::text(id + ".html")});
      for (int chunk = 0; chunk < 10; ++chunk) {
        std::string text;
        for (int word = 0; word < 120; ++word) {
          text += words[(page * 7 + chunk * 3 + word * 5) % 14];
          text += ' ';
        }
        db.executeOnQueue("INSERT INTO page_chunks(page_id, ord, text) VALUES (?, ?, ?)",
                          {lh::SQLiteDatabase::Value::text(id),
                           lh::SQLiteDatabase::Value::integer(chunk),
                           lh::SQLiteDatabase::Value::text(text)});
        db.executeOnQueue(
            "INSERT INTO page_chunks_fts(rowid, chunk_id, page_id, title, text) VALUES "
            "(last_insert_rowid(), last_insert_rowid(), ?, ?, ?)",
            {lh::SQLiteDatabase::Value::text(id),
             lh::SQLiteDatabase::Value::text("Page " + id),
             lh::SQLiteDatabase::Value::text(text)});
      }
    }
  });
}

// The share serves only the videos the index records: each file in the videos folder that it
// does not list is recorded as one.
void recordVideos(lh::SQLiteDatabase& db, const std::filesystem::path& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    db.execute(
        "INSERT INTO videos(id, title, file_name, status) SELECT ?, ?, ?, 'downloaded' WHERE NOT "
        "EXISTS (SELECT 1 FROM videos WHERE file_name = ?)",
        {lh::SQLiteDatabase::Value::text("bench-" + name), lh::SQLiteDatabase::Value::text(name),
         lh::SQLiteDatabase::Value::text(name), lh::SQLiteDatabase::Value::text(name)});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s LIBRARY PORT\n", argv[0]);
    return 2;
  }
  const lh::LibraryLayout layout(argv[1]);
  layout.createIfNeeded();
  auto database = std::make_shared<lh::IndexDatabase>(layout.databaseURL());
  seedPages(*database->db());
  recordVideos(*database->db(), layout.videosFolder());
  lh::LocalShareServer::Options options;
  options.addresses = [] { return std::vector<std::string>(); };
  lh::LocalShareServer server(layout, database, [] { return 8765; },
                              static_cast<std::uint16_t>(std::atoi(argv[2])), options);
  server.start();
  std::printf("serving %s on 127.0.0.1:%s\n", argv[1], argv[2]);
  std::fflush(stdout);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
