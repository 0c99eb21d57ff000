#include "core/storage/DayFormat.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "core/text/Utf8.h"

namespace lh::DayFormat {

namespace {

// The one shared style: day, abbreviated month, year in en_GB. ICU formatters are not safe for
// concurrent use, so calls take turns.
struct Style {
  std::mutex mutex;
  std::unique_ptr<icu::DateFormat> format;

  Style() {
    UErrorCode status = U_ZERO_ERROR;
    format.reset(icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(u"dMMMy"),
                                                            icu::Locale("en_GB"), status));
    if (U_FAILURE(status)) format.reset();
  }
};

Style& style() {
  static Style shared;
  return shared;
}

}  // namespace

std::string string(Instant instant) {
  const UDate milliseconds = secondsSince1970(instant) * 1000.0;
  Style& shared = style();
  icu::UnicodeString text;
  {
    const std::lock_guard lock(shared.mutex);
    // Without ICU's data there is no locale style; the ISO day is the honest fall-back.
    if (!shared.format) return formatISO8601(instant).substr(0, 10);
    shared.format->format(milliseconds, text);
  }
  return fromUtf16(std::u16string_view(text.getBuffer(), static_cast<size_t>(text.length())));
}

}  // namespace lh::DayFormat
