#include "app/share/ShareView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPixmap>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "app/share/ShareState.h"
#include "app/shell/AppModel.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/support/EventLoop.h"

namespace lh {
namespace {

// While it lives, this process may open no more files: its limit is the lowest free descriptor.
class NoMoreFiles {
 public:
  NoMoreFiles() {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowestFree);
    rlimit limit = before_;
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~NoMoreFiles() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  NoMoreFiles(const NoMoreFiles&) = delete;
  NoMoreFiles& operator=(const NoMoreFiles&) = delete;

 private:
  rlimit before_{};
};

using test::TempDir;
namespace zims = test::TestZims;

// What zbarimg reads from the picture, or nothing when the decoder is not installed.
std::optional<std::string> decodeQR(const std::filesystem::path& picture) {
  if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) return std::nullopt;
  std::string output;
  FILE* pipe = ::popen(("zbarimg --raw -q '" + picture.string() + "'").c_str(), "r");
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  if (pipe) ::pclose(pipe);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

class ShareScreen : public testing::Test {
 protected:
  ShareScreen() {
    ports_.share = test::unusedPort();
    layout_ = test::makeLibrary(dir_ / "lib");
  }
  TempDir dir_;
  test::TestSettings settings_;
  AppModel::Ports ports_ = test::freePorts();
  LibraryLayout layout_{dir_ / "lib"};
};

TEST_F(ShareScreen, ShowsTheAddressesAndACodeOfTheFirstWhileSharing) {
  AppModel model(*settings_, ports_);
  model.openLibrary(layout_.root());
  ShareView view(model);
  view.state().setAddressSource([] {
    return std::vector<std::string>{"192.168.1.20", "10.0.0.5"};
  });
  view.resize(720, 600);
  view.show();
  auto* toggle = view.findChild<QCheckBox*>("shareToggle");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(view.findChild<QWidget*>("shareCard"), nullptr);

  toggle->click();
  ASSERT_TRUE(model.isSharing());
  ASSERT_TRUE(test::waitForEvents([&] { return view.findChild<QWidget*>("shareCard") != nullptr; },
                                  std::chrono::seconds(10)));
  const QString port = QString::number(model.shareServer()->port());
  QStringList shown;
  for (auto* label : view.findChildren<QLabel*>("shareNumberedAddress")) shown << label->text();
  EXPECT_EQ(shown,
            QStringList({"http://192.168.1.20:" + port + "/", "http://10.0.0.5:" + port + "/"}));
  EXPECT_EQ(view.findChild<QWidget*>("shareNoAddress"), nullptr);
  // The library has no reference books, so the card names no port for them.
  for (auto* label : view.findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains("Reference books")) << label->text().toStdString();
  }
  auto* code = view.findChild<QLabel*>("shareQRCode");
  ASSERT_NE(code, nullptr);
  const auto picture = dir_ / "code.png";
  ASSERT_TRUE(code->pixmap().save(QString::fromStdString(picture.string())));
  if (const auto decoded = decodeQR(picture)) {
    EXPECT_EQ(*decoded, "http://192.168.1.20:" + port.toStdString() + "/");
  }

  view.state().setAddressSource([] { return std::vector<std::string>(); });
  ASSERT_TRUE(
      test::waitForEvents([&] { return view.findChild<QWidget*>("shareNoAddress") != nullptr; },
                          std::chrono::seconds(10)));
  // The computer's name alone leads nowhere without a network: no code to scan.
  EXPECT_EQ(view.findChild<QLabel*>("shareQRCode"), nullptr);

  toggle->click();
  EXPECT_FALSE(model.isSharing());
  ASSERT_TRUE(test::waitForEvents([&] { return view.findChild<QWidget*>("shareCard") == nullptr; },
                                  std::chrono::seconds(10)));
}

// While the process may open no more files, the share has no socket to listen on. The work the
// opening started ends first: a descriptor it closed below the limit would let the share listen.
TEST_F(ShareScreen, TheSwitchGoesBackWhenTheShareCannotStart) {
  if (test::sanitized) {
    GTEST_SKIP() << "the sanitizers' type check needs a file descriptor this test leaves none of";
  }
  AppModel model(*settings_, ports_);
  model.openLibrary(layout_.root());
  ASSERT_TRUE(test::settle());
  ShareView view(model);
  view.show();
  auto* toggle = view.findChild<QCheckBox*>("shareToggle");
  {
    const NoMoreFiles noMoreFiles;
    toggle->click();
  }
  EXPECT_FALSE(model.isSharing());
  EXPECT_FALSE(toggle->isChecked());
  ASSERT_EQ(model.banners().size(), 1u);
  EXPECT_NE(model.banners().front().message().find("Too many open files"), std::string::npos)
      << model.banners().front().message();
}

}  // namespace
}  // namespace lh
