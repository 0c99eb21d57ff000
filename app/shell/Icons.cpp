/*
 * Turns symbol names into icons, taken from the desktop's icon theme or drawn from SVG glyphs
 * compiled into the program. Both `icon` functions look the name up in one table; the one without
 * a colour tries the row's theme name before the bundled glyph, the one with a colour uses the
 * glyph at once. GlyphEngine renders a glyph whenever Qt asks for it and tints it by mode and
 * palette. Each function that hands out an icon first makes sure that the glyph resources are
 * registered.
 */
#include "app/shell/Icons.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <optional>

#include "app/shell/SmallViews.h"

// The glyphs are compiled into this static library; a resource in a static library is only
// linked when something names its initialiser.
static void initialiseIconResources() {
  // The initialiser of a local static runs once, on the first call. The function stands outside
  // namespace lh because Q_INIT_RESOURCE cannot be used inside a namespace.
  static const bool initialised = [] {
    Q_INIT_RESOURCE(Icons);
    return true;
  }();
  (void)initialised;
}

namespace lh {
namespace {

// Draws a bundled monochrome glyph tinted for the mode: the palette's text colour (disabled and
// selected variants included) unless a fixed colour was asked for.
class GlyphEngine final : public QIconEngine {
 public:
  // An empty colour means that the tint follows the palette.
  GlyphEngine(QString resource, std::optional<QColor> color)
      : resource_(std::move(resource)), color_(std::move(color)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    // The rectangle is in logical units, so the glyph is rendered with the device's pixel ratio to
    // stay sharp: 16 by 16 at a ratio of 2 becomes 32 by 32 pixels, drawn back into the same
    // rectangle.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap drawn = render(rect.size(), ratio, mode, state);
    painter->drawPixmap(rect, drawn);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return render(size, 1.0, mode, state);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                       qreal scale) override {
    return render(size, scale, mode, state);
  }

  QIconEngine* clone() const override { return new GlyphEngine(resource_, color_); }
  QString key() const override { return QStringLiteral("lh-glyph"); }

 private:
  // The palette is read at each rendering rather than stored, so a changed colour scheme shows the
  // next time the glyph is drawn. The order of the tests matters: disabled comes first, so even a
  // fixed colour fades, and a fixed colour then wins over the selected variant.
  QColor tint(QIcon::Mode mode) const {
    const QPalette palette = QGuiApplication::palette();
    if (mode == QIcon::Disabled) {
      QColor faded = color_.value_or(palette.color(QPalette::Disabled, QPalette::WindowText));
      // A fixed colour has no disabled variant in the palette, so it is made translucent instead;
      // 0.4 replaces whatever alpha it had. The palette's own disabled colour is used as it is.
      if (color_) faded.setAlphaF(0.4f);
      return faded;
    }
    if (color_) return *color_;
    if (mode == QIcon::Selected) return palette.color(QPalette::HighlightedText);
    return palette.color(QPalette::WindowText);
  }

  QPixmap render(const QSize& size, qreal ratio, QIcon::Mode mode, QIcon::State) const {
    const QSize pixels = size * ratio;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents. Leftover alpha would be taken for part of the glyph
    // when the tint is applied.
    image.fill(Qt::transparent);
    {
      // The inner block ends the painter before the image is turned into a pixmap.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      QSvgRenderer renderer(resource_);
      // Keep the glyph square and centred in whatever rectangle it is given.
      const int side = std::min(pixels.width(), pixels.height());
      // In an area of 32 by 24 pixels the side is 24 and the square starts at (32 - 24) / 2 = 4
      // from the left and 0 from the top, so the glyph is not stretched.
      const QRectF square((pixels.width() - side) / 2.0, (pixels.height() - side) / 2.0, side,
                          side);
      renderer.render(&painter, square);
      // SourceIn keeps the alpha already in the image and replaces the colour. The fill therefore
      // tints only what the glyph covered, leaves its smooth edges smooth and the rest
      // transparent; the colours in the SVG don't matter, only its coverage.
      painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
      painter.fillRect(image.rect(), tint(mode));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    // Marks the pixels as dense: 32 by 32 at a ratio of 2 counts as 16 by 16 when laid out.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
  }

  QString resource_;
  std::optional<QColor> color_;
};

// Symbol name, freedesktop icon name, bundled glyph.
const std::vector<SymbolIcon> table = {
    // Sections
    {"bubble.left.and.text.bubble.right", "internet-chat", "chat"},
    {"list.bullet.clipboard", "view-list-bullet", "clipboard-list"},
    {"books.vertical", "accessories-dictionary", "books"},
    {"doc.richtext", "x-office-document", "doc-richtext"},
    {"map", "map-flat", "map"},
    {"play.rectangle.on.rectangle", "video-x-generic", "play-stack"},
    {"doc.text", "text-x-generic", "doc-text"},
    {"antenna.radiowaves.left.and.right", "network-transmit-receive", "antenna"},
    {"arrow.down.circle", "folder-download", "arrow-down-circle"},
    {"checkmark.shield", "security-high", "shield-check"},
    {"externaldrive.badge.checkmark", "drive-harddisk", "drive-check"},
    {"wifi", "network-wireless", "wifi"},
    {"wrench.and.screwdriver", "applications-utilities", "wrench"},
    {"gearshape", "preferences-system", "gear"},
    // Shell, notices and shared views
    {"externaldrive", "drive-harddisk", "drive"},
    {"externaldrive.badge.questionmark", "drive-harddisk", "drive-question"},
    {"xmark", "window-close", "xmark"},
    {"exclamationmark.triangle", "dialog-warning", "warning"},
    {"exclamationmark.triangle.fill", "dialog-warning", "warning-fill"},
    {"exclamationmark.circle.fill", "dialog-error", "exclamation-circle-fill"},
    {"info.circle", "dialog-information", "info-circle"},
    {"film", "video-x-generic", "film"},
    // Reader and search
    {"magnifyingglass", "edit-find", "search"},
    {"text.book.closed", "accessories-dictionary", "book-closed"},
    {"chevron.left", "go-previous", "chevron-left"},
    {"chevron.right", "go-next", "chevron-right"},
    {"doc.text.magnifyingglass", "system-search", "doc-search"},
    {"textformat.size", "preferences-desktop-font", "text-size"},
    {"printer", "document-print", "printer"},
    {"link", "insert-link", "link"},
    {"doc.on.doc", "edit-copy", "doc-on-doc"},
    // Actions
    {"plus", "list-add", "plus"},
    {"arrow.clockwise", "view-refresh", "arrow-clockwise"},
    {"arrow.counterclockwise", "edit-undo", "arrow-counterclockwise"},
    {"arrow.right.circle", "go-next", "arrow-right-circle"},
    {"arrow.triangle.2.circlepath", "view-refresh", "arrow-circlepath"},
    {"square.and.pencil", "document-edit", "compose"},
    {"square.and.arrow.up", "document-send", "share"},
    {"square.and.arrow.down.on.square", "document-open", "tray-down"},
    {"paperplane.fill", "mail-send", "paperplane-fill"},
    {"stop.fill", "media-playback-stop", "stop-fill"},
    {"play.fill", "media-playback-start", "play-fill"},
    {"pause.fill", "media-playback-pause", "pause-fill"},
    {"play", "media-playback-start", "play-fill"},
    {"pause", "media-playback-pause", "pause-fill"},
    {"play.rectangle", "video-x-generic", "play-rectangle"},
    {"speaker.wave.2.fill", "audio-volume-high", "speaker-wave-fill"},
    {"speaker.slash.fill", "audio-volume-muted", "speaker-slash-fill"},
    {"arrow.up.left.and.arrow.down.right", "view-fullscreen", "fullscreen-enter"},
    {"arrow.down.right.and.arrow.up.left", "view-restore", "fullscreen-exit"},
    // States and marks
    {"checkmark.circle", "emblem-ok", "checkmark-circle"},
    {"checkmark.circle.fill", "emblem-ok", "checkmark-circle-fill"},
    {"checkmark.seal", "emblem-default", "seal-check"},
    {"checkmark.seal.fill", "emblem-default", "seal-check-fill"},
    {"exclamationmark.shield", "security-low", "shield-exclamation"},
    {"shield", "security-medium", "shield"},
    {"xmark.circle.fill", "edit-clear", "xmark-circle-fill"},
    {"xmark.octagon", "dialog-error", "xmark-octagon"},
    {"xmark.octagon.fill", "dialog-error", "xmark-octagon-fill"},
    {"wifi.slash", "network-wireless-offline", "wifi-slash"},
    {"clock", "appointment-soon", "clock"},
    {"circle.fill", "media-record", "circle-fill"},
    {"memorychip", "media-flash", "memorychip"},
    {"cpu", "cpu", "cpu"},
    // Content kinds and lists
    {"list.bullet.rectangle", "view-list", "list-rectangle"},
    {"square.stack.3d.up", "view-paged", "stack-3d"},
    {"shippingbox", "package-x-generic", "shippingbox"},
    {"shippingbox.and.arrow.backward.fill", "package-x-generic", "shippingbox-return"},
    {"location.fill", "mark-location", "location-fill"},
    {"location.circle", "mark-location", "location-circle"},
    {"doc", "text-x-generic", "doc"},
    // Subjects
    {"cross.case", "applications-science", "cross-case"},
    {"drop", "weather-showers", "drop"},
    {"fork.knife", "", "fork-knife"},
    {"house", "go-home", "house"},
    {"bolt", "battery", "bolt"},
    {"leaf", "", "leaf"},
    {"hands.sparkles", "", "sparkles"},
    {"cloud.bolt.rain", "weather-storm", "cloud-bolt"},
    {"figure.hiking", "", "figure-hiking"},
    {"music.note", "audio-x-generic", "music-note"},
};

// Compares whole names, case included, from the top, so of two rows with the same symbol only the
// first would be found. The pointer leads into the constant table and stays valid as long as the
// table does; it is null for an unknown name.
const SymbolIcon* findRow(std::string_view symbolName) {
  const auto row = std::find_if(table.begin(), table.end(), [&](const SymbolIcon& entry) {
    return entry.symbol == symbolName;
  });
  return row == table.end() ? nullptr : &*row;
}

// This is a glyph name, not a symbol name: it goes straight into the resource path, without a
// look-up in the table.
constexpr std::string_view unknownGlyph = "warning";

}  // namespace

// Only builds the path, "film" giving ":/icons/film.svg", and does not check that such a resource
// exists.
QString glyphResource(std::string_view glyph) {
  return QStringLiteral(":/icons/%1.svg").arg(toQString(glyph));
}

const std::vector<SymbolIcon>& symbolTable() { return table; }

bool hasSymbol(std::string_view symbolName) { return findRow(symbolName) != nullptr; }

// For "xmark" this tries "window-close-symbolic", then "window-close" in the theme, then the
// bundled ":/icons/xmark.svg". A row with an empty theme name, such as "leaf", goes straight to
// its glyph, and an unknown name gets the warning glyph, so a misspelt symbol shows up on screen
// instead of leaving a gap.
QIcon icon(std::string_view symbolName) {
  initialiseIconResources();
  const SymbolIcon* row = findRow(symbolName);
  if (row && !row->themeName.empty()) {
    // Symbolic variants are the monochrome ones, the closest to the glyphs the app draws.
    const QString symbolic = toQString(row->themeName) + QStringLiteral("-symbolic");
    // Asking first matters because fromTheme gives a null icon for a name it cannot find, which
    // would draw nothing.
    if (QIcon::hasThemeIcon(symbolic)) return QIcon::fromTheme(symbolic);
    const QString plain = toQString(row->themeName);
    if (QIcon::hasThemeIcon(plain)) return QIcon::fromTheme(plain);
  }
  // The QIcon takes ownership of the engine.
  return QIcon(new GlyphEngine(glyphResource(row ? row->glyph : unknownGlyph), std::nullopt));
}

// The theme is left out because its icons bring their own colours and would not take the one asked
// for. The same symbol can therefore have a different shape here than without a colour.
QIcon icon(std::string_view symbolName, const QColor& color) {
  initialiseIconResources();
  const SymbolIcon* row = findRow(symbolName);
  return QIcon(new GlyphEngine(glyphResource(row ? row->glyph : unknownGlyph), color));
}

// Loaded as an ordinary SVG icon without GlyphEngine, so it keeps the colours of its file.
QIcon appIcon() {
  initialiseIconResources();
  return QIcon(QStringLiteral(":/icons/larkspurhold.svg"));
}

}  // namespace lh
