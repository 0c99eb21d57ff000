/*
 * Checks how ShareState builds what the share screen shows: the computer's name as a .local
 * address, an address for each IP number, and the text of the code. The tests pass in the sources
 * of the numbers and the name as lambdas, so the results don't depend on the network of the
 * machine that runs them.
 */
#include "app/share/ShareState.h"

#include <gtest/gtest.h>

#include "app/shell/AppModel.h"
#include "tests/app/shell/AppTestSupport.h"

namespace lh {
namespace {

TEST(ShareState, NamesTheComputerAsTheLocalNetworkKnowsIt) {
  // Capitals become small and spaces become hyphens, while the apostrophe and the ü stay as they
  // are.
  const std::pair<const char*, const char*> cases[] = {
      {"Kim's Laptop", "http://kim's-laptop.local:8780/"},
      {"field-station", "http://field-station.local:8780/"},
      {"Büro PC 2", "http://büro-pc-2.local:8780/"},
  };
  for (const auto& [name, address] : cases) {
    EXPECT_EQ(ShareState::namedAddress(QString::fromUtf8(name), 8780), QString::fromUtf8(address));
  }
}

TEST(ShareState, ListsEveryAddressAndEncodesTheFirstInTheCode) {
  test::TestSettings settings;
  AppModel model(*settings, test::freePorts());
  std::vector<std::string> addresses{"192.168.1.20", "10.0.0.5"};
  ShareState state(model, nullptr, [&] { return addresses; }, [] { return std::string("Base Camp"); });
  ShareState::Card card = state.card();
  EXPECT_EQ(card.namedAddress, "http://base-camp.local:8780/");
  EXPECT_EQ(card.numberedAddresses,
            QStringList({"http://192.168.1.20:8780/", "http://10.0.0.5:8780/"}));
  EXPECT_EQ(card.qrText, "http://192.168.1.20:8780/");
  EXPECT_FALSE(card.noAddress);

  // The lambda holds this vector by reference, so the same state sees the change at its next
  // card().
  addresses.clear();
  card = state.card();
  EXPECT_TRUE(card.numberedAddresses.isEmpty());
  EXPECT_TRUE(card.qrText.isEmpty());
  EXPECT_TRUE(card.noAddress);

  // Not sharing, so no address shows: the tip must not point at one above.
  ASSERT_FALSE(state.isSharing());
  EXPECT_FALSE(state.offGridTip().contains(QStringLiteral("above")));

  ShareState unnamed(model, nullptr, [] { return std::vector<std::string>(); },
                     [] { return std::string(); });
  EXPECT_EQ(unnamed.card().namedAddress, "http://this-computer.local:8780/");
}

}  // namespace
}  // namespace lh
