/*
 * Compares the clock with the build date less one day and, when it is earlier, words a warning
 * around the local time.
 */
#include "core/care/ClockSanity.h"

#include <ctime>

namespace lh::ClockSanity {

std::optional<std::string> check(Instant buildDate, Instant now) {
  if (!(now < buildDate - std::chrono::seconds(86'400))) return std::nullopt;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%d %b %Y, %H:%M", &local);
  std::string date(text);
  // %d pads the day with a zero: "05 Mar" becomes "5 Mar".
  if (date.starts_with("0")) date.erase(0, 1);
  return "This computer's clock (" + date +
         ") is earlier than the date this app was built. Set the date and time; update dates "
         "depend on it.";
}

}  // namespace lh::ClockSanity
