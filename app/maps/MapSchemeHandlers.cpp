/*
 * Answers the map page's requests for its assets and its map data. AssetSchemeHandler turns the
 * address into a file below its root and replies with the content; TilesSchemeHandler replies with
 * the list of maps, a whole file or a byte range, and reports its timing if an observer is set. In
 * answer(), handOver() comes right before the reply or failure on each path, because it marks
 * where the handler's own work ends. Reply devices are children of their job, since the engine
 * reads them after the handler returns.
 */
#include "app/maps/MapSchemeHandlers.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QWebEngineUrlRequestJob>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/maps/MapRangeReader.h"
#include "core/maps/MapRules.h"
#include "core/maps/MapsService.h"

namespace lh {
namespace fs = std::filesystem;

namespace {

// The job owns the buffer. A local one would be gone before the engine had read it, because
// reply() only hands over the device.
void replyWith(QWebEngineUrlRequestJob* job, const QByteArray& type, QByteArray bytes) {
  auto* buffer = new QBuffer(job);
  buffer->setData(std::move(bytes));
  buffer->open(QIODevice::ReadOnly);
  job->reply(type, buffer);
}

// Header names are case-insensitive in HTTP, so "Range" and "range" both count.
bool hasRangeHeader(const QWebEngineUrlRequestJob* job) {
  const auto headers = job->requestHeaders();
  return std::any_of(headers.keyBegin(), headers.keyEnd(),
                     [](const QByteArray& name) { return name.compare("range", Qt::CaseInsensitive) == 0; });
}

// A number of decimal digits only, within 64 bits.
std::optional<std::uint64_t> unsignedNumber(QStringView text) {
  if (text.isEmpty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const QChar c : text) {
    const char16_t digit = c.unicode();
    if (digit < u'0' || digit > u'9') return std::nullopt;
    // Tests before multiplying, so the value never wraps. For 18446744073709551615, the last digit
    // 5 allows a value up to 1844674407370955161, which just fits; a last digit of 6 lowers the
    // limit to 1844674407370955160 and the number is refused.
    if (value > (UINT64_MAX - (digit - u'0')) / 10) return std::nullopt;
    value = value * 10 + (digit - u'0');
  }
  return value;
}

// The value of the first item `key` of a query as QUrl gives it (its delimiters still encoded,
// so "%26" stays inside a value), the way QUrlQuery reads it; none when no item has that key.
std::optional<QStringView> queryItem(QStringView query, QStringView key) {
  // In "offset=5&length=9" the key "length" gives "9". The first match wins, and a key without "="
  // gives an empty view rather than none, so the caller can tell a blank value from an absent one.
  for (const QStringView item : query.tokenize(u'&')) {
    const qsizetype equals = item.indexOf(u'=');
    const QStringView itemKey = equals < 0 ? item : item.first(equals);
    if (itemKey == key) return equals < 0 ? QStringView() : item.sliced(equals + 1);
  }
  return std::nullopt;
}

}  // namespace

AssetSchemeHandler::AssetSchemeHandler(fs::path root, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), root_(std::move(root)) {}

QByteArray AssetSchemeHandler::contentType(const fs::path& file) {
  // Lower case first, so "A.PNG" is still a PNG image.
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
  // Decoded before the checks, so "%2e%2e" is seen as "..". The test looks for the two dots
  // anywhere, which also refuses a name like "a..b".
  const QString path = url.path(QUrl::FullyDecoded);
  if (!url.isValid() || !path.startsWith('/') || path.contains(QLatin1String("..")) ||
      path.contains(QChar(0))) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  fs::path relative;
  for (const QString& part : path.mid(1).split('/')) {
    // The path "/" yields a single empty part and ends here, as do doubled and trailing slashes.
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
  // Compares whole path components, not characters: with the root /a/web, the file /a/web2/x
  // differs at the second component and is refused. A missing file has already set the error,
  // because canonical() needs it to exist.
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
    : QWebEngineUrlSchemeHandler(parent), service_(std::move(service)) {
  if (service_) ranges_ = std::make_unique<MapRangeReader>(service_->layout().mapsFolder());
}

TilesSchemeHandler::~TilesSchemeHandler() = default;

void TilesSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  // Without an observer the timer stays invalid, and handOver() then records 0.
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
    // The page asks for the list when it loads, after maps came or went: a removed map's file
    // must not stay open (and its space taken) for as long as the page lives.
    if (ranges_) ranges_->closeFiles();
    // Built before handOver(), so the cost of listing the maps counts as time before the reply.
    QByteArray list = QByteArray::fromStdString(MapRules::mapListJSON(service_->maps()));
    handOver();
    replyWith(job, "application/json", std::move(list));
    return;
  }
  const QString path = url.path(QUrl::FullyDecoded);
  const std::string name = path.startsWith('/') ? QStringView(path).mid(1).toUtf8().toStdString() : std::string();
  // The two views taken from the query point into this string, so it must stay alive and unchanged
  // until both are parsed.
  const QString query = url.query();
  const auto offsetText = queryItem(query, u"offset");
  const auto lengthText = queryItem(query, u"length");
  // Only a request with neither key gets the whole file. With just one of them, the other parses
  // as empty text and the request fails as invalid.
  if (!offsetText && !lengthText) {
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
  const auto offset = unsignedNumber(offsetText.value_or(QStringView()));
  const auto length = unsignedNumber(lengthText.value_or(QStringView()));
  if (!offset || !length || *length == 0) {
    handOver();
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  // Exceptions, such as a failed allocation for a large range, become a failed job here instead of
  // travelling up into the engine that called the handler.
  try {
    // The bytes go straight into the buffer the engine reads from: no clearing, no copy.
    QByteArray data;
    // The reader asks this function for memory of the size it needs and writes there. It returns
    // either a refusal or the number of bytes delivered.
    const auto read = ranges_->read(name, *offset, *length, [&](std::size_t count) {
      data = QByteArray(static_cast<qsizetype>(count), Qt::Uninitialized);
      return data.data();
    });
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
    // The buffer started uninitialized, so anything beyond the delivered bytes would be stray
    // memory and is cut off.
    data.truncate(static_cast<qsizetype>(std::get<std::size_t>(read)));
    handOver();
    replyWith(job, "application/octet-stream", std::move(data));
  } catch (const std::exception&) {
    handOver();
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
  }
}

}  // namespace lh
