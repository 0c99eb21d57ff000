/*
 * Turns the journal of one install into text and back, line by line. Bare lines are entry names
 * and a line beginning with "/" is a keyword, so text() can leave out an unset field and parse()
 * accepts the lines in any sequence. Names read back go through plainName(), so a bad one costs
 * its own line and not the rest of the journal.
 */
#include "core/updates/InstallJournal.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/storage/Log.h"
#include "core/updates/Artefact.h"

namespace lh {

namespace {

// The name, or none (with a log line) when it is not one plain file name.
std::optional<std::string> plainName(std::string_view name) {
  if (Artefact::isPlainFileName(name)) return std::string(name);
  Log::updates().warning("An install journal names “{}”, which is not a plain file name; skipped",
                         name);
  return std::nullopt;
}

// The whole text must be one finite number: "12x" stops the parser at "x", short of the end, and
// "inf" parses but is turned away.
std::optional<double> seconds(std::string_view text) {
  double value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string InstallJournal::fileName(std::string_view artefactId) {
  return std::string(prefix) + std::string(artefactId);
}

std::string InstallJournal::asideName(std::string_view name) {
  return std::string(asidePrefix) + std::string(name);
}

std::string InstallJournal::text() const {
  std::string text;
  for (const auto& name : entries) text += name + "\n";
  if (artefactId) text += fmt::format("/artefact {}\n", *artefactId);
  if (kind) text += fmt::format("/kind {}\n", rawValue(*kind));
  // Formatting a double with "{}" gives the shortest text that reads back as the same double, so
  // the time survives the round trip exactly.
  if (installedAt) text += fmt::format("/installed-at {}\n", *installedAt);
  for (const auto& name : asides) text += fmt::format("/aside {}\n", name);
  if (replacedKind) text += fmt::format("/replaced-kind {}\n", rawValue(*replacedKind));
  for (const auto& name : replaced) text += fmt::format("/replaced {}\n", name);
  text += "/end\n";
  return text;
}

InstallJournal InstallJournal::parse(std::string_view text) {
  InstallJournal journal;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    // A last line without a newline is still read: substr() with npos takes the rest, and the loop
    // then ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    if (!line.starts_with('/')) {
      if (auto name = plainName(line)) journal.entries.push_back(std::move(*name));
      continue;
    }
    // Set before the keyword is looked at, so an unknown one also rules out a legacy journal.
    journal.hasDetails = true;
    const auto space = line.find(' ');
    // "/aside My Pack" has its first space at 6, giving the 5-character key "aside" and the value
    // "My Pack", later spaces kept.
    const auto key = line.substr(1, space == std::string_view::npos ? line.npos : space - 1);
    const auto value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (key == "end") {
      journal.complete = true;
    } else if (key == "artefact") {
      journal.artefactId = std::string(value);
    } else if (key == "kind") {
      journal.kind = parseArtefactKind(value);
    } else if (key == "installed-at") {
      journal.installedAt = seconds(value);
    } else if (key == "aside") {
      if (auto name = plainName(value)) journal.asides.push_back(std::move(*name));
    } else if (key == "replaced-kind") {
      journal.replacedKind = parseArtefactKind(value);
    } else if (key == "replaced") {
      if (auto name = plainName(value)) journal.replaced.push_back(std::move(*name));
    }
  }
  return journal;
}

}  // namespace lh
