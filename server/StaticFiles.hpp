// The files of the browser version served beside the game services: a request's path names a file of the
// site folder only through names of plain letters, digits, '.', '_' and '-' (none starting with a dot), and
// the file found must lie inside the folder once every link is followed, so no request reaches another file.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::server {

struct StaticFile {
    std::string body;
    std::string contentType;
    bool gzipped = false; // the body is the file's gzip'd copy (<name>.gz beside it)
    // The file is named after its content (name.<16 hex digits>.ext): its bytes never change, so a browser
    // may keep it without asking again.
    bool contentNamed = false;
};

// The file a request target names inside the site folder ("/" names index.html; a query is ignored), or
// nothing when it names none.
std::optional<std::filesystem::path> siteFile(const std::filesystem::path& site, std::string_view target);
// The content type of a file by its extension (application/octet-stream for an unknown one).
std::string contentTypeOf(const std::filesystem::path& file);
// The file's bytes to send, its gzip'd copy when the client takes gzip and the copy is there; nothing when
// the target names no file or it cannot be read.
std::optional<StaticFile> readSiteFile(const std::filesystem::path& site, std::string_view target,
                                       bool acceptsGzip);
// Whether a file name carries its content's digest: name.<16 lowercase hex digits>.ext.
bool isContentNamed(const std::string& fileName);
// Whether an Accept-Encoding value takes gzip (and does not refuse it with q=0).
bool takesGzip(std::string_view acceptEncoding);

} // namespace kestrune::server
