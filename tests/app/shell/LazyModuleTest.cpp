// Modules loaded on first use: a missing one fails once with a reason that names it and every
// place looked in; a real one (the location module this build makes) loads from the build folder,
// gives its entry points, and is refused when its interface is of another version.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "app/maps/LocationModule.h"
#include "app/shell/LazyModule.h"

namespace lh {
namespace {

TEST(LazyModule, AMissingModuleFailsOnceAndSaysWhereItWasLookedFor) {
  LazyModule missing(QStringLiteral("libLarkspurholdNowhere.so"), "lh_nowhere_interfaceVersion", 1);
  EXPECT_FALSE(missing.load());
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_TRUE(missing.error().contains(QStringLiteral("libLarkspurholdNowhere.so")))
      << missing.error().toStdString();
  EXPECT_TRUE(
      missing.error().contains(QStringLiteral("/lib/larkspurhold/libLarkspurholdNowhere.so")))
      << missing.error().toStdString();
  EXPECT_EQ(missing.resolve("lh_nowhere_interfaceVersion"), nullptr);
}

TEST(LazyModule, TheLocationModuleLoadsFromTheBuildFolderOnlyAtItsOwnVersion) {
  // A program run from the build folder looks where the build wrote the module, last.
  const QStringList places =
      LazyModule::candidatePaths(QStringLiteral("libLarkspurholdLocation.so"));
  EXPECT_EQ(places.last(), QStringLiteral(LH_TEST_LOCATION_MODULE))
      << places.join(' ').toStdString();
  LazyModule location(QStringLiteral("libLarkspurholdLocation.so"), "lh_location_interfaceVersion",
                      locationModuleInterfaceVersion);
  EXPECT_FALSE(location.isLoaded()) << "nothing is loaded before the first use";
  ASSERT_TRUE(location.load()) << location.error().toStdString();
  EXPECT_NE(location.resolve("lh_location_makeDefaultSource"), nullptr);
  EXPECT_TRUE(location.error().isEmpty());

  LazyModule newer(QStringLiteral("libLarkspurholdLocation.so"), "lh_location_interfaceVersion",
                   locationModuleInterfaceVersion + 1);
  EXPECT_FALSE(newer.load());
  EXPECT_TRUE(newer.error().contains(QStringLiteral("another version")))
      << newer.error().toStdString();
}

}  // namespace
}  // namespace lh
