#pragma once
// Printing a plain text through the system's print dialog, which also saves it as a PDF ("Print
// to File"). The text is set in the 11-point system font, 540 points wide, with 36-point margins
// on every side.
//
// One app-wide printer holds the shared print settings (printer, paper, orientation); each job
// copies them and sets its own margins, so printing never changes them for the next job.
//
// Threads: GUI thread only.

#include <QString>

#include <memory>

class QPrinter;
class QTextDocument;
class QWidget;

namespace lh {

// The app's shared print settings.
QPrinter& sharedPrinter();

// A printer for one job: the shared settings' printer, output, paper and orientation, with
// 36-point margins and `jobTitle` as the document name. `shared` is left as it was.
std::unique_ptr<QPrinter> printJob(const QPrinter& shared, const QString& jobTitle);

// The text as it is printed: the 11-point system font, 540 points wide.
std::unique_ptr<QTextDocument> printableText(const QString& text);

// Prints `text` on `printer` without a dialog.
void printPlainTextTo(QPrinter& printer, const QString& text);

// Shows the print dialog for `text` as the job `jobTitle` and prints what the user chose;
// returns when the dialog is closed. A cancelled dialog prints nothing; nothing is reported.
void printPlainText(const QString& text, const QString& jobTitle, QWidget* parent = nullptr);

}  // namespace lh
