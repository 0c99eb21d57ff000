// Backup and verification beside their peers, on one library of about 2 GiB (one 1 GiB file,
// 200 files of 4 MiB, 2,000 of 16 KiB) with warm caches, all on the file system of the working
// folder. Both sides end with their copies on the drive: ours flushes before it writes its
// records, so the peer's copy is followed by sync. In alternating rounds it times:
//   a first backup into an empty folder   vs  rsync -a && sync (and that plus sha256sum of
//                                              both trees, the peer of our read-back proof);
//   a second run with nothing changed     vs  a second rsync -a && sync;
//   verifyAll over the same files          vs  openssl dgst -sha256 of them.
// LH_BENCH_BACKUP_SCALE (default 1) scales every file count and size down for a quick look.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/care/BackupService.h"
#include "core/care/LibraryMaintenance.h"
#include "core/storage/Checksum.h"
#include "core/storage/IndexDatabase.h"
#include "core/storage/LibraryLayout.h"

namespace fs = std::filesystem;
using namespace lh;

namespace {

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void writeRandom(const fs::path& file, std::size_t size, std::mt19937_64& random) {
  std::ofstream out(file, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::size_t written = 0; written < size;) {
    for (auto& word : block) word = random();
    const std::size_t count = std::min(size - written, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count));
    written += count;
  }
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status != 0) std::fprintf(stderr, "peer command failed (%d): %s\n", status, command.c_str());
  return status;
}

}  // namespace

int main() {
  const double scale = std::getenv("LH_BENCH_BACKUP_SCALE") ? std::atof(std::getenv("LH_BENCH_BACKUP_SCALE")) : 1.0;
  const fs::path work = fs::absolute("bench-backup-work");
  fs::remove_all(work);
  const LibraryLayout layout(work / "Library");
  layout.createIfNeeded();
  auto database = std::make_shared<IndexDatabase>(layout.databaseURL());

  std::mt19937_64 random(42);
  std::vector<InstalledArtefact> artefacts;
  const auto add = [&](const fs::path& folder, ArtefactKind kind, const std::string& name, std::size_t size) {
    writeRandom(folder / name, size, random);
    InstalledArtefact artefact;
    artefact.id = name;
    artefact.kind = kind;
    artefact.fileName = name;
    artefact.sizeBytes = static_cast<std::int64_t>(size);
    artefact.sha256 = Checksum::sha256File(folder / name);
    database->upsertArtefact(artefact);
  };
  std::printf("making the library (scale %.3g)…\n", scale);
  add(layout.zimFolder(), ArtefactKind::zim, "big.zim", static_cast<std::size_t>((1ULL << 30) * scale));
  for (int i = 0; i < static_cast<int>(200 * scale); ++i)
    add(layout.modelsFolder(), ArtefactKind::model, "m" + std::to_string(i) + ".bin", 4 << 20);
  for (int i = 0; i < static_cast<int>(2000 * scale); ++i)
    add(layout.mapsFolder(), ArtefactKind::map, "s" + std::to_string(i) + ".pmtiles", 16 << 10);
  run("cat '" + layout.root().string() + "'/*/* > /dev/null");  // warm caches

  BackupService backup(layout, database);
  LibraryMaintenance maintenance(layout, database);
  const fs::path ours = work / "ours", peer = work / "peer";
  const std::string lib = layout.root().string();
  const std::string list = "find '" + lib + "/zim' '" + lib + "/models' '" + lib + "/maps' -type f -print0";

  const std::string rsync = "rsync -a '" + lib + "/' '" + peer.string() + "/' && sync";
  double firstOurs = 0, firstPeer = 0, firstPeerDigests = 0, againOurs = 0, againPeer = 0,
         verifyOurs = 0, verifyPeer = 0;
  const int rounds = 2;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(ours);
    fs::remove_all(peer);
    run("sync");
    firstOurs += seconds([&] {
      const auto report = backup.backup(ours);
      if (report.error) std::fprintf(stderr, "backup failed: %s\n", report.error->c_str());
    });
    firstPeer += seconds([&] { run(rsync); });
    firstPeerDigests += seconds([&] {
      run("cd '" + lib + "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null");
      run("cd '" + peer.string() + "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null");
    });
    againOurs += seconds([&] { backup.backup(ours); });
    againPeer += seconds([&] { run(rsync); });
    verifyOurs += seconds([&] { maintenance.verifyAll(); });
    verifyPeer += seconds([&] { run(list + " | xargs -0 openssl dgst -sha256 > /dev/null"); });
  }
  const double bytes = static_cast<double>(LibraryLayout::folderSize(layout.zimFolder()) +
                                           LibraryLayout::folderSize(layout.modelsFolder()) +
                                           LibraryLayout::folderSize(layout.mapsFolder()));
  const auto row = [&](const char* step, double mine, double theirs, const char* peerName) {
    std::printf("%-34s %8.2f s   %-40s %8.2f s   ratio %.2f\n", step, mine / rounds, peerName,
                theirs / rounds, mine / theirs);
  };
  std::printf("\nlibrary: %.2f GiB, %d rounds, times are means\n", bytes / (1 << 30), rounds);
  row("first backup (copy + verify)", firstOurs, firstPeer, "rsync -a && sync");
  row("first backup (copy + verify)", firstOurs, firstPeer + firstPeerDigests,
      "rsync -a && sync + sha256sum both trees");
  row("second backup, nothing changed", againOurs, againPeer, "rsync -a && sync again");
  row("verifyAll", verifyOurs, verifyPeer, "openssl dgst -sha256");
  std::printf("verifyAll throughput %.0f MB/s, openssl %.0f MB/s (%.2f× openssl's)\n",
              bytes * rounds / verifyOurs / 1e6, bytes * rounds / verifyPeer / 1e6,
              verifyPeer / verifyOurs);
  fs::remove_all(work);
  return 0;
}
