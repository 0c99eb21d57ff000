/*
 * Turns the app model's sharing and kiwix-serve state into the addresses, ports and tip of a share
 * screen. Nothing is stored: card() asks for the port, the name and the addresses at each call.
 * changed() carries no data and only tells listeners to ask again; it follows the model's two
 * signals and both setters.
 */
#include "app/share/ShareState.h"

#include <unistd.h>

#include <array>

#include "app/shell/AppModel.h"
#include "core/care/LocalShareServer.h"
#include "core/reference/KiwixServeService.h"

namespace lh {
namespace {

std::string systemHostName() {
  // The array starts zeroed and its last byte is withheld from gethostname, so even a name cut off
  // at 255 characters ends in a zero. A failure gives an empty string, which card() replaces.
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
  // Passing an empty function brings back the computer's real addresses.
  addresses_ = addresses ? std::move(addresses)
                         : [] { return LocalShareServer::localAddresses(); };
  emit changed();
}

std::uint16_t ShareState::port() const {
  const auto& server = model_.shareServer();
  return server ? server->port() : 8780;
}

std::optional<std::uint16_t> ShareState::referencePort() const {
  // Both conditions are needed: a running helper that listens on this computer alone has a port,
  // but one that other devices cannot reach.
  if (!model_.kiwixState().isRunning() || !model_.kiwix().servesNetwork()) return std::nullopt;
  return model_.kiwix().port();
}

QString ShareState::namedAddress(const QString& computerName, std::uint16_t port) {
  QString host = computerName.toLower();
  host.replace(QLatin1Char(' '), QLatin1Char('-'));
  return QStringLiteral("http://%1.local:%2/").arg(host).arg(port);
}

QString ShareState::numberedAddress(const QString& address, std::uint16_t port) {
  return QStringLiteral("http://%1:%2/").arg(address).arg(port);
}

QString ShareState::offGridTip() const {
  if (isSharing()) {
    return tr(
        "With no router, turn on a Wi-Fi hotspot on this computer (system settings › Wi-Fi) "
        "to create a local network; devices join it and open the address above. A small "
        "computer on a battery can serve a whole household for days.");
  }
  return tr(
      "With no router, turn on a Wi-Fi hotspot on this computer (system settings › Wi-Fi) "
      "to create a local network; devices join it and open the address this screen shows "
      "once sharing is on. A small computer on a battery can serve a whole household for "
      "days.");
}

ShareState::Card ShareState::card() const {
  const std::uint16_t sharePort = port();
  std::string name = hostName_();
  if (name.empty()) name = "this-computer";
  Card card;
  card.namedAddress = namedAddress(QString::fromStdString(name), sharePort);
  // The order of the source is kept, so its first address is the one in the QR code.
  for (const std::string& address : addresses_()) {
    card.numberedAddresses << numberedAddress(QString::fromStdString(address), sharePort);
  }
  card.noAddress = card.numberedAddresses.isEmpty();
  // With no network there is nothing a phone could reach: the computer's name alone resolves
  // only on a network, so no code is offered that would lead nowhere.
  if (!card.noAddress) card.qrText = card.numberedAddresses.front();
  return card;
}

}  // namespace lh
