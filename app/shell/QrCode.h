#pragma once
// QR codes for addresses shown on screen (the share screen's address): error correction level M,
// each module `scale` pixels square, black on white, with the standard quiet zone of four
// modules around it so that phone cameras find it against any background.

#include <QImage>
#include <QString>

namespace lh {

// The code for `text` (UTF-8 bytes), or a null image when the text cannot be encoded (too
// long), `scale` is below 1 or libqrencode (opened on the first call) cannot be loaded.
QImage qrCodeImage(const QString& text, int scale);

}  // namespace lh
