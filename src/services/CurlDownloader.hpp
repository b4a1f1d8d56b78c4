// Image downloads over HTTP and HTTPS with libcurl, on a thread of their own: only those two schemes, only
// the allowed hosts (the game server's own, and those a player allows), a size cap, a cap on the picture's
// size read from its header, and a time limit. A result reaches the game through the poster; a failure
// carries an error text, and the game shows its default photo for it.
#pragma once
#include "platform/Assets.hpp"
#include "platform/Poster.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::services {

// The largest picture downloaded, in pixels each way (an avatar is drawn far smaller).
inline constexpr int maxPictureSide = 512;

// What a BMP or PNG file declares in its header, read as SDL's BMP reader and libpng read it: the format
// and the size in pixels (a bottom-up or top-down BMP's height alike as a positive number).
struct ImageHeader {
    enum class Format { bmp, png };
    Format format = Format::bmp;
    std::int64_t width = 0;
    std::int64_t height = 0;
};
// The header of a file's bytes, or nothing when they start as neither a BMP nor a PNG file that those
// readers read.
std::optional<ImageHeader> readImageHeader(const std::string& bytes);

// A host that downloads may reach: its name or address as an address writes it (an IPv6 address in
// brackets), and its port, 0 for any.
struct AllowedHost {
    std::string host;
    int port = 0;
    bool operator==(const AllowedHost&) const = default;
};
// "HOST" (any port) or "HOST:PORT", e.g. "images.example.org", "127.0.0.1:8080", "[::1]:8765"; nothing when
// the text is not one.
std::optional<AllowedHost> parseAllowedHost(const std::string& text);
// The hosts' option that allows one: its help, and what is wrong with a value (nothing when it is right).
inline constexpr const char* downloadHostHelp =
    "a host (HOST or HOST:PORT) that avatars may be downloaded from besides the server's own; repeatable "
    "(default: none)";
inline std::string downloadHostProblem(const std::string& text) {
    return parseAllowedHost(text) ? std::string()
                                  : "expected HOST or HOST:PORT, such as images.example.org:8080";
}
// The host and port of a game server's address (ws://HOST:PORT or wss://; without a port 80 or 443), which
// serves its avatars on the same port; nothing when the address is not one.
std::optional<AllowedHost> serverHost(const std::string& serverUrl);

struct DownloadLimits {
    std::size_t maxBytes = 512 * 1024;
    long timeoutMs = 10000;
    // The hosts downloads may reach; an address (or a redirection) to any other is refused before anything
    // is sent to it. None by default: the hosts add the game server's own.
    std::vector<AllowedHost> allowedHosts;
    // Pixels each way; a larger picture is refused from its header, before anything decodes it.
    int maxSide = maxPictureSide;
    // The authorities (PEM) an https host's certificate must chain to; empty: the system's.
    std::string caFile;
};

// The limits of a game's downloads: the game server's host and port, and the other hosts allowed ("HOST" or
// "HOST:PORT" each). Throws std::invalid_argument for an entry that is not one.
DownloadLimits downloadLimitsFor(const std::string& serverUrl, const std::vector<std::string>& otherHosts,
                                 const std::string& caFile = {});

class CurlDownloader : public platform::Downloader {
  public:
    using Poster = platform::Poster;
    explicit CurlDownloader(Poster post, DownloadLimits limits = {});
    ~CurlDownloader() override;
    // Ends the download thread; nothing is posted after this returns.
    void stop();
    void fetchImage(const std::string& url, std::function<void(platform::DownloadResult)> done) override;

    // The picture of downloaded bytes (BMP or PNG; its size read from the header, at most `maxSide` pixels
    // each way), or the reason there is none.
    static platform::DownloadResult decode(const std::string& url, const std::string& bytes,
                                           int maxSide = maxPictureSide);
    // Whether an address's host and port are among the allowed ones; the reason when not.
    static std::optional<std::string> refusal(const std::string& url,
                                              const std::vector<AllowedHost>& allowed);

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
