// Speed of HTML text extraction, and of extraction plus chunking, on a generated 10 MB page,
// beside Debian's python3-lxml (`lxml.html.fromstring(page).text_content()`, timed inside
// the interpreter so its start-up does not count) on the same page.
//
// The page is made deterministically: a head with scripts and styles, navigation, and an
// article of sections with headings, paragraphs (some far over the chunker's maximum), nested
// lists, tables, inline markup, comments, character references and text in several scripts.
// Each side runs five times and the best run counts; MB are 10^6 bytes.
//
//   bench_html_text [--page FILE]   (--page also writes the page to FILE)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/text/HTMLText.h"

namespace {

namespace fs = std::filesystem;
// A floor, not an exact size: the loop in page() tests it only between sections, so the page ends
// over it by part of a section and the closing tags.
constexpr std::size_t kPageBytes = 10'000'000;
// Shared by both sides: bestSeconds loops on it, and lxmlSeconds writes it into the Python script.
constexpr int kRuns = 5;

// Builds the page by appending to out_, with every choice drawn from random_ through pick. Each
// draw moves the generator on, so adding, removing or reordering one changes all the markup after
// it, and figures from before and after are no longer for the same page.
class PageWriter {
 public:
  // Call once per object: it gives its buffer away and leaves the generator advanced.
  std::string page() {
    out_ +=
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Field manual &mdash; generated</title>"
        "<meta property=\"og:title\" content=\"Field manual\">"
        "<style>body{font:16px sans-serif}.note::before{content:\"Note: \"}</style>"
        "<script>window.dataLayer=[];function track(a,b){return a<b&&b>a;}</script>"
        "</head><body><header><nav><ul><li><a href=\"/\">Home</a></li>"
        "<li><a href=\"/water\">Water</a></li></ul></nav></header><main><article>\n"
        "<h1>Field manual</h1>\n";
    int section = 0;
    while (out_.size() < kPageBytes) writeSection(++section);
    out_ += "</article></main><footer><p>&copy; Generated</p></footer></body></html>\n";
    // A member is not moved implicitly on return; without the move the whole page would be copied.
    return std::move(out_);
  }

 private:
  void writeSection(int number) {
    out_ += "<section id=\"s" + std::to_string(number) + "\">\n<h2>Section " +
            std::to_string(number) + ": " + words(3) + "</h2>\n";
    for (int k = pick(2, 5); k > 0; --k) paragraph(pick(3, 9));
    // One section in five gets this paragraph, of 240 to 1,260 words (40 × 6 to 70 × 18).
    if (pick(0, 4) == 0) paragraph(pick(40, 70));  // far over the chunker's maximum
    if (pick(0, 1) == 0) list();
    if (pick(0, 2) == 0) table();
    // No vocabulary entry or inline tag contains two hyphens in a row, so the comment ends only at
    // its own closing mark.
    if (pick(0, 3) == 0) out_ += "<!-- editor's note: " + words(6) + " -->\n";
    if (pick(0, 5) == 0) {
      // The quoted end tag is script data, not markup: only a closing script tag ends the element.
      out_ += "<script>track(" + std::to_string(number) + ", \"</p>\");</script>\n";
    }
    out_ += "</section>\n";
  }

  void paragraph(int sentences) {
    out_ += pick(0, 3) == 0 ? "<p class=\"note\">" : "<p>";
    for (int k = 0; k < sentences; ++k) {
      if (k) out_ += ' ';
      sentence();
    }
    out_ += "</p>\n";
  }

  void sentence() {
    std::string text = words(pick(6, 18));
    // The text may begin with a tag, a character reference or a UTF-8 lead byte; in the default C
    // locale toupper leaves those as they are. The cast matters because a negative char is not a
    // valid argument.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    out_ += text;
    static const char* const endings[] = {
        ".", ".", ".", "!", "?", " (about 0.5 mg/L).", " at pH 7.5.", " &mdash; see below."};
    // The bound is the last index of endings and must follow its length. The plain full stop is
    // listed three times, so it ends three sentences in eight.
    out_ += endings[pick(0, 7)];
  }

  std::string words(int count) {
    static const char* const vocabulary[] = {
        "water",
        "boil",
        "filter",
        "shelter",
        "bleach",
        "drops",
        "litre",
        "minutes",
        "clean",
        "container",
        "storage",
        "the",
        "and",
        "of",
        "with",
        "for",
        "a",
        "caf\xC3\xA9",
        "na\xC3\xAFve",
        "M\xC3\xBCller",
        "\xCE\xBD\xCE\xB5\xCF\x81\xCF\x8C",                  // νερό
        "\xE6\xB0\xB4",                                      // 水
        "\xD9\x85\xD8\xA7\xD8\xA1",                          // ماء
        "\xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xA8\xE0\xA5\x80",  // पानी
        "&amp;",
        "&nbsp;",
        "&#233;t\xC3\xA9",
        "&#x2014;",
        "&lt;5&gt;",
        "&deg;C"};
    std::string text;
    for (int k = 0; k < count; ++k) {
      if (k) text += ' ';
      // The three values past the table stand for inline markup: with 30 entries the draw is 0 to
      // 32, where 30 gives em, 31 a link and 32 a span. Their inner word comes from entries 0 to
      // 10, which are plain ASCII, so new entries belong after those.
      const int choice = pick(0, static_cast<int>(std::size(vocabulary)) + 2);
      if (choice == static_cast<int>(std::size(vocabulary))) {
        text += "<em>" + std::string(vocabulary[pick(0, 10)]) + "</em>";
      } else if (choice == static_cast<int>(std::size(vocabulary)) + 1) {
        text += "<a href=\"/a/" + std::to_string(pick(1, 9999)) + "\" title=\"x &amp; y\">" +
                vocabulary[pick(0, 10)] + "</a>";
      } else if (choice == static_cast<int>(std::size(vocabulary)) + 2) {
        text += "<span class=\"term\" data-id=\"" + std::to_string(pick(1, 99)) + "\">" +
                vocabulary[pick(0, 10)] + "</span>";
      } else {
        text += vocabulary[choice];
      }
    }
    return text;
  }

  void list() {
    const bool ordered = pick(0, 1) == 0;
    out_ += ordered ? "<ol>\n" : "<ul>\n";
    for (int k = pick(3, 7); k > 0; --k) {
      out_ += "<li>" + words(pick(4, 12));
      // One item in four holds a nested list, written before the item's end tag so that it is a
      // child of the item.
      if (pick(0, 3) == 0) {
        out_ += "<ul>";
        for (int n = pick(2, 4); n > 0; --n) out_ += "<li>" + words(pick(3, 8)) + "</li>";
        out_ += "</ul>";
      }
      out_ += "</li>\n";
    }
    out_ += ordered ? "</ol>\n" : "</ul>\n";
  }

  void table() {
    out_ += "<table><thead><tr><th>Method</th><th>Time</th><th>Notes</th></tr></thead><tbody>\n";
    for (int k = pick(3, 8); k > 0; --k) {
      out_ += "<tr><td>" + words(2) + "</td><td>" + std::to_string(pick(1, 60)) +
              "&nbsp;min</td><td>" + words(pick(3, 8)) + "</td></tr>\n";
    }
    out_ += "</tbody></table>\n";
  }

  // Both ends are included, so pick(0, 3) == 0 holds one time in four; low must not exceed high.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::mt19937 random_{20240611};
  std::string out_;
};

// Takes the minimum because other load on the machine can only lengthen a run.
double bestSeconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int k = 0; k < kRuns; ++k) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Best of kRuns of lxml's parse and text_content on the page file, in seconds, or a negative
// value when Debian's python3-lxml cannot run.
double lxmlSeconds(const fs::path& page) {
  // The file is read before the clock starts, so only parsing and text extraction are timed. The
  // last line prints the two fields that fscanf expects below.
  const std::string script =
      "import sys, time\n"
      "import lxml.html\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "best = None\n"
      "for _ in range(" +
      std::to_string(kRuns) +
      "):\n"
      "    start = time.perf_counter()\n"
      "    text = lxml.html.fromstring(data).text_content()\n"
      "    elapsed = time.perf_counter() - start\n"
      "    best = elapsed if best is None else min(best, elapsed)\n"
      "print(best, len(text))\n";
  const fs::path scriptFile = page.parent_path() / "lxml_text.py";
  // The temporary stream closes at the end of the statement, so the script is fully on disk before
  // Python opens it.
  std::ofstream(scriptFile) << script;
  const std::string command = "/usr/bin/python3 " + scriptFile.string() + " " + page.string();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double seconds = -1;
  long characters = 0;
  // A missing interpreter or module shows up here as absent output, since popen itself succeeds
  // once the shell has started.
  if (std::fscanf(pipe, "%lf %ld", &seconds, &characters) != 2) seconds = -1;
  // Reached after a failed parse too, because pclose also waits for the child and frees the pipe.
  if (pclose(pipe) != 0) return -1;
  std::printf("lxml text_content: %ld characters\n", characters);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string page = PageWriter().page();
  const double megabytes = static_cast<double>(page.size()) / 1e6;

  const fs::path folder = fs::temp_directory_path() / ("lh-bench-html-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path pageFile =
      argc == 3 && std::string(argv[1]) == "--page" ? fs::path(argv[2]) : folder / "page.html";
  std::ofstream(pageFile, std::ios::binary) << page;

  lh::HTMLText::Extraction extraction;
  const double extractSeconds = bestSeconds([&] { extraction = lh::HTMLText::extract(page); });
  std::size_t passages = 0;
  // Times extraction again together with chunking, so chunking alone is roughly this figure less
  // extractSeconds.
  const double chunkSeconds = bestSeconds([&] {
    const auto text = lh::HTMLText::extract(page);
    passages = lh::HTMLText::chunk(text.body, 900, 1400).size();
  });
  // Must come before the folder is removed, as the page is read from there by default.
  const double lxml = lxmlSeconds(pageFile);
  fs::remove_all(folder);

  std::printf("page: %.1f MB; body %.1f MB; %zu passages\n", megabytes,
              static_cast<double>(extraction.body.size()) / 1e6, passages);
  std::printf("extraction:            %8.1f MB/s (%.3f s)\n", megabytes / extractSeconds,
              extractSeconds);
  std::printf("extraction + chunking: %8.1f MB/s (%.3f s)\n", megabytes / chunkSeconds,
              chunkSeconds);
  // Also keeps zero out of the divisions below. The exit status is 1 although this side's own
  // speeds have been printed.
  if (lxml <= 0) {
    std::printf("lxml: not available (install python3-lxml)\n");
    return 1;
  }
  std::printf("lxml text_content:     %8.1f MB/s (%.3f s)\n", megabytes / lxml, lxml);
  // The page size cancels out, so times give the ratio of speeds: 0.5 s for lxml against 0.1 s
  // here prints 5.00, and above 1 means faster than lxml.
  std::printf("ratio extraction / lxml: %.2f; extraction + chunking / lxml: %.2f\n",
              lxml / extractSeconds, lxml / chunkSeconds);
  return 0;
}
