// The browser version's files, served from the site folder.
#include "StaticFiles.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace kestrune::server {

namespace fs = std::filesystem;

namespace {
// Counted over the whole target, query included, since siteFile checks it before cutting the query
// off.
constexpr std::size_t maxTargetLength = 256;
// 64 MiB; a file is held in memory whole while it is sent as a StaticFile body, so a larger one is
// refused.
constexpr std::uintmax_t maxFileBytes = 64u << 20;

// Refusing a leading dot rules out "." and ".." as well as hidden files. '%' and '\' are not in
// the set and nothing is decoded, so an escaped separator is refused rather than turned into one.
bool plainName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

// The size is asked before the file is opened, so a missing or oversized file costs no read.
std::optional<std::string> readWhole(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec || size > maxFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}
} // namespace

// Two barriers in turn: each name must pass plainName before the disk is touched, then the
// resolved path must lie under the resolved root.
std::optional<fs::path> siteFile(const fs::path& site, std::string_view target) {
    if (site.empty() || target.size() > maxTargetLength) return std::nullopt;
    if (const auto query = target.find('?'); query != std::string_view::npos)
        target = target.substr(0, query);
    if (target.empty() || target.front() != '/') return std::nullopt;
    if (target == "/") target = "/index.html";
    fs::path relative;
    // `<=` lets a trailing slash yield one last empty name, which plainName refuses: for "/a/"
    // (size 3) `at` goes 1, then 3, and the name there is empty. "//" fails the same way.
    for (std::size_t at = 1; at <= target.size();) {
        const std::size_t slash = std::min(target.find('/', at), target.size());
        const std::string_view name = target.substr(at, slash - at);
        if (!plainName(name)) return std::nullopt;
        relative /= std::string(name);
        at = slash + 1;
    }
    std::error_code ec;
    // Both paths must be canonical for the comparison below to mean anything; canonical also fails
    // for a path that does not exist, which ends the request here.
    const fs::path root = fs::canonical(site, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(root / relative, ec);
    if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
    // Inside the folder after links are followed: the root's every part leads the file's.
    auto r = root.begin(), f = file.begin();
    // Compared part by part, not as text: with root /srv/site, the file /srv/site2/x has the
    // root's text as a prefix but differs at the part "site2".
    for (; r != root.end(); ++r, ++f)
        if (f == file.end() || *r != *f) return std::nullopt;
    return file;
}

std::string contentTypeOf(const fs::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".wasm") return "application/wasm";
    if (ext == ".json") return "application/json";
    if (ext == ".webmanifest") return "application/manifest+json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    if (ext == ".ogg") return "audio/ogg";
    return "application/octet-stream";
}

// Looks backwards from the last dot: 16 digits and the dot before them make 17. In
// "a.0123456789abcdef.js" the last dot is at 18, so `first` is 1; at 0 there would be no name
// before the digest.
bool isContentNamed(const std::string& name) {
    const std::size_t last = name.rfind('.');
    if (last == std::string::npos || last < 17) return false;
    const std::size_t first = last - 17;
    if (name[first] != '.' || first == 0) return false;
    for (std::size_t i = first + 1; i < last; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return true;
}

// Walks the comma-separated items; the first one naming gzip decides, and a list without one, or
// an empty value, means no.
bool takesGzip(std::string_view value) {
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        std::string_view item = value.substr(at, comma - at);
        at = comma + 1;
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        // Without a semicolon `semi` is npos, and substr then takes the whole item as the coding.
        const std::size_t semi = item.find(';');
        std::string_view coding = item.substr(0, semi);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
            coding.remove_suffix(1);
        if (coding != "gzip" && coding != "x-gzip") continue;
        if (semi == std::string_view::npos) return true;
        std::string_view params = item.substr(semi + 1);
        const std::size_t q = params.find("q=");
        if (q == std::string_view::npos) return true;
        std::string_view weight = params.substr(q + 2);
        // q=0, q=0.0, q=0.00 and q=0.000 refuse it.
        if (!weight.empty() && weight.front() == '0') {
            // Strips the zero, the dot and further zeros: "0.00" leaves nothing and refuses, "0.5"
            // leaves "5" and accepts.
            weight.remove_prefix(1);
            if (!weight.empty() && weight.front() == '.') weight.remove_prefix(1);
            while (!weight.empty() && weight.front() == '0')
                weight.remove_prefix(1);
            if (weight.empty() || weight.front() == ' ' || weight.front() == ';') return false;
        }
        return true;
    }
    return false;
}

// Type and content naming come from the resolved file before the copy is tried, so a gzip'd body
// keeps the type of what it unpacks to.
std::optional<StaticFile> readSiteFile(const fs::path& site, std::string_view target, bool acceptsGzip) {
    const auto file = siteFile(site, target);
    if (!file) return std::nullopt;
    StaticFile out;
    out.contentType = contentTypeOf(*file);
    out.contentNamed = isContentNamed(file->filename().string());
    if (acceptsGzip) {
        // This path did not go through siteFile, so symlink_status is used: it does not follow a
        // link, and a linked copy is passed over.
        fs::path packed = *file;
        packed += ".gz";
        std::error_code ec;
        // The gzip'd copy lies beside the file, in the same folder, and is a plain file itself.
        if (fs::is_regular_file(fs::symlink_status(packed, ec)))
            if (auto bytes = readWhole(packed)) {
                out.body = std::move(*bytes);
                out.gzipped = true;
                return out;
            }
    }
    // Also reached when the copy is absent or could not be read, so a bad copy falls back to the
    // plain file.
    auto bytes = readWhole(*file);
    if (!bytes) return std::nullopt;
    out.body = std::move(*bytes);
    return out;
}

} // namespace kestrune::server
