// The whole drill against the real helpers (kiwix-serve on the test books, llama-server on the
// tiny model) inside a network namespace that has no way out: not one packet may try to leave
// loopback while it runs.
#include <gtest/gtest.h>

#include "core/assistant/LlamaServerService.h"
#include "core/assistant/LocalModel.h"
#include "core/processes/LocalHTTP.h"
#include "core/care/ReadinessCheck.h"
#include "core/reference/KiwixServeService.h"
#include "tests/core/care/CareFixtures.h"
#include "tests/fixtures/HelperBinFolder.h"
#include "tests/fixtures/TestZims.h"
#include "tests/fixtures/llama/LlamaFixtures.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/Ports.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using Status = ReadinessReport::Status;

// The reference points into the report, so the report must outlive it. An unknown id throws, which
// fails the test with the id in the message.
const ReadinessReport::Item& itemOf(const ReadinessReport& report, const std::string& id) {
  for (const auto& item : report.items)
    if (item.id == id) return item;
  throw std::runtime_error("no item " + id);
}

TEST(OfflineDrill, RunsWithTheRealHelpersAndSendsNothingOutside) {
  LH_RUN_IN_NETWORK_NAMESPACE();
  // A machine that refuses the set-up skips the test, since without isolation the packet counts
  // would prove nothing.
  if (const auto why = test::isolateNetwork()) GTEST_SKIP() << "network set-up refused: " << *why;

  test::CareLibrary library;
  // One bin folder with both real helpers.
  test::TempDir bin;
  fs::create_symlink(test::onSearchPath("kiwix-serve"), bin / "kiwix-serve");
  fs::create_directories(bin / "llama");
  // The llama folder is a real one filled with links, so everything beside the server in the
  // source folder is found next to it here too.
  for (const auto& entry : fs::directory_iterator(test::llama::binDir() / "llama"))
    fs::create_symlink(entry.path(), bin / "llama" / entry.path().filename());
  ::setenv("LARKSPURHOLD_BIN_DIR", bin.path().c_str(), 1);
  ::setenv("LLAMA_ARG_THREADS", "1", 1);

  // The database row and the copied file must carry the same file name. These two books are the 2
  // in the title checked below.
  for (const auto& [name, source] : {std::pair{"fieldguide", test::TestZims::fieldGuide()},
                                     std::pair{"encyclopedia", test::TestZims::encyclopedia()}}) {
    fs::copy_file(source, library.layout.zimFolder() / (std::string(name) + ".zim"));
    ZimBook book;
    book.name = name;
    book.fileName = std::string(name) + ".zim";
    library.database->upsertZimBook(book);
  }
  // The name given to the copy is the id by which the model is picked out below.
  fs::copy_file(test::llama::chatModel(), library.layout.modelsFolder() / "tiny-chat.gguf");

  // Taken before either helper starts, so that packets sent during their start count as well.
  const auto baseline = test::transmittedPackets("lhout0");
  ASSERT_TRUE(baseline) << "lhout0 is not listed in /proc/net/dev";

  auto kiwix = std::make_shared<KiwixServeService>(test::unusedPort());
  kiwix->start({library.layout.zimFolder() / "fieldguide.zim",
                library.layout.zimFolder() / "encyclopedia.zim"});
  ASSERT_TRUE(kiwix->isRunning());
  LlamaServerService llama(test::unusedPort());
  std::optional<LocalModel> model;
  for (const auto& found : LocalModel::discover(library.layout.modelsFolder(), {}))
    if (found.id() == "tiny-chat.gguf") model = found;
  ASSERT_TRUE(model);
  llama.start(*model);
  // The list is read once and captured by value; the coordinator's callback hands out copies of
  // this snapshot, and books added later would not appear in it.
  auto books = library.database->zimBooks();
  auto coordinator = std::make_shared<RetrievalCoordinator>(RetrievalCoordinator::standard(
      kiwix, [books] { return books; }, PassageStyle::procedure(3700, 4800)));

  ReadinessCheck::Dependencies deps;
  deps.layout = library.layout;
  deps.database = library.database;
  deps.reference = kiwix;
  deps.llm = llama.client();
  deps.llmModelName = "tiny";
  deps.coordinator = coordinator;
  deps.backupService = std::make_shared<BackupService>(library.layout, library.database);
  // Both states are set by hand, because the helpers were started directly by this test.
  deps.kiwixState = ManagedProcess::State::running();
  deps.llamaState = ManagedProcess::State::running();
  // Points at an unused loopback port, so the probe fails without sending anything through lhout0.
  deps.probeURL = "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/generate_204";

  const auto report = ReadinessCheck(deps).run();
  // Compares two optionals, so a counter that can no longer be read also fails. The next check
  // adds that the baseline itself was zero: nothing had left before it was taken either.
  EXPECT_EQ(test::transmittedPackets("lhout0"), baseline) << "the drill tried to reach outside";
  EXPECT_EQ(*baseline, 0u);
  EXPECT_EQ(report.networkWasReachable, false);
  EXPECT_EQ(itemOf(report, "books").status, Status::pass) << itemOf(report, "books").detail;
  EXPECT_EQ(itemOf(report, "books").title, "Reference books (2)");
  const auto& ai = itemOf(report, "ai");
  EXPECT_EQ(ai.title, "AI assistant (tiny)");
  // The random-weights model answers but cites nothing.
  EXPECT_EQ(ai.status, Status::warn) << ai.detail;
  EXPECT_TRUE(ai.detail.starts_with("Model answered")) << ai.detail;
  // A range, not an exact count, so the number of items may vary between 11 and 14.
  EXPECT_GE(report.items.size(), 11u);
  EXPECT_LE(report.items.size(), 14u);

  // The probe at the namespace's test host: there is no internet.
  deps.probeURL = std::string("http://") + test::isolatedTestHost + "/generate_204";
  // A new check is built from the changed dependencies while the same helpers keep running.
  const auto second = ReadinessCheck(deps).run();
  EXPECT_EQ(second.networkWasReachable, false);
  EXPECT_EQ(second.items[0].detail, "No internet detected: this is a real offline drill.");
  EXPECT_EQ(test::transmittedPackets("lhout0"), baseline);

  // The count does see an attempt to go outside: a name lookup goes out through lhout0.
  EXPECT_FALSE(LocalHTTP::isReachable("http://lookup.example/", 1));
  // Proves that the equal counts above mean silence and not a dead counter. It has to come after
  // the comparisons with the baseline, because it raises the count.
  EXPECT_GT(*test::transmittedPackets("lhout0"), *baseline);
  llama.stop();
  kiwix->stop();
}

}  // namespace
}  // namespace lh
