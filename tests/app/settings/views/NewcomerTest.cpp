// A newcomer on a fresh computer gets a working library from the project's local update
// service, as scripts/run.sh gives it to them: fresh settings, data and cache folders and a home
// folder of their own; the service started by scripts/dev_update_service.sh with the starter
// catalogue of scripts/starter_catalogue.py (on a free port, so that a developer's running
// service is never met); the real app model with its own update service, download queue and
// installer; the real kiwix-serve and llama-server.
//
// The first-run wizard in the main window shows both steps open; "Use Larkspurhold Library"
// makes the library in the home folder; the check fills a row per tier with the counts and sizes
// of the published catalogue; Download queues every tier's changes in catalogue order and the
// progress rows run to their end; step 2 turns done and Finish leaves the wizard. Then the
// screens over the same model read the field guide through kiwix-serve, list the documents of
// the document pack (each filed under the subject it treats) and find "boil water" in them as
// the README promises, draw the starter maps, and the tiny model (random weights)
// streams an answer that the conversation keeps.
//
// The map needs WebGL, which the offscreen platform lacks: the test runs itself again under
// xvfb-run, and the service lives in the outer run, so it stops however the inner one ends.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QWebEnginePage>

#include <nlohmann/json.hpp>

#include <map>
#include <set>

#include "app/chat/ChatController.h"
#include "app/documents/DocumentsView.h"
#include "app/maps/MapWebView.h"
#include "app/maps/MapsView.h"
#include "app/reference/LibraryScreen.h"
#include "app/reference/LibraryView.h"
#include "app/reference/WebSandbox.h"
#include "app/reference/WebSchemes.h"
#include "app/reference/WebView.h"
#include "app/settings/SetupView.h"
#include "app/shell/AppModel.h"
#include "app/shell/CatalogueBadge.h"
#include "app/shell/MainWindow.h"
#include "app/updates/DownloadsModel.h"
#include "core/documents/DocumentService.h"
#include "core/pages/PageService.h"
#include "core/reference/KiwixServeService.h"
#include "core/storage/AppSettings.h"
#include "core/storage/ByteFormat.h"
#include "core/updates/ContentTier.h"
#include "tests/app/shell/AppTestSupport.h"
#include "tests/fixtures/NginxServer.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PageScript.h"
#include "tests/support/Ports.h"

namespace lh {
namespace {

using namespace std::chrono_literals;

// The app's web schemes exist before the first web view, as the web module's start makes them.
const bool schemesRegistered = [] {
  registerWebSchemes();
  return true;
}();

const std::filesystem::path sourceRoot = std::filesystem::path(LH_TEST_FIXTURES_DIR) / ".." / "..";

// Runs `program` with `arguments` in `environment`; its output goes to the test's log.
int run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment, std::chrono::milliseconds timeout = 5min) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
    process.kill();
    process.waitForFinished();
    return -1;
  }
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The local update service with the starter catalogue, as scripts/run.sh starts it, on a free
// loopback port; stopped when this goes.
class LocalUpdateService {
 public:
  explicit LocalUpdateService(const std::filesystem::path& folder) : folder_(folder) {
    const QString script =
        QString::fromStdString((sourceRoot / "scripts" / "dev_update_service.sh").string());
    // Another test may take the free port first: a few ports are tried.
    for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
      port_ = test::unusedPort();
      auto environment = QProcessEnvironment::systemEnvironment();
      environment.insert(QStringLiteral("LARKSPURHOLD_UPDATES_PORT"), QString::number(port_));
      started_ = run(script, {QStringLiteral("start"), QString::fromStdString(folder.string())},
                     environment) == 0;
    }
    if (!started_) return;
    published_ =
        run(QString::fromStdString(test::python().string()),
            {QString::fromStdString((sourceRoot / "scripts" / "starter_catalogue.py").string()),
             QString::fromStdString(files().string()),
             QString::fromStdString(test::testBinaryDir().parent_path().string())},
            QProcessEnvironment::systemEnvironment()) == 0;
  }
  ~LocalUpdateService() {
    run(QString::fromStdString((sourceRoot / "scripts" / "dev_update_service.sh").string()),
        {QStringLiteral("stop"), QString::fromStdString(folder_.string())},
        QProcessEnvironment::systemEnvironment());
  }
  LocalUpdateService(const LocalUpdateService&) = delete;
  LocalUpdateService& operator=(const LocalUpdateService&) = delete;

  bool ready() const { return started_ && published_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::filesystem::path files() const { return folder_ / "files"; }

 private:
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  bool started_ = false;
  bool published_ = false;
};

// What the published catalogue offers in one tier.
struct Offer {
  std::vector<std::string> ids;
  std::vector<std::string> titles;
  std::int64_t bytes = 0;
};

// The value of `script` in `page`, waited for a while; invalid when the page navigated meanwhile
// (a caller that may meet that asks again).
QVariant evaluate(QWebEnginePage& page, const QString& script) {
  return test::evaluateInPage(page, script, 10s).toMap().value(QStringLiteral("value"));
}

// Widgets the wizard rebuilds on every change are looked up afresh.
template <class T = QWidget>
T* find(QWidget& in, const QString& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return in.findChild<T*>(name);
}

std::vector<int> progressValues(QWidget& wizard) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::vector<int> values;
  for (auto* bar : wizard.findChildren<QProgressBar*>(QStringLiteral("downloadProgress"))) {
    values.push_back(bar->value());
  }
  return values;
}

void theNewcomersPath(const std::string& serviceURL, const std::filesystem::path& published);

TEST(Newcomer, GetsAWorkingLibraryFromTheLocalUpdateService) {
  if (qEnvironmentVariable("LH_NEWCOMER_DISPLAY") == "1") {
    theNewcomersPath(qEnvironmentVariable("LARKSPURHOLD_UPDATES_URL").toStdString(),
                     qEnvironmentVariable("LH_NEWCOMER_FILES").toStdString());
    return;
  }
  if (!test::NginxServer::isInstalled()) GTEST_SKIP() << "nginx is not installed";
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfb.isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
  test::TempDir dir;
  LocalUpdateService service(dir / "updates");
  ASSERT_TRUE(service.ready());

  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LH_NEWCOMER_DISPLAY"), QStringLiteral("1"));
  environment.insert(QStringLiteral("LH_NEWCOMER_FILES"),
                     QString::fromStdString(service.files().string()));
  environment.insert(QStringLiteral("LARKSPURHOLD_UPDATES_URL"),
                     QString::fromStdString(service.url()));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                     QStringLiteral("--ignore-gpu-blocklist"));
  const int exitCode =
      run(xvfb,
          {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x1024x24"),
           QCoreApplication::applicationFilePath(),
           QStringLiteral("--gtest_filter=Newcomer.GetsAWorkingLibraryFromTheLocalUpdateService")},
          environment, 9min);
  EXPECT_EQ(exitCode, 0) << "the run on the virtual display failed: its report is above";
}

void theNewcomersPath(const std::string& serviceURL, const std::filesystem::path& published) {
  ASSERT_FALSE(serviceURL.empty());
  // A fresh profile, as scripts/run.sh gives a newcomer: settings, data, cache and a home folder
  // of its own.
  test::TempDir profile;
  for (const auto& [name, folder] :
       {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
        std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"HOME", "home"}}) {
    std::filesystem::create_directories(profile / folder);
    ::setenv(name, (profile / folder).c_str(), 1);
  }
  WebSandbox::addChromiumFlags();
  // Many servers share the cores while the suite runs: one thread keeps tokens flowing.
  ::setenv("LLAMA_ARG_THREADS", "1", 1);
  test::RealHelpers helpers;

  // What the service publishes, tier by tier, in catalogue order.
  const auto manifest = nlohmann::json::parse(test::readFile(published / "manifest.json"));
  std::map<ContentTier, Offer> offers;
  std::vector<std::string> catalogueOrder;
  std::filesystem::path documentPack;
  for (const auto& artefact : manifest.at("artefacts")) {
    const auto tier = parseContentTier(artefact.at("tier").get<std::string>());
    ASSERT_TRUE(tier) << artefact.dump();
    Offer& offer = offers[*tier];
    offer.ids.push_back(artefact.at("id"));
    offer.titles.push_back(artefact.at("title"));
    offer.bytes += artefact.at("sizeBytes").get<std::int64_t>();
    catalogueOrder.push_back("artefact:" + artefact.at("id").get<std::string>());
    if (artefact.at("kind") == "document-pack")
      documentPack = published / artefact.at("path").get<std::string>();
  }
  ASSERT_EQ(offers.size(), 4u) << "every tier has something to offer";

  AppSettings& settings = AppSettings::shared();
  AppModel model(settings, test::freePorts());
  {
    MainWindow window(model);
    window.show();
    bool started = false;
    model.start([&] { started = true; });
    ASSERT_TRUE(test::whileEventsRun([&] { return started; }));

    // The wizard, both steps open.
    auto* wizard = window.findChild<SetupView*>(QStringLiteral("setupView"));
    ASSERT_NE(wizard, nullptr);
    ASSERT_TRUE(model.needsSetup());
    ASSERT_TRUE(test::whileEventsRun([&] { return wizard->isVisible(); }, 30s));
    EXPECT_FALSE(find(*wizard, "step1")->property("done").toBool());
    EXPECT_FALSE(find(*wizard, "step2")->property("done").toBool());

    // Step 1: the default library, in the home folder.
    auto* useDefault = find<QPushButton>(*wizard, "useDefaultLibrary");
    ASSERT_NE(useDefault, nullptr);
    EXPECT_EQ(useDefault->text(), "Use Larkspurhold Library");
    useDefault->click();
    const auto root = profile / "home" / "Larkspurhold Library";
    ASSERT_TRUE(model.layout());
    EXPECT_EQ(model.layout()->root(), root);
    EXPECT_TRUE(LibraryLayout::isLibrary(root));
    EXPECT_TRUE(find(*wizard, "step1")->property("done").toBool());

    // Step 2's check: a row per tier with its count, size and titles, from an unverified source.
    ASSERT_TRUE(test::whileEventsRun(
        [&] { return !wizard->checking() && (wizard->error() || find(*wizard, "tier-free")); }));
    ASSERT_FALSE(wizard->error()) << wizard->error()->title() << ": " << wizard->error()->message();
    auto* badge = find<CatalogueBadge>(*wizard, "catalogueBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->titleText(), "Unverified source");
    std::int64_t total = 0;
    for (const auto& [tier, offer] : offers) {
      SCOPED_TRACE(rawValue(tier));
      auto* row = find(
          *wizard, QStringLiteral("tier-") + QString::fromStdString(std::string(rawValue(tier))));
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(
          row->findChild<QLabel*>("tierHeadline")->text().toStdString(),
          "· " + std::to_string(offer.ids.size()) + " items · " + ByteFormat::string(offer.bytes));
      std::string titles;
      for (const auto& title : offer.titles) titles += (titles.empty() ? "" : " · ") + title;
      EXPECT_EQ(row->findChild<QLabel*>("tierTitles")->text().toStdString(), titles);
      // Free and core are chosen to start with; the newcomer adds the others.
      auto* box = row->findChild<QCheckBox*>("tierBox");
      EXPECT_EQ(box->isChecked(), tier <= ContentTier::core);
      if (!box->isChecked()) box->click();
      total += offer.bytes;
    }

    // Download: every change queued in catalogue order.
    auto* download = find<QPushButton>(*wizard, "downloadStarter");
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->text().toStdString(), "Download " + ByteFormat::string(total));
    download->click();
    auto* queue = model.downloadsModel();
    ASSERT_NE(queue, nullptr);
    std::vector<std::string> queued;
    for (const auto& item : queue->manager().items()) queued.push_back(item.id);
    EXPECT_EQ(queued, catalogueOrder);

    // The progress rows run from where they start to their end; step 2 turns done.
    const auto first = progressValues(*wizard);
    ASSERT_EQ(first.size(), catalogueOrder.size());
    EXPECT_LT(*std::min_element(first.begin(), first.end()), 1000);
    ASSERT_TRUE(test::whileEventsRun(
        [&] {
          return model.installed().size() == catalogueOrder.size() && queue->activeItems() == 0 &&
                 find(*wizard, "step2")->property("done").toBool();
        },
        5min))
        << model.installed().size() << " installed, " << queue->activeItems() << " active";
    const auto last = progressValues(*wizard);
    EXPECT_EQ(last, std::vector<int>(catalogueOrder.size(), 1000));
    EXPECT_TRUE(model.banners().empty()) << model.banners().front().title();

    // Finish leaves the wizard for the library, which later runs reopen.
    auto* finish = find<QPushButton>(*wizard, "setupFinish");
    EXPECT_EQ(finish->text(), "Finish");
    finish->click();
    EXPECT_FALSE(model.needsSetup());
    EXPECT_EQ(settings.libraryPath(), root.string());
    ASSERT_TRUE(test::whileEventsRun([&] { return find(window, "splitView")->isVisible(); }, 30s));
    EXPECT_FALSE(wizard->isVisible());

    // The page packs of the full and complete tiers, among the saved pages.
    ASSERT_TRUE(test::whileEventsRun(
        [&] {
          std::set<std::string> titles;
          for (const auto& page : model.pageService()->allPages()) titles.insert(page.title);
          return titles.contains("Boiling water") && titles.contains("Cold weather");
        },
        60s));

    // The field guide, found by the reference search and read through kiwix-serve.
    {
      LibraryView reference(model);
      reference.resize(1100, 760);
      reference.show();
      auto* field = reference.findChild<QLineEdit*>(QStringLiteral("referenceSearchField"));
      auto* hits = reference.findChild<QListView*>(QStringLiteral("referenceHitList"));
      ASSERT_TRUE(field && hits);
      ASSERT_TRUE(test::whileEventsRun([&] { return model.kiwixState().isRunning(); }));
      QTest::keyClicks(field, QStringLiteral("bleeding"));
      QModelIndex hit;
      ASSERT_TRUE(test::whileEventsRun(
          [&] {
            const auto found = hits->model()->match(hits->model()->index(0, 0), Qt::DisplayRole,
                                                    QStringLiteral("Severe bleeding"));
            if (!hits->isVisible() || found.isEmpty()) return false;
            hit = found.front();
            return true;
          },
          60s));
      hits->scrollTo(hit);
      QTest::mouseClick(hits->viewport(), Qt::LeftButton, {}, hits->visualRect(hit).center());
      const QString kiwix = QString::fromStdString(model.kiwix().baseURL());
      ASSERT_TRUE(test::whileEventsRun(
          [&] {
            WebView* web = reference.webView();
            return web && web->shownURL() && web->shownURL()->toString().startsWith(kiwix) &&
                   web->page()->title() == QStringLiteral("Severe bleeding");
          },
          60s));
      EXPECT_EQ(model.libraryScreen().articleTitle(), "Severe bleeding");
    }

    // The document pack: the demo's emergency documents, listed, each filed under the subject
    // it treats, and answering the README's search.
    {
      QProcess tar;
      tar.start(QStringLiteral("tar"),
                {QStringLiteral("-tf"), QString::fromStdString(documentPack.string())});
      ASSERT_TRUE(tar.waitForFinished());
      const auto packed =
          QString::fromUtf8(tar.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
      DocumentsView documents(model);
      documents.resize(1100, 700);
      documents.show();
      auto* list = documents.findChild<QListView*>(QStringLiteral("documentList"));
      ASSERT_NE(list, nullptr);
      ASSERT_TRUE(test::whileEventsRun(
          [&] { return list->isVisible() && list->model()->rowCount() == packed.size(); }, 60s))
          << list->model()->rowCount() << " of " << packed.size() << " documents listed";
      const std::map<std::string, Subject> treats = {
          {"water-treatment-manual.pdf", Subject::water},
          {"radio-handbook.epub", Subject::communications},
          {"first_aid_notes.txt", Subject::medical},
      };
      std::set<std::string> filed;
      for (const auto& document : model.documentService()->allDocuments()) {
        SCOPED_TRACE(document.fileName);
        filed.insert(document.fileName);
        const auto subject = document.subject ? std::string(title(*document.subject)) : "none";
        const auto about = treats.find(document.fileName);
        EXPECT_TRUE(about != treats.end() && document.subject == about->second)
            << "\"" << document.title << "\" is filed under " << subject
            << ", a subject it does not treat";
      }
      EXPECT_EQ(filed.size(), treats.size());

      documents.findChild<QLineEdit*>(QStringLiteral("documentsSearch"))
          ->setText(QStringLiteral("boil water"));
      auto* hits = documents.findChild<QListView*>(QStringLiteral("hitList"));
      ASSERT_TRUE(test::whileEventsRun(
          [&] { return hits->isVisible() && hits->model()->rowCount() > 0; }, 60s))
          << "Documents finds nothing for \"boil water\"";
      const auto found = model.documentService()->search("boil water", 10, false);
      ASSERT_FALSE(found.empty());
      EXPECT_EQ(found.front().document.fileName, "water-treatment-manual.pdf");
    }

    // The starter maps, drawn.
    {
      MapsView maps(model);
      maps.resize(1100, 700);
      maps.show();
      EXPECT_EQ(maps.statusText(), "World map, offline · street detail: Denver");
      QWebEnginePage& page = *maps.webView()->page();
      ASSERT_TRUE(test::whileEventsRun(
          [&] {
            const auto state =
                evaluate(page,
                         "[document.body.dataset.state, document.body.dataset.idle !== undefined]")
                    .toList();
            return state.size() == 2 && state.at(0).toString() == "loaded" && state.at(1).toBool();
          },
          3min))
          << evaluate(page, "JSON.stringify(window.lhStats)").toString().toStdString();
      EXPECT_EQ(evaluate(page,
                         "lhRequest('lhtiles://list/', 'text')"
                         ".then(t => JSON.parse(t).map(m => m.name).sort().join())")
                    .toString(),
                "Denver,World");
      EXPECT_GT(evaluate(page, "lhStats.tileRequests").toInt(), 0);
    }

    // The tiny model, once the chat is opened, streams an answer the conversation keeps.
    model.setSection(Section::chat);
    ChatController& chat = model.chat();
    ASSERT_TRUE(test::whileEventsRun([&] { return chat.client() != nullptr; }, 3min));
    bool sawPartialAnswer = false;
    const QObject watching;  // ends the watch before the flag goes
    QObject::connect(&chat, &ChatController::messagesChanged, &watching, [&] {
      const auto& messages = chat.messages();
      if (!messages.empty() && messages.back().isStreaming && !messages.back().content.empty()) {
        sawPartialAnswer = true;
      }
    });
    chat.setInput("What is a river delta made of?");
    chat.send();
    ASSERT_TRUE(test::whileEventsRun([&] { return !chat.isGenerating(); }, 3min));
    ASSERT_EQ(chat.messages().size(), 2u);
    const ChatMessage answer = chat.messages()[1];
    EXPECT_FALSE(answer.error) << *answer.error;
    EXPECT_FALSE(answer.content.empty());
    EXPECT_TRUE(sawPartialAnswer);
    chat.select(*chat.current());
    ASSERT_EQ(chat.messages().size(), 2u);
    EXPECT_EQ(chat.messages()[1].content, answer.content);
  }
  model.shutdown();
}

}  // namespace
}  // namespace lh
