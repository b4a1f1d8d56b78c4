// Image downloads in the browser, through the page's fetch: only http and https addresses of the game
// server's own host and port (the page's), the desktop's caps on bytes, time and the picture's size, and
// nothing sent with them (no cookies, no redirections followed). A result reaches the game through the
// poster; a failure carries an error text, and the game shows its default photo for it.
#pragma once
#include "platform/Assets.hpp"
#include "platform/Poster.hpp"
#include "services/CurlDownloader.hpp"

#include <functional>
#include <map>
#include <string>

namespace kestrune::services {

class FetchDownloader : public platform::Downloader {
  public:
    FetchDownloader(platform::Poster post, DownloadLimits limits = {});
    ~FetchDownloader() override;
    FetchDownloader(const FetchDownloader&) = delete;
    FetchDownloader& operator=(const FetchDownloader&) = delete;
    void fetchImage(const std::string& url, std::function<void(platform::DownloadResult)> done) override;
    // The page's answer for download `id`: its bytes, or why there are none.
    void fetched(int id, std::string bytes, const std::string& error);

  private:
    platform::Poster post_;
    DownloadLimits limits_;
    int next_ = 1;
    std::map<int, std::pair<std::string, std::function<void(platform::DownloadResult)>>> pending_;
};

} // namespace kestrune::services
