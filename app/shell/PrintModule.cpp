/*
 * Passes a print request to a function looked up by name in a library loaded on demand, or shows a
 * warning when there is none.
 */
#include "app/shell/PrintModule.h"

#include <QMessageBox>
#include <QString>

#include "app/shell/LazyModule.h"

namespace lh {
namespace {

LazyModule& module() {
  static LazyModule print(QStringLiteral("libLarkspurholdPrint.so"), "lh_print_interfaceVersion",
                          printModuleInterfaceVersion);
  return print;
}

}  // namespace

void printWithDialog(const QString& text, const QString& jobTitle, QWidget* parent) {
  using PrintFunction = void (*)(const QString*, const QString*, QWidget*);
  // The compiler cannot check this cast: PrintFunction must match the declaration of
  // lh_print_plainText in the header.
  auto print = reinterpret_cast<PrintFunction>(module().resolve("lh_print_plainText"));
  if (print == nullptr) {
    // The fallback text covers a missing function for which the module reports no error.
    QMessageBox::warning(parent, QObject::tr("Cannot print"),
                         module().error().isEmpty()
                             ? QObject::tr("The print module of Larkspurhold has no print command.")
                             : module().error());
    return;
  }
  print(&text, &jobTitle, parent);
}

}  // namespace lh
