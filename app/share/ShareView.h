#pragma once
// The "Share on Wi-Fi" screen: the switch that shares the library read-only on the local
// network, what that means, and while it runs the addresses to open with a QR code of one.
// It binds to ShareState and redraws the card from it when sharing changes, when it is shown
// and every few seconds while shown (networks come and go).

#include <QWidget>

class QCheckBox;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace lh {

class AppModel;
class ShareState;

class ShareView : public QWidget {
  Q_OBJECT

 public:
  explicit ShareView(AppModel& model, QWidget* parent = nullptr);

  ShareState& state() const { return *state_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  QWidget* makeCard();

  ShareState* state_;
  QCheckBox* toggle_;
  QWidget* card_ = nullptr;
  QVBoxLayout* cardSlot_;
  QLabel* tipText_;
  QTimer* timer_;
};

}  // namespace lh
