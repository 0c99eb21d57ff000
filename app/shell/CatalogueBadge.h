#pragma once
// Where library content comes from, in two small views: CatalogueBadge says whether the
// catalogue in use was verified against the built-in content key or came unsigned from a
// self-hosted address; ExternalTag marks content fetched from its publisher's own servers.
//
// Threads: GUI thread only.

#include <QFrame>
#include <QLabel>
#include <QWidget>

#include <optional>
#include <string>

#include "core/updates/Artefact.h"
#include "core/updates/CatalogueTrust.h"

namespace lh {

// An icon and two lines: the trust's title and its detail (date, release, mirror or host).
class CatalogueBadge : public QWidget {
  Q_OBJECT

 public:
  CatalogueBadge(const CatalogueTrust& trust, const std::string& release,
                 QWidget* parent = nullptr);
  QString titleText() const;
  QString detailText() const;

  // The tooltip of a trust.
  static QString toolTipFor(const CatalogueTrust& trust);

 private:
  QLabel* title_;
  QLabel* detail_;
};

// A small orange pill, "From Kiwix", whose tooltip says where the content comes from.
class ExternalTag : public QLabel {
  Q_OBJECT

 public:
  explicit ExternalTag(const std::optional<ExternalSource>& source, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace lh
