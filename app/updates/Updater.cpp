#include "app/updates/Updater.h"

#ifndef LH_APP_UPDATE_FEED_URL
#define LH_APP_UPDATE_FEED_URL ""
#endif
#ifndef LH_APP_UPDATE_PUBLIC_KEY
#define LH_APP_UPDATE_PUBLIC_KEY ""
#endif

namespace lh {

Updater::Updater() : Updater(LH_APP_UPDATE_FEED_URL, LH_APP_UPDATE_PUBLIC_KEY) {}

Updater::Updater(std::string feedURL, std::string publicKey)
    : canCheck_(!feedURL.empty() && !publicKey.empty()) {}

}  // namespace lh
