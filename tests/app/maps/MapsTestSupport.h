#pragma once
// Aids for the map tests: the loopback file server over a folder of maps (node), a resources
// folder whose bin/pmtiles is the double of the map tool, and a library holding test maps.

#include <QProcess>
#include <QString>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "core/processes/LocalHTTP.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/fixtures/TestMaps.h"

namespace lh::test {

// tests/fixtures/maps/file_server.mjs over `folder` for the life of the object.
class MapFileServer {
 public:
  explicit MapFileServer(const std::filesystem::path& folder) {
    process_.setProgram(QStringLiteral(LH_TEST_NODE));
    process_.setArguments({QString::fromStdString((TestMaps::tools() / "file_server.mjs").string()),
                           QString::fromStdString(folder.string())});
    process_.start();
    if (!process_.waitForStarted(30000)) throw std::runtime_error("file server did not start");
    std::string line;
    const bool ready = waitForEvents(
        [&] {
          if (process_.canReadLine()) line = process_.readLine().trimmed().toStdString();
          return line.rfind("listening on ", 0) == 0;
        },
        std::chrono::seconds(60));
    if (!ready) throw std::runtime_error("file server did not listen");
    port_ = std::stoi(line.substr(13));
  }
  ~MapFileServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }
  // How many requests (other than these questions) the server received.
  int requestCount() const { return std::stoi(stringOf(LocalHTTP::get(base() + "count", 30).first)); }

 private:
  QProcess process_;
  int port_ = 0;
};

// A resources folder whose bin/pmtiles runs the double of the map tool.
inline std::filesystem::path resourcesWithMapTool(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "bin");
  const auto tool = root / "bin" / "pmtiles";
  std::ofstream(tool) << "#!/bin/sh\nexec '" << LH_TEST_NODE << "' '"
                      << (TestMaps::tools() / "pmtiles_double.mjs").string() << "' \"$@\"\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  return root;
}

}  // namespace lh::test
