// Printing plain text: a job copies the shared print settings, sets its own margins and leaves
// the shared ones alone; what it prints is read back from the PDF with pdftotext.

#include <gtest/gtest.h>

#include <QPageLayout>
#include <QPrinter>
#include <QTextDocument>

#include <cstdlib>

#include "app/shell/Printing.h"
#include "tests/support/TestSupport.h"

namespace lh {
namespace {

// Turns the PDF into text in a file beside it and returns that text. If the tool fails, the
// returned words say so, and they show up in the message of the assertion that then finds nothing.
std::string pdfText(const std::filesystem::path& pdf) {
  const auto text = pdf.string() + ".txt";
  const std::string command = "pdftotext -layout '" + pdf.string() + "' '" + text + "'";
  if (std::system(command.c_str()) != 0) return "pdftotext failed";
  return test::readFile(text);
}

TEST(Printing, AJobKeepsThePaperSetsItsMarginsAndLeavesTheSharedSettings) {
  test::TempDir dir;
  QPrinter shared(QPrinter::HighResolution);
  shared.setOutputFormat(QPrinter::PdfFormat);
  shared.setOutputFileName(QString::fromStdString((dir / "conversation.pdf").string()));
  shared.setPageSize(QPageSize(QPageSize::A5));
  shared.setPageOrientation(QPageLayout::Landscape);
  // Four different margins, so that a side changed or swapped in the shared settings would show.
  shared.setPageMargins(QMarginsF(10, 12, 14, 16), QPageLayout::Millimeter);
  const QPageLayout before = shared.pageLayout();

  const auto job = printJob(shared, QStringLiteral("Water"));
  // Qt's points are 1/72 inch, so 36 is half an inch, or 12.7 mm: none of the four shared margins,
  // which proves the job set its own.
  EXPECT_EQ(job->pageLayout().margins(QPageLayout::Point), QMarginsF(36, 36, 36, 36));
  EXPECT_EQ(job->pageLayout().pageSize().id(), QPageSize::A5);
  EXPECT_EQ(job->pageLayout().orientation(), QPageLayout::Landscape);
  EXPECT_EQ(job->docName(), "Water");
  EXPECT_TRUE(shared.pageLayout().isEquivalentTo(before));
  EXPECT_EQ(shared.pageLayout().margins(), before.margins());

  // The job was never given a file name: it writes to the one copied from the shared printer,
  // which is why the text is read from conversation.pdf.
  printPlainTextTo(*job, QStringLiteral("You: How much water should I store?\n\n"
                                        "Larkspurhold: Four litres per person per day [1]."));
  // The file is read while the job still exists, so printing must have finished the PDF by the
  // time it returns.
  const std::string text = pdfText(dir / "conversation.pdf");
  EXPECT_NE(text.find("You: How much water should I store?"), std::string::npos) << text;
  EXPECT_NE(text.find("Larkspurhold: Four litres per person per day [1]."), std::string::npos)
      << text;
}

TEST(Printing, TheTextIsSetInTheElevenPointFontFiveHundredFortyPointsWide) {
  // The 540 points asked for below are 7.5 inches of 72 points each.
  const auto document = printableText(QStringLiteral("Boil water."));
  EXPECT_EQ(document->defaultFont().pointSizeF(), 11);
  EXPECT_EQ(document->textWidth(), 540);
  EXPECT_EQ(document->toPlainText(), "Boil water.");
}

}  // namespace
}  // namespace lh
