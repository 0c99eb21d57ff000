/*
 * Turns subtitle text into cues in one forward pass, then packs cues into segments in another.
 * parse normalises line ends, splits the text into lines, looks for timing lines, cleans the text
 * under each and hands the cue to merge, which either extends the last cue or appends a new one.
 * segments works greedily on that result, so both depend on cues arriving in time order to merge
 * and pack well.
 */
#include "core/videos/SubtitleParser.h"

#include <charconv>
#include <cmath>

#include "core/text/HTMLText.h"
#include "core/text/Regex.h"
#include "core/text/Unicode.h"

namespace lh::SubtitleParser {

namespace {

// The views point into `text`, which must outlive them. The piece after the last newline is always
// added, even when empty, so "a\n" gives "a" and "".
std::vector<std::string_view> lines(const std::string& text) {
  std::vector<std::string_view> result;
  std::string_view rest(text);
  while (true) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) {
      result.push_back(rest);
      return result;
    }
    result.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
}

// Both "\r\n" and a lone "\r" become one "\n"; otherwise a Windows line end would leave a stray
// "\r" on each line.
std::string normalisedLineEnds(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      result += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

bool isBlank(std::string_view line) { return Unicode::trimmingHorizontalWhitespace(line).empty(); }

// ASCII text whose only white space is single blanks: "\s+" would change nothing in it.
bool isSingleSpacedAscii(std::string_view text) {
  char previous = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (byte >= '\t' && byte <= '\r') || byte == 0x1C || byte == 0x1D ||
        byte == 0x1E || byte == 0x1F || (c == ' ' && previous == ' ')) {
      return false;
    }
    previous = c;
  }
  return true;
}

// Order matters: tags go before character references are decoded, so "&lt;b&gt;" survives as the
// visible text "<b>" and is not stripped as markup. White space comes last because the earlier
// removals can leave double blanks.
std::string clean(const std::string& joined) {
  static const Regex markup("<[^>]+>");
  static const Regex soundNotice("\\[(Music|Applause|Laughter|\u266A)[^\\]]*\\]",
                                 Regex::Options::caseInsensitive);
  static const Regex whiteSpace("\\s+");
  // Most captions are plain words: each pass runs only when its pattern can match at all.
  std::string text =
      joined.find('<') != std::string::npos ? markup.replacingMatches(joined, "") : joined;
  if (text.find('&') != std::string::npos) text = HTMLText::decodeEntities(text);
  if (text.find('[') != std::string::npos) text = soundNotice.replacingMatches(text, "");
  if (!isSingleSpacedAscii(text)) text = whiteSpace.replacingMatches(text, " ");
  return std::string(Unicode::trimmingHorizontalWhitespace(text));
}

// "we", "we are", "are" end as one cue "we are": the second grows the first, the third repeats its
// tail. The start stays that of the first cue and only the end moves. The 8 seconds therefore
// count from the merged cue's start, not from the latest addition.
void merge(std::vector<SubtitleCue>& cues, SubtitleCue cue) {
  if (cues.empty()) {
    cues.push_back(std::move(cue));
    return;
  }
  SubtitleCue& last = cues.back();
  if (cue.text == last.text) {
    last.end = cue.end;
  } else if (cue.text.starts_with(last.text) && cue.start - last.start < 8.0) {
    last.text = std::move(cue.text);
    last.end = cue.end;
  } else if (last.text.ends_with(cue.text)) {
    last.end = cue.end;
  } else {
    cues.push_back(std::move(cue));
  }
}

std::optional<double> cNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    // from_chars does not take a leading plus, so it is removed here; the next check keeps "+-5"
    // from then being read as -5.
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0;
  // The fixed format leaves an exponent unread, so "1e3" fails the check that the whole text was
  // used.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                            std::chars_format::fixed);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> timestamp(std::string_view text) {
  std::string trimmed(Unicode::trimmingHorizontalWhitespace(text));
  for (char& c : trimmed) {
    // SubRip writes the decimal mark as a comma.
    if (c == ',') c = '.';
  }
  std::vector<std::string_view> pieces;
  std::string_view rest(trimmed);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto piece = rest.substr(0, colon);
    // Empty pieces are skipped, so "1::02" counts as two pieces, not three.
    if (!piece.empty()) pieces.push_back(piece);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
  double total = 0;
  for (const auto piece : pieces) {
    const auto value = cNumber(piece);
    if (!value) return std::nullopt;
    // Each step shifts the total by one base-60 place: "01:02:03.5" goes 1, 62, 3723.5, and the
    // same loop serves times without hours.
    total = total * 60 + *value;
  }
  return total;
}

std::vector<SubtitleCue> parse(std::string_view text) {
  const std::string normalised = normalisedLineEnds(text);
  const auto all = lines(normalised);
  std::vector<SubtitleCue> cues;
  std::size_t index = 0;
  while (index < all.size()) {
    const std::string_view line = all[index];
    const auto arrow = line.find("-->");
    // A timing line has exactly one arrow; a line with none, such as a SubRip counter or the
    // WebVTT header, is passed over.
    if (arrow == std::string_view::npos || line.find("-->", arrow + 3) != std::string_view::npos) {
      ++index;
      continue;
    }
    const auto start = timestamp(line.substr(0, arrow));
    std::string_view second = line.substr(arrow + 3);
    std::string_view endText = second;
    // Only the first word after the arrow is the end time: " 00:05.000 align:start" gives
    // "00:05.000".
    const auto firstWordStart = second.find_first_not_of(' ');
    if (firstWordStart != std::string_view::npos) {
      const auto wordEnd = second.find(' ', firstWordStart);
      endText = second.substr(firstWordStart, wordEnd == std::string_view::npos
                                                  ? std::string_view::npos
                                                  : wordEnd - firstWordStart);
    }
    const auto end = timestamp(endText);
    ++index;
    // The index has already moved on, so after an unreadable time the next lines are searched for
    // a timing line of their own.
    if (!start || !end) continue;
    std::string joined;
    // Stops on the blank line without consuming it; the outer loop then skips it as a line without
    // an arrow.
    while (index < all.size() && !isBlank(all[index])) {
      if (!joined.empty()) joined += ' ';
      joined += all[index];
      ++index;
    }
    std::string cleaned = clean(joined);
    if (cleaned.empty()) continue;
    merge(cues, SubtitleCue{*start, *end, std::move(cleaned)});
  }
  return cues;
}

std::vector<SubtitleCue> segments(const std::vector<SubtitleCue>& cues, int maxCharacters,
                                  double maxSeconds) {
  std::vector<SubtitleCue> result;
  if (cues.empty()) return result;
  SubtitleCue current = cues.front();
  std::size_t currentCharacters = Unicode::characterCount(current.text);
  for (std::size_t i = 1; i < cues.size(); ++i) {
    const SubtitleCue& cue = cues[i];
    const std::size_t cueCharacters = Unicode::characterCount(cue.text);
    if (cue.start - current.start < maxSeconds &&
        currentCharacters + cueCharacters < static_cast<std::size_t>(maxCharacters)) {
      current.text += ' ';
      current.text += cue.text;
      current.end = cue.end;
      // The joining blank enters the count only after the join: with a limit of 500, 300 + 199
      // passes and leaves 500, so the next cue starts a new segment.
      currentCharacters += cueCharacters + 1;
    } else {
      result.push_back(std::move(current));
      current = cue;
      currentCharacters = cueCharacters;
    }
  }
  // The loop stores a segment only when the next one begins, so the last is still pending here.
  result.push_back(std::move(current));
  return result;
}

}  // namespace lh::SubtitleParser
