#pragma once
// The share screen's state: whether the library is shared, and while it is, the addresses at
// which phones, tablets and laptops reach it and the text of its QR code. Everything is read
// afresh from the app model, the share server and the network interfaces when asked, since
// interfaces come and go while the screen shows.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lh {

class AppModel;

class ShareState : public QObject {
  Q_OBJECT

 public:
  struct Card {
    QString namedAddress;
    QStringList numberedAddresses;
    // The first numbered address; empty when there is none (no code is shown then).
    QString qrText;
    bool noAddress = false;
  };

  // `addresses` lists this computer's local addresses (LocalShareServer::localAddresses by
  // default); `hostName` gives its name (gethostname by default).
  explicit ShareState(AppModel& model, QObject* parent = nullptr,
                      std::function<std::vector<std::string>()> addresses = {},
                      std::function<std::string()> hostName = {});

  bool isSharing() const;
  void setSharing(bool sharing);
  // The port of the open library's share server, 8780 without one.
  std::uint16_t port() const;
  // The off-grid tip under the card. It points at the address above only while one is shown.
  QString offGridTip() const;
  // The port other devices open the reference books on now; none while their helper does not
  // run (a library without books has none to serve) or still listens on this computer alone
  // (it restarts for the network once sharing is on), so the screen names no port that leads
  // nowhere.
  std::optional<std::uint16_t> referencePort() const;
  // The address card as it stands now.
  Card card() const;
  // Where the addresses come from from now on (the screenshot tour shows a computer without a
  // network this way).
  void setAddressSource(std::function<std::vector<std::string>()> addresses);

  // "http://" + the name lower-cased with blanks as hyphens + ".local:" + port + "/".
  static QString namedAddress(const QString& computerName, std::uint16_t port);
  static QString numberedAddress(const QString& address, std::uint16_t port);

 signals:
  void changed();

 private:
  AppModel& model_;
  std::function<std::vector<std::string>()> addresses_;
  std::function<std::string()> hostName_;
};

}  // namespace lh
