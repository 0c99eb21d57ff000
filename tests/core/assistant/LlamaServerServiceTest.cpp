// The model server's command line and its refusals, which need no server: a real llama-server
// runs in tests/core/assistant/llama.

#include "core/assistant/LlamaServerService.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/storage/UserFacingError.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

using Arguments = std::vector<std::string>;

// The size is whatever the caller states and is not read from the disk, so a test can describe a
// huge model without a file. The display name is the file name without its extension, and no
// catalogue id is set.
LocalModel modelAt(const std::filesystem::path& file, std::int64_t sizeBytes) {
  return {file, file.stem().string(), sizeBytes, std::nullopt};
}

// The order counts, because the argument lists are compared element by element. The port is
// written out here and must match the 8766 that the test hands to serverArguments.
const Arguments commonArguments(const std::string& path, const std::string& context) {
  return {"-m",       path,           "--host",     "127.0.0.1", "--port",
          "8766",     "-c",           context,      "-ngl",      "99",
          "--jinja",  "--no-webui",   "--parallel", "1",         "--reasoning-format",
          "deepseek", "--log-disable"};
}

// Takes the first list by value, so appending to it leaves the caller's list unchanged.
Arguments joined(Arguments first, const Arguments& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(LlamaServerService, CommandLineFollowsTheProfileAndTheMachine) {
  // The folder name contains a blank on purpose: each path must arrive as one argument, with no
  // quotes or escapes added.
  const std::filesystem::path models = "/media/My Drive/Library/models";
  const auto qwen = modelAt(models / "Qwen3-4B-Instruct.gguf", 4'000'000'000);
  const auto muse = modelAt(models / "Muse-Glimmer-20B.gguf", 20'000'000'000);
  const auto generic = modelAt(models / "llama-3-8b.gguf", 5'000'000'000);
  const auto drafter = models / "dflash-muse.gguf";
  struct Case {
    LocalModel model;
    std::uint64_t memory;
    std::optional<std::filesystem::path> drafter;
    Arguments expected;
  };
  // The same Qwen model gets a context of 16384 on 16 GiB but 8192 on 8 GiB, so the memory alone
  // changes that value. The thinking switch and the reasoning strength depend on the profile, and
  // a generic model gets neither. The drafter's arguments come last, after those of the profile.
  const Case cases[] = {
      {qwen, 16 * gibibyte, std::nullopt,
       joined(commonArguments(qwen.fileURL.string(), "16384"),
              {"--chat-template-kwargs", R"({"enable_thinking":false})"})},
      {qwen, 8 * gibibyte, std::nullopt,
       joined(commonArguments(qwen.fileURL.string(), "8192"),
              {"--chat-template-kwargs", R"({"enable_thinking":false})"})},
      {muse, 64 * gibibyte, drafter,
       joined(commonArguments(muse.fileURL.string(), "32768"),
              {"--chat-template-kwargs", R"({"reasoning_strength":"low"})", "-md", drafter.string(),
               "--spec-type", "draft-dflash", "-ngld", "99", "--spec-draft-n-max", "4"})},
      {generic, 16 * gibibyte, std::nullopt, commonArguments(generic.fileURL.string(), "16384")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LlamaServerService::serverArguments(c.model, 8766, c.memory, c.drafter), c.expected)
        << c.model.displayName << " on " << c.memory;
  }
}

TEST(LlamaServerService, LargeModelsGetLongerToLoad) {
  // The limit is a decimal 10 GB and belongs to the shorter time: exactly 10,000,000,000 bytes
  // still gives 180, and one byte more gives 420. A size of 0 falls on the short side too.
  EXPECT_EQ(LlamaServerService::startupTimeout(modelAt("a.gguf", 0)), 180);
  EXPECT_EQ(LlamaServerService::startupTimeout(modelAt("a.gguf", 10'000'000'000)), 180);
  EXPECT_EQ(LlamaServerService::startupTimeout(modelAt("a.gguf", 10'000'000'001)), 420);
}

TEST(LlamaServerService, WithoutAProcessItIsStopped) {
  // Constructing the service launches nothing. The address is known from the port at once, while
  // the output is empty and no model is loaded until a start succeeds.
  const LlamaServerService service(8766);
  EXPECT_EQ(service.baseURL(), "http://127.0.0.1:8766/");
  EXPECT_EQ(service.processState(), ManagedProcess::State::stopped());
  EXPECT_FALSE(service.isRunning());
  EXPECT_EQ(service.recentOutput(), "");
  EXPECT_EQ(service.loadedModel(), std::nullopt);
}

// Each refusal comes before anything is launched, so no server program is needed for it.
TEST(LlamaServerService, RefusesMissingModelsAndMachinesTooSmall) {
  const test::TempDir folder;
  const auto qwen = folder / "Qwen3-4B.gguf";
  // The file has to exist before resize_file can stretch it to its stated size, and it must exist
  // at all so that the cases using it get past the check for a missing model.
  test::writeFile(qwen, "");
  std::filesystem::resize_file(qwen, 4'000'000'000);
  struct Case {
    LocalModel model;
    std::uint64_t memory;
    UserFacingError expected;
  };
  // The first case has plenty of memory, so only the missing file can stop it. In the second,
  // 4,000,000,000 bytes plus 6 GiB (6,442,450,944) make 10,442,450,944, shown as 10.44 GB, against
  // 8 GiB, shown as 8.59 GB: the messages use decimal units although the headroom is in GiB. The
  // title names the profile, the message the model's own display name.
  const Case cases[] = {
      {modelAt(folder / "gone.gguf", 1000), 64 * gibibyte,
       UserFacingError("Model missing", "gone is not in the models folder.",
                       "Download it again from Settings \u203a AI Model.")},
      {modelAt(qwen, 4'000'000'000), 8 * gibibyte,
       UserFacingError("Not enough memory for Qwen3",
                       "Qwen3-4B needs about 10.44 GB of memory to run alongside the library; "
                       "this computer has 8.59 GB.",
                       "Choose a smaller model in Settings \u203a AI Model.")},
      // A size beyond any machine is capped so that adding the headroom cannot overflow.
      {modelAt(qwen, std::numeric_limits<std::int64_t>::max()),
       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
       UserFacingError("Not enough memory for Qwen3",
                       "Qwen3-4B needs about 9.22 EB of memory to run alongside the library; "
                       "this computer has 9.22 EB.",
                       "Choose a smaller model in Settings › AI Model.")},
  };
  for (const auto& c : cases) {
    // The memory size comes from a function handed to the service, so a case can pretend to be any
    // machine. The lambda refers to the current case, which outlives the service of the same
    // round.
    LlamaServerService service(8766, [&] { return c.memory; });
    try {
      service.start(c.model);
      // Reached only if start returns normally, which would mean that the model was not refused.
      ADD_FAILURE() << c.model.displayName << " started";
    } catch (const UserFacingError& error) {
      EXPECT_EQ(error, c.expected);
    }
    // A refusal must leave no trace: the state is still stopped and the refused model is not
    // recorded as loaded.
    EXPECT_EQ(service.processState(), ManagedProcess::State::stopped());
    EXPECT_EQ(service.loadedModel(), std::nullopt);
  }
}

TEST(LlamaServerService, AMissingServerProgramIsReportedAsMissing) {
  const test::TempDir folder;
  // The model exists and 16 GiB is ample for one byte plus the headroom, so the earlier refusals
  // do not apply and the start gets as far as looking for the program.
  test::writeFile(folder / "tiny.gguf", "x");
  // Points the search for the program at a folder that is never created. The final 1 replaces a
  // value that is already set, so a developer's own setting does not decide the result.
  setenv("LARKSPURHOLD_BIN_DIR", (folder / "bin").c_str(), 1);
  LlamaServerService service(8766, [] { return 16 * gibibyte; });
  try {
    service.start(modelAt(folder / "tiny.gguf", 1));
    ADD_FAILURE() << "started without a server program";
  } catch (const UserFacingError& error) {
    EXPECT_EQ(error.title(), "llama-server is missing");
  }
  EXPECT_EQ(service.loadedModel(), std::nullopt);
}

}  // namespace
}  // namespace lh
