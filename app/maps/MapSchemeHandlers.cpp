#include "app/maps/MapSchemeHandlers.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QUrlQuery>
#include <QWebEngineUrlRequestJob>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/maps/MapRules.h"
#include "core/maps/MapsService.h"

namespace lh {
namespace fs = std::filesystem;

namespace {

void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& type, QByteArray bytes) {
  auto* buffer = new QBuffer(job);
  buffer->setData(std::move(bytes));
  buffer->open(QIODevice::ReadOnly);
  job->reply(type, buffer);
}

bool hasRangeHeader(const QWebEngineUrlRequestJob* job) {
  const auto headers = job->requestHeaders();
  return std::any_of(headers.keyBegin(), headers.keyEnd(),
                     [](const QByteArray& name) { return name.compare("range", Qt::CaseInsensitive) == 0; });
}

std::optional<std::uint64_t> unsignedNumber(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(bytes.constData(), bytes.constData() + bytes.size(), value);
  if (bytes.isEmpty() || error != std::errc() || end != bytes.constData() + bytes.size()) return std::nullopt;
  return value;
}

}  // namespace

AssetSchemeHandler::AssetSchemeHandler(fs::path root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(std::move(root)) {}

QByteArray AssetSchemeHandler::contentType(const fs::path& file) {
  const QString extension = QString::fromStdString(file.extension().string()).toLower();
  if (extension == ".html") return "text/html";
  if (extension == ".js" || extension == ".mjs") return "application/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".json") return "application/json";
  if (extension == ".png") return "image/png";
  if (extension == ".pbf") return "application/x-protobuf";
  return "application/octet-stream";
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  const QString path = url.path(QUrl::FullyDecoded);
  if (!url.isValid() || !path.startsWith('/') || path.contains(QLatin1String("..")) ||
      path.contains(QChar(0))) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  fs::path relative;
  for (const QString& part : path.mid(1).split('/')) {
    if (part.isEmpty() || part == QLatin1String(".")) {
      job->fail(QWebEngineUrlRequestJob::UrlInvalid);
      return;
    }
    relative /= part.toStdString();
  }
  // Resolved links must stay inside the web folder.
  std::error_code error;
  const fs::path root = fs::canonical(root_, error);
  const fs::path file = fs::canonical(root_ / relative, error);
  const auto [end, ignored] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (error || end != root.end() || !fs::is_regular_file(file, error)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  replyWith(job, contentType(file), in.readAll());
}

TilesSchemeHandler::TilesSchemeHandler(std::shared_ptr<const MapsService> service, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), service_(std::move(service)) {}

void TilesSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (!timing_) {
    answer(job);
    return;
  }
  timer_.start();
  handedOver_ = 0;
  answer(job);
  timing_(timer_.nsecsElapsed(), handedOver_);
  timer_.invalidate();
}

void TilesSchemeHandler::answer(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!service_ || !url.isValid()) {
    handOver();
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  if (hasRangeHeader(job)) {
    handOver();
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  if (url.host() == QLatin1String("list")) {
    QByteArray list = QByteArray::fromStdString(MapRules::mapListJSON(service_->maps()));
    handOver();
    replyWith(job, "application/json", std::move(list));
    return;
  }
  const QString path = url.path(QUrl::FullyDecoded);
  const std::string name = path.startsWith('/') ? path.mid(1).toStdString() : std::string();
  const QUrlQuery query(url);
  if (!query.hasQueryItem(QStringLiteral("offset")) && !query.hasQueryItem(QStringLiteral("length"))) {
    // The whole file, read by the engine from the device as it sends it.
    const auto file = service_->fileURL(name);
    if (!file) {
      handOver();
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* device = new QFile(QString::fromStdString(file->string()), job);
    if (!device->open(QIODevice::ReadOnly)) {
      handOver();
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    handOver();
    job->reply("application/octet-stream", device);
    return;
  }
  const auto offset = unsignedNumber(query.queryItemValue(QStringLiteral("offset")));
  const auto length = unsignedNumber(query.queryItemValue(QStringLiteral("length")));
  if (!offset || !length || *length == 0) {
    handOver();
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  try {
    auto read = service_->readMapRange(name, *offset, *length);
    if (const auto* refusal = std::get_if<MapsService::RangeRefusal>(&read)) {
      handOver();
      switch (*refusal) {
        case MapsService::RangeRefusal::noSuchMap:
          job->fail(QWebEngineUrlRequestJob::UrlNotFound);
          break;
        case MapsService::RangeRefusal::tooLong:
          job->fail(QWebEngineUrlRequestJob::RequestDenied);
          break;
        case MapsService::RangeRefusal::pastTheEnd:
          job->fail(QWebEngineUrlRequestJob::RequestFailed);
          break;
      }
      return;
    }
    const Bytes& bytes = std::get<Bytes>(read);
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    handOver();
    replyWith(job, "application/octet-stream", std::move(data));
  } catch (const std::exception&) {
    handOver();
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
  }
}

}  // namespace lh
