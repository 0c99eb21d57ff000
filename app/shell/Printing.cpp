/*
 * Prints a plain text by copying the shared settings into a new printer, letting the dialog change
 * that copy, and printing a text document on it once the dialog is accepted. The shared printer is
 * only read, so choices made in the dialog last for one job.
 */
#include "app/shell/Printing.h"

#include <QFontDatabase>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

namespace lh {

namespace {
constexpr qreal margin = 36;      // points, on every side
constexpr qreal textWidth = 540;  // points
constexpr qreal fontSize = 11;    // points
}  // namespace

QPrinter& sharedPrinter() {
  static QPrinter shared(QPrinter::HighResolution);
  return shared;
}

std::unique_ptr<QPrinter> printJob(const QPrinter& shared, const QString& jobTitle) {
  auto job = std::make_unique<QPrinter>(QPrinter::HighResolution);
  job->setOutputFormat(shared.outputFormat());
  // Setting a valid printer name switches a QPrinter to native output, which would undo a PDF
  // format copied just above.
  if (shared.outputFormat() == QPrinter::NativeFormat) job->setPrinterName(shared.printerName());
  job->setOutputFileName(shared.outputFileName());
  job->setPageLayout(shared.pageLayout());
  // This must follow setPageLayout, whose layout brings margins of its own.
  job->setPageMargins(QMarginsF(margin, margin, margin, margin), QPageLayout::Point);
  job->setDocName(jobTitle);
  return job;
}

std::unique_ptr<QTextDocument> printableText(const QString& text) {
  auto document = std::make_unique<QTextDocument>();
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(fontSize);
  document->setDefaultFont(font);
  document->setPlainText(text);
  document->setTextWidth(textWidth);
  return document;
}

void printPlainTextTo(QPrinter& printer, const QString& text) {
  printableText(text)->print(&printer);
}

void printPlainText(const QString& text, const QString& jobTitle, QWidget* parent) {
  const auto job = printJob(sharedPrinter(), jobTitle);
  // The dialog writes the user's choices straight into the job, which is then printed.
  QPrintDialog dialog(job.get(), parent);
  dialog.setWindowTitle(QObject::tr("Print"));
  if (dialog.exec() != QDialog::Accepted) return;
  printPlainTextTo(*job, text);
}

}  // namespace lh
