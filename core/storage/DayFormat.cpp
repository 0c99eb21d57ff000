#include "core/storage/DayFormat.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "core/text/Utf8.h"

namespace lh::DayFormat {

namespace {

// One shared style of en_GB, made from an ICU skeleton. ICU formatters are not safe for
// concurrent use, so calls take turns.
struct Style {
  std::mutex mutex;
  std::unique_ptr<icu::DateFormat> format;

  explicit Style(const char16_t* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    format.reset(icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton),
                                                            icu::Locale("en_GB"), status));
    if (U_FAILURE(status)) format.reset();
  }
};

// `instant` in `style`; without ICU's data there is no locale style, and the part of the ISO
// form from `first`, `count` characters long, is the honest fall-back.
std::string formatted(Style& style, Instant instant, std::size_t first, std::size_t count) {
  const UDate milliseconds = secondsSince1970(instant) * 1000.0;
  icu::UnicodeString text;
  {
    const std::lock_guard lock(style.mutex);
    if (!style.format) return formatISO8601(instant).substr(first, count);
    style.format->format(milliseconds, text);
  }
  return fromUtf16(std::u16string_view(text.getBuffer(), static_cast<size_t>(text.length())));
}

}  // namespace

std::string string(Instant instant) {
  static Style day(u"dMMMy");
  return formatted(day, instant, 0, 10);
}

std::string time(Instant instant) {
  static Style hourAndMinute(u"HHmm");
  return formatted(hourAndMinute, instant, 11, 5);
}

std::string timeWithSeconds(Instant instant) {
  static Style withSeconds(u"HHmmss");
  return formatted(withSeconds, instant, 11, 8);
}

}  // namespace lh::DayFormat
