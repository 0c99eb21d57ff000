#pragma once
// Subtitle text (WebVTT or SubRip, as yt-dlp writes it or as found beside an imported video) as
// a clean list of timed cues, and cues packed into the longer segments the transcript index
// stores. Stateless; safe on any thread. Never fails: what cannot be read is passed over.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

// One timed subtitle cue, or one stored transcript segment.
struct SubtitleCue {
  double start = 0;  // seconds from the beginning of the video
  double end = 0;
  std::string text;  // on one line
  bool operator==(const SubtitleCue&) const = default;
};

namespace SubtitleParser {

// The cues of the text in file order. A cue is a line holding "-->" with a readable time on each
// side (cue settings after the end time are ignored) and the lines after it up to a blank line,
// joined with blanks; markup, character references, sound notices ([Music], [Applause],
// [Laughter], [♪…]) and runs of white space are cleaned away, and empty cues dropped. A cue that
// repeats the previous one, grows it (within 8 s of its start) or repeats its tail is merged
// into it, so captions that build a line word by word give one cue per line.
std::vector<SubtitleCue> parse(std::string_view text);

// "00:01:02.500" → 62.5, "01:02,25" → 62.25, "1:00:00" → 3600: two or three colon-separated
// C-locale numbers; anything else gives nothing.
std::optional<double> timestamp(std::string_view text);

// Cues joined into segments while a cue starts less than `maxSeconds` after the segment's start
// and the two texts together have fewer than `maxCharacters` user-perceived characters (the
// joining blank not counted). A cue is never split. The transcript index uses 500 and 20.
std::vector<SubtitleCue> segments(const std::vector<SubtitleCue>& cues, int maxCharacters,
                                  double maxSeconds);

}  // namespace SubtitleParser
}  // namespace lh
