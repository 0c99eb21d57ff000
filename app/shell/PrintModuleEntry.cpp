// The entry points of the print module (see app/shell/PrintModule.h).

#include <QString>

#include "app/shell/PrintModule.h"
#include "app/shell/Printing.h"

extern "C" {

Q_DECL_EXPORT int lh_print_interfaceVersion() { return lh::printModuleInterfaceVersion; }

Q_DECL_EXPORT void lh_print_plainText(const QString* text, const QString* jobTitle,
                                      QWidget* parent) {
  lh::printPlainText(*text, *jobTitle, parent);
}

}  // extern "C"
