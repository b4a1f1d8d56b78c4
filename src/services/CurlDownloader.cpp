// Image downloads with libcurl.
#include "services/CurlDownloader.hpp"

#include <curl/curl.h>

#include <cstdint>

namespace kestrune::services {

namespace {
struct Sink {
    std::string bytes;
    std::size_t cap;
    bool tooLarge = false;
};
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->bytes.size() + n > sink->cap) {
        sink->tooLarge = true;
        return 0; // aborts the transfer
    }
    sink->bytes.append(data, n);
    return n;
}
std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(b[at])) |
           std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint32_t be32(const std::string& b, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 |
           std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}
} // namespace

CurlDownloader::CurlDownloader(Poster post, DownloadLimits limits) : post_(std::move(post)), limits_(limits) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    thread_ = std::thread([this] { run(); });
}

CurlDownloader::~CurlDownloader() {
    stop();
}

void CurlDownloader::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void CurlDownloader::fetchImage(const std::string& url, std::function<void(platform::DownloadResult)> done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            jobs_.push_back({url, std::move(done)});
            wake_.notify_one();
            return;
        }
    }
}

void CurlDownloader::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        platform::DownloadResult result = fetch(job.url);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        post_(
            [done = std::move(job.done), result = std::move(result)]() mutable { done(std::move(result)); });
    }
}

platform::DownloadResult CurlDownloader::fetch(const std::string& url) const {
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return {true, "only http and https addresses are downloaded", nullptr};
    CURL* curl = curl_easy_init();
    if (!curl) return {true, "the download could not start", nullptr};
    Sink sink{{}, limits_.maxBytes};
    char why[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits_.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBytes));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, why);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return {true, "the image is larger than " + std::to_string(limits_.maxBytes) + " bytes", nullptr};
    if (code != CURLE_OK) return {true, why[0] ? why : curl_easy_strerror(code), nullptr};
    return decode(url, sink.bytes);
}

platform::DownloadResult CurlDownloader::decode(const std::string& url, const std::string& b) {
    int w = 0, h = 0;
    if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
        w = static_cast<int>(static_cast<std::int32_t>(le32(b, 18)));
        h = static_cast<int>(static_cast<std::int32_t>(le32(b, 22)));
        if (h < 0) h = -h;
    } else if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && b.compare(12, 4, "IHDR") == 0) {
        w = static_cast<int>(be32(b, 16));
        h = static_cast<int>(be32(b, 20));
    } else {
        return {true, "not an image (BMP or PNG)", nullptr};
    }
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return {true, "the image's size is not sensible", nullptr};
    return {true, "",
            std::make_shared<const platform::Picture>(
                platform::Picture{url, w, h, std::make_shared<const std::string>(b)})};
}

} // namespace kestrune::services
