// Image downloads through the page's fetch.
#include "services/FetchDownloader.hpp"

#include <emscripten.h>

namespace kestrune::services {

namespace {
// The one downloader of the page (the game has one); its answers come through kestrune_image_fetched.
FetchDownloader* current = nullptr;
} // namespace

FetchDownloader::FetchDownloader(platform::Poster post, DownloadLimits limits)
    : post_(std::move(post)), limits_(limits) {
    current = this;
}

FetchDownloader::~FetchDownloader() {
    if (current == this) current = nullptr;
}

void FetchDownloader::fetchImage(const std::string& url, std::function<void(platform::DownloadResult)> done) {
    const int id = next_++;
    pending_[id] = {url, std::move(done)};
    // The page checks the address (http or https, the page's own host and port) before anything is sent,
    // and answers through kestrune_image_fetched (see page/kestrune-page.js).
    const int asked = EM_ASM_INT(
        {
            if (!Module.kestruneFetchImage) return 0;
            Module.kestruneFetchImage($0, UTF8ToString($1), $2, $3);
            return 1;
        },
        id, url.c_str(), static_cast<int>(limits_.maxBytes), static_cast<int>(limits_.timeoutMs));
    if (!asked) fetched(id, {}, "this page downloads no pictures");
}

void FetchDownloader::fetched(int id, std::string bytes, const std::string& error) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    auto [url, done] = std::move(it->second);
    pending_.erase(it);
    platform::DownloadResult result = error.empty() ? CurlDownloader::decode(url, bytes, limits_.maxSide)
                                                    : platform::DownloadResult{true, error, nullptr};
    post_([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

} // namespace kestrune::services

extern "C" EMSCRIPTEN_KEEPALIVE void kestrune_image_fetched(int id, const char* bytes, int size,
                                                            const char* error) {
    using kestrune::services::current;
    if (current && size >= 0)
        current->fetched(id, std::string(bytes, static_cast<std::size_t>(size)), error ? error : "");
}
