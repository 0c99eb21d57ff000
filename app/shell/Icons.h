#pragma once
// The app's one table of icons. Screens name icons by the symbol names the rest of the system
// uses ("books.vertical", "exclamationmark.triangle.fill", …); this table maps each onto a
// freedesktop icon-theme name and a glyph bundled with the app, used when the desktop's theme
// has no such icon. Bundled glyphs are monochrome and drawn in the palette's text colour (or the
// colour asked for), so they follow light and dark themes.
//
// Threads: GUI thread only (icons and palettes belong to it).

#include <QColor>
#include <QIcon>
#include <QString>

#include <string_view>
#include <vector>

namespace lh {

// The icon for `symbolName`: the theme's icon when the desktop theme has it, else the bundled
// glyph; a name the table does not know gives the bundled warning glyph, so nothing shows blank.
QIcon icon(std::string_view symbolName);

// The bundled glyph of `symbolName` drawn in `color`, never the theme's: for marks whose colour
// carries meaning (the orange warning of a notice, the red mark of a failed helper).
QIcon icon(std::string_view symbolName, const QColor& color);

// Whether the table maps `symbolName`.
bool hasSymbol(std::string_view symbolName);

// One row of the table.
struct SymbolIcon {
  std::string_view symbol;
  std::string_view themeName;  // freedesktop icon name
  std::string_view glyph;      // bundled file, ":/icons/<glyph>.svg"
};
const std::vector<SymbolIcon>& symbolTable();

// The bundled resource path of a glyph name.
QString glyphResource(std::string_view glyph);

// The app's own icon (window icon, About window).
QIcon appIcon();

}  // namespace lh
