#pragma once
// Printing lives in a module of its own (libLarkspurholdPrint.so, the code of
// app/shell/Printing.h), loaded on the first print, so that Qt Print Support is not loaded
// before the main window's first paint. See app/shell/LazyModule.h. The module uses nothing of
// the app's code; the widget tests link Printing.cpp directly.
//
// Threads: GUI thread only.

class QString;
class QWidget;

// The module's C interface.
extern "C" {
int lh_print_interfaceVersion();
// printPlainText(*text, *jobTitle, parent) of app/shell/Printing.h.
void lh_print_plainText(const QString* text, const QString* jobTitle, QWidget* parent);
}

namespace lh {

inline constexpr int printModuleInterfaceVersion = 1;

// Shows the print dialog for `text` as the job `jobTitle` and prints what the user chose
// (app/shell/Printing.h). When the print module cannot be loaded, a message on `parent` says
// why and nothing is printed.
void printWithDialog(const QString& text, const QString& jobTitle, QWidget* parent);

}  // namespace lh
