#include "app/shell/AppModel.h"

#include <algorithm>

#include "app/chat/ChatController.h"
#include "app/reference/LibraryScreen.h"
#include "core/assistant/LlamaServerService.h"
#include "core/reference/KiwixServeService.h"

namespace lh {
namespace {

// Stand-ins for services that are not plugged in: they do nothing and report nothing.
class NoDownloads final : public DownloadQueue {
 public:
  int activeItems() const override { return 0; }
  void cancelAll() override {}
  void setOnItemFinished(std::function<void(const FinishedDownload&)>) override {}
};

}  // namespace

AppModel::AppModel(AppSettings& settings, Ports ports, AppServices services, QObject* parent)
    : QObject(parent),
      settings_(settings),
      services_(std::move(services)),
      libraryScreen_(std::make_unique<LibraryScreen>()),
      kiwix_(std::make_shared<KiwixServeService>(ports.kiwix)),
      llama_(std::make_shared<LlamaServerService>(ports.llama)),
      chat_(std::make_unique<ChatController>()) {
  if (!services_.downloads) services_.downloads = std::make_shared<NoDownloads>();
  if (const auto stored = settings_.defaults().string("lastSection")) {
    section_ = parseSection(*stored).value_or(Section::chat);
  }
}

AppModel::~AppModel() = default;

void AppModel::setSection(Section section) {
  section_ = section;
  settings_.defaults().set("lastSection", std::string(rawValue(section)));
  emit sectionChanged(section);
}

void AppModel::setSettingsTab(SettingsTab tab) {
  if (settingsTab_ == tab) return;
  settingsTab_ = tab;
  emit settingsTabChanged(tab);
}

void AppModel::report(const std::optional<UserFacingError>& error) {
  if (!error) return;
  if (std::find(banners_.begin(), banners_.end(), *error) == banners_.end()) {
    banners_.insert(banners_.begin(), *error);
  }
  while (banners_.size() >= 4) banners_.pop_back();
  emit bannersChanged();
}

void AppModel::dismissBanner(const UserFacingError& error) {
  std::erase(banners_, error);
  emit bannersChanged();
}

bool AppModel::needsSetup() const {
  if (libraryState_.kind == LibraryState::Kind::volumeMissing &&
      libraryState_.path == settings_.libraryPath().value_or("")) {
    return false;
  }
  if (!layout_) return true;
  return !settings_.setupCompleted();
}

void AppModel::openLibrary(const std::filesystem::path&) {}
void AppModel::reloadLibrary() {}
void AppModel::startLibraryServices(std::function<void()> done) {
  if (done) done();
}
void AppModel::stopLibraryProcesses(const std::filesystem::path&) {}
void AppModel::startNewLibrary() {}
std::filesystem::path AppModel::libraryFolder(const std::filesystem::path& chosen) { return chosen; }
void AppModel::start(std::function<void()> done) {
  if (done) done();
}
void AppModel::syncReferenceBooks(std::function<void()> done) {
  if (done) done();
}
std::optional<LocalModel> AppModel::activeModel() const { return std::nullopt; }
void AppModel::loadModel(std::function<void()> done) {
  if (done) done();
}
void AppModel::requestModel() {}
void AppModel::restartHelper(bool, std::function<void()> done) {
  if (done) done();
}

void AppModel::setPendingArticle(std::optional<PendingArticle> article) {
  pendingArticle_ = std::move(article);
  emit pendingArticleChanged();
}

void AppModel::setPendingHighlight(std::optional<std::string> text) {
  pendingHighlight_ = std::move(text);
  emit pendingHighlightChanged();
}

void AppModel::setShowUpdateSheet(bool shown) {
  if (showUpdateSheet_ == shown) return;
  showUpdateSheet_ = shown;
  emit showUpdateSheetChanged(shown);
}

void AppModel::setShowImportSheet(bool shown) {
  if (showImportSheet_ == shown) return;
  showImportSheet_ = shown;
  emit showImportSheetChanged(shown);
}

}  // namespace lh
