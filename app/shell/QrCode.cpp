#include "app/shell/QrCode.h"

#include <QLibrary>

#include <qrencode.h>

#include <memory>

namespace lh {
namespace {

constexpr int quietZone = 4;

// libqrencode is opened when the first code is drawn, not at start-up; only its header is used
// at build time, for the code's layout and the two functions' types.
struct QrEncode {
  decltype(&QRcode_encodeString8bit) encode = nullptr;
  decltype(&QRcode_free) free = nullptr;
};

const QrEncode& qrEncode() {
  static const QrEncode functions = [] {
    QLibrary library(QStringLiteral("qrencode"), 4);
    library.setLoadHints(QLibrary::PreventUnloadHint);
    QrEncode found;
    if (!library.load()) {
      qWarning("Larkspurhold: libqrencode could not be loaded: %s",
               qPrintable(library.errorString()));
      return found;
    }
    found.encode =
        reinterpret_cast<decltype(found.encode)>(library.resolve("QRcode_encodeString8bit"));
    found.free = reinterpret_cast<decltype(found.free)>(library.resolve("QRcode_free"));
    if (found.encode == nullptr || found.free == nullptr) return QrEncode{};
    return found;
  }();
  return functions;
}

struct QRcodeFree {
  void operator()(QRcode* code) const { qrEncode().free(code); }
};

}  // namespace

QImage qrCodeImage(const QString& text, int scale) {
  if (scale < 1) return {};
  const QrEncode& library = qrEncode();
  if (library.encode == nullptr) return {};
  const QByteArray bytes = text.toUtf8();
  // Encoded as 8-bit data so that any text survives; version 0 lets the library pick the size.
  std::unique_ptr<QRcode, QRcodeFree> code(library.encode(bytes.constData(), 0, QR_ECLEVEL_M));
  if (!code) return {};
  const int modules = code->width;
  const int side = (modules + 2 * quietZone) * scale;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // The low bit of each module byte says whether the module is dark.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      for (int dy = 0; dy < scale; ++dy) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine((y + quietZone) * scale + dy));
        for (int dx = 0; dx < scale; ++dx) line[(x + quietZone) * scale + dx] = qRgb(0, 0, 0);
      }
    }
  }
  return image;
}

}  // namespace lh
