#include "app/share/ShareState.h"

#include <unistd.h>

#include <array>

#include "app/shell/AppModel.h"
#include "core/care/LocalShareServer.h"
#include "core/reference/KiwixServeService.h"

namespace lh {
namespace {

std::string systemHostName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

}  // namespace

ShareState::ShareState(AppModel& model, QObject* parent,
                       std::function<std::vector<std::string>()> addresses,
                       std::function<std::string()> hostName)
    : QObject(parent),
      model_(model),
      addresses_(addresses ? std::move(addresses) : [] { return LocalShareServer::localAddresses(); }),
      hostName_(hostName ? std::move(hostName) : systemHostName) {
  connect(&model_, &AppModel::sharingChanged, this, &ShareState::changed);
  // The books' port is chosen afresh whenever kiwix-serve starts.
  connect(&model_, &AppModel::kiwixStateChanged, this, &ShareState::changed);
}

bool ShareState::isSharing() const { return model_.isSharing(); }

void ShareState::setSharing(bool sharing) {
  model_.setSharing(sharing);
  // The switch goes back when the model could not start the share.
  emit changed();
}

void ShareState::setAddressSource(std::function<std::vector<std::string>()> addresses) {
  addresses_ = addresses ? std::move(addresses)
                         : [] { return LocalShareServer::localAddresses(); };
  emit changed();
}

std::uint16_t ShareState::port() const {
  const auto& server = model_.shareServer();
  return server ? server->port() : 8780;
}

std::uint16_t ShareState::referencePort() const { return model_.kiwix().port(); }

QString ShareState::namedAddress(const QString& computerName, std::uint16_t port) {
  QString host = computerName.toLower();
  host.replace(QLatin1Char(' '), QLatin1Char('-'));
  return QStringLiteral("http://%1.local:%2/").arg(host).arg(port);
}

QString ShareState::numberedAddress(const QString& address, std::uint16_t port) {
  return QStringLiteral("http://%1:%2/").arg(address).arg(port);
}

ShareState::Card ShareState::card() const {
  const std::uint16_t sharePort = port();
  std::string name = hostName_();
  if (name.empty()) name = "this-computer";
  Card card;
  card.namedAddress = namedAddress(QString::fromStdString(name), sharePort);
  for (const std::string& address : addresses_()) {
    card.numberedAddresses << numberedAddress(QString::fromStdString(address), sharePort);
  }
  card.noAddress = card.numberedAddresses.isEmpty();
  card.qrText = card.noAddress ? card.namedAddress : card.numberedAddresses.front();
  return card;
}

}  // namespace lh
