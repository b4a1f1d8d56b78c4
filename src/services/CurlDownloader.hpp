// Image downloads over HTTP and HTTPS with libcurl, on a thread of their own: only those two schemes, a
// size cap and a time limit. A result reaches the game through the poster; a failure carries an error text,
// and the game shows its default photo for it.
#pragma once
#include "platform/Assets.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrune::services {

struct DownloadLimits {
    std::size_t maxBytes = 512 * 1024;
    long timeoutMs = 10000;
};

class CurlDownloader : public platform::Downloader {
  public:
    using Poster = std::function<void(std::function<void()>)>;
    explicit CurlDownloader(Poster post, DownloadLimits limits = {});
    ~CurlDownloader() override;
    // Ends the download thread; nothing is posted after this returns.
    void stop();
    void fetchImage(const std::string& url, std::function<void(platform::DownloadResult)> done) override;

    // The picture of downloaded bytes (BMP or PNG; its size read from the header), or the reason there is
    // none.
    static platform::DownloadResult decode(const std::string& url, const std::string& bytes);

  private:
    struct Job {
        std::string url;
        std::function<void(platform::DownloadResult)> done;
    };
    void run();
    platform::DownloadResult fetch(const std::string& url) const;

    Poster post_;
    DownloadLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kestrune::services
