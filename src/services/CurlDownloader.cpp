// Image downloads with libcurl.
#include "services/CurlDownloader.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrune::services {

namespace {
// Counts redirections followed, not requests: fetch may send four requests, the first address and
// three more, and a redirection answered to the fourth is an error.
constexpr int maxRedirections = 3;

struct Sink {
    std::string bytes;
    std::size_t cap;
    bool tooLarge = false;
};
// libcurl hands over the body in pieces, and returning less than n makes the transfer fail with a
// general write error. tooLarge lets fetch tell this case from other failures. A body of exactly
// cap bytes still passes.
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
// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A port as an address writes it: 1 to 65535 in decimal digits.
std::optional<int> portNumber(const std::string& text) {
    // Five digits at most keep the sum below 100000, so it cannot overflow an int.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "8080" grows as 8, 80, 808, 8080.
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

// The scheme, host and port of an address as libcurl reads it (the port 0 when it names none and the scheme
// has no default); nothing when libcurl does not read it as an address.
struct Address {
    std::string scheme, host;
    int port = 0;
};
// With anyScheme, schemes libcurl cannot transfer, such as ws, are read too, and no default port
// is filled in.
std::optional<Address> readAddress(const std::string& url, bool anyScheme) {
    // c_str() ends at the first zero byte for libcurl, so the part after it would go unread.
    if (url.find('\0') != std::string::npos) return std::nullopt;
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), anyScheme ? CURLU_NON_SUPPORT_SCHEME : 0) !=
                  CURLUE_OK)
        return std::nullopt;
    // libcurl allocates each part it returns, so the text is copied and then given back with
    // curl_free.
    auto get = [&](CURLUPart part, unsigned flags, std::string& into) {
        char* text = nullptr;
        if (curl_url_get(u.get(), part, &text, flags) != CURLUE_OK) return false;
        into = text;
        curl_free(text);
        return true;
    };
    Address a;
    std::string port;
    if (!get(CURLUPART_SCHEME, 0, a.scheme) || !get(CURLUPART_HOST, 0, a.host) || a.host.empty())
        return std::nullopt;
    a.scheme = lower(a.scheme);
    if (get(CURLUPART_PORT, anyScheme ? 0 : CURLU_DEFAULT_PORT, port)) {
        const auto n = portNumber(port);
        // A written port of 0 is rejected, so 0 in the result can only mean that none was found.
        if (!n) return std::nullopt;
        a.port = *n;
    }
    return a;
}

std::string hostAndPort(const Address& a) {
    return a.host + ":" + std::to_string(a.port);
}
} // namespace

CurlDownloader::CurlDownloader(Poster post, DownloadLimits limits) : post_(std::move(post)), limits_(limits) {
    // Comes before the thread starts, since that thread uses libcurl.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    thread_ = std::thread([this] { run(); });
}

// The thread uses this object's members, so it must be joined before they are destroyed.
CurlDownloader::~CurlDownloader() {
    stop();
}

void CurlDownloader::stop() {
    {
        std::lock_guard lock(mutex_);
        // A later call, once the thread is joined, has nothing left to do.
        if (stopping_ && !thread_.joinable()) return;
        // Set under the mutex so that run cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for a transfer in progress, which may go on until its deadline.
    if (thread_.joinable()) thread_.join();
}

// Returns at once; jobs run one at a time in the order they were queued. After stop, the request
// is dropped and done is never called.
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
            // Stopping comes before queued jobs, which are then left without an answer.
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the mutex, so fetchImage can queue more jobs during a transfer.
        platform::DownloadResult result = fetch(job.url);
        // Held while posting: stop sets stopping_ under the same mutex, so a result is posted
        // either before that or not at all. The poster must therefore not run a callback on the
        // spot that calls fetchImage or stop, as both take this mutex.
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        post_(
            [done = std::move(job.done), result = std::move(result)]() mutable { done(std::move(result)); });
    }
}

platform::DownloadResult CurlDownloader::fetch(const std::string& url) const {
    // One deadline covers the whole chain: with 10000 ms allowed and 4000 ms spent on a
    // redirection, the next request gets 6000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits_.timeoutMs);
    // Redirections are followed here rather than by libcurl, so that each address is checked before
    // anything is sent to it.
    std::string address = url;
    for (int redirections = 0;; ++redirections) {
        if (auto why = refusal(address, limits_.allowedHosts)) return {true, *why, nullptr};
        // The address is handed to libcurl as it was read for the check.
        std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
        if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
            return {true, "only http and https addresses are downloaded", nullptr};
        const long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        // Must return here, because libcurl takes a timeout of 0 as no timeout at all.
        if (left <= 0)
            return {true, "the download took longer than " + std::to_string(limits_.timeoutMs) + " ms",
                    nullptr};
        // After the address: the transfer, which refers to it, goes first.
        std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
        if (!curl) return {true, "the download could not start", nullptr};
        Sink sink{{}, limits_.maxBytes};
        char why[CURL_ERROR_SIZE] = "";
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, left);
        // Stops a body whose announced length is over the cap; collect covers one that announces
        // no length.
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBytes));
        // Keeps libcurl from using signals for timeouts, which do not suit a program with several
        // threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // Turns a status of 400 or more into a failure, so an error page is not decoded as a
        // picture.
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, why);
        if (!limits_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits_.caFile.c_str());
        const CURLcode code = curl_easy_perform(c);
        // Tested before the general error, which would report collect's abort as a write failure.
        if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            return {true, "the image is larger than " + std::to_string(limits_.maxBytes) + " bytes", nullptr};
        if (code != CURLE_OK) return {true, why[0] ? why : curl_easy_strerror(code), nullptr};
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        char* next = nullptr;
        // libcurl gives the target as a full address even when the Location header is relative.
        if (status >= 300 && status < 400 && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
            next) {
            if (redirections == maxRedirections)
                return {true, "more than " + std::to_string(maxRedirections) + " redirections", nullptr};
            // next belongs to the curl handle, which is freed at the end of this pass, so the text
            // is copied first. The next pass checks the new address like the first one.
            address = next;
            continue;
        }
        return decode(url, sink.bytes, limits_.maxSide);
    }
}

std::optional<AllowedHost> parseAllowedHost(const std::string& text) {
    AllowedHost a;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return std::nullopt;
        // The brackets stay in the host: "[::1]:8765" gives "[::1]" and the port text "8765".
        a.host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return std::nullopt;
            port = text.substr(close + 2);
            if (port.empty()) return std::nullopt;
        }
    } else {
        const std::size_t colon = text.find(':');
        a.host = text.substr(0, colon);
        if (colon != std::string::npos) {
            port = text.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    if (!port.empty()) {
        const auto n = portNumber(port);
        if (!n) return std::nullopt;
        a.port = *n;
    }
    // The host as an address of it reads back: nothing else (no path, user or second port) in the text.
    const auto read = readAddress("http://" + text + "/", false);
    // "a.example/x" fails because libcurl reads the host as "a.example". Ports are compared only
    // when one was given, since without one the read port is http's 80.
    if (a.host.empty() || !read || lower(read->host) != lower(a.host) || (a.port && read->port != a.port))
        return std::nullopt;
    a.host = lower(a.host);
    return a;
}

std::optional<AllowedHost> serverHost(const std::string& serverUrl) {
    const auto a = readAddress(serverUrl, true);
    if (!a || (a->scheme != "ws" && a->scheme != "wss")) return std::nullopt;
    return AllowedHost{lower(a->host), a->port ? a->port : a->scheme == "ws" ? 80 : 443};
}

// A server address that is not ws or wss adds no host and raises no error, while a bad entry in
// otherHosts throws.
DownloadLimits downloadLimitsFor(const std::string& serverUrl, const std::vector<std::string>& otherHosts,
                                 const std::string& caFile) {
    DownloadLimits limits;
    if (auto own = serverHost(serverUrl)) limits.allowedHosts.push_back(*own);
    for (const std::string& text : otherHosts) {
        auto host = parseAllowedHost(text);
        if (!host) throw std::invalid_argument("not a host or HOST:PORT: " + text);
        limits.allowedHosts.push_back(*host);
    }
    limits.caFile = caFile;
    return limits;
}

// An empty result means the address is allowed; an empty list refuses every address.
std::optional<std::string> CurlDownloader::refusal(const std::string& url,
                                                   const std::vector<AllowedHost>& allowed) {
    const auto a = readAddress(url, false);
    if (!a || (a->scheme != "http" && a->scheme != "https"))
        return "only http and https addresses are downloaded";
    const std::string host = lower(a->host);
    for (const AllowedHost& h : allowed)
        if (h.host == host && (h.port == 0 || h.port == a->port)) return std::nullopt;
    return "downloads come only from the game server and the hosts allowed besides it, not from " +
           hostAndPort(*a);
}

} // namespace kestrune::services
