/*
 * Answers a sign-in with false and an image request with an error that ends in its address, both
 * posted rather than run inside the call.
 */
#include "services/Offline.hpp"

#include <utility>

namespace kestrune::services {

void OfflineGameServices::authenticate(std::function<void(bool)> done) {
    tell("authenticate", {});
    post_([done = std::move(done)] { done(false); });
}

void NoDownloads::fetchImage(const std::string& url, std::function<void(platform::DownloadResult)> done) {
    post_([done = std::move(done), message = why_ + " (" + url + ")"] { done({true, message, nullptr}); });
}

} // namespace kestrune::services
