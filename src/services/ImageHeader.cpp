// A downloaded picture's header and size, whatever fetched it.
#include "services/CurlDownloader.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrune::services {

namespace {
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
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(std::uint16_t(static_cast<unsigned char>(b[at])) |
                                      std::uint16_t(static_cast<unsigned char>(b[at + 1])) << 8);
}
} // namespace

std::optional<ImageHeader> readImageHeader(const std::string& b) {
    ImageHeader header;
    if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
        // The info header's own size says which kind it is: the old core header of 12 bytes has 16-bit
        // sizes, every later one (40 bytes and more) signed 32-bit sizes, a negative height for a top-down
        // picture. SDL reads no other.
        header.format = ImageHeader::Format::bmp;
        const std::uint32_t infoSize = le32(b, 14);
        if (infoSize == 12) {
            header.width = le16(b, 18);
            header.height = le16(b, 20);
        } else if (infoSize >= 40) {
            header.width = static_cast<std::int32_t>(le32(b, 18));
            header.height = static_cast<std::int32_t>(le32(b, 22));
            if (header.height < 0) header.height = -header.height; // in 64 bits: -2^31 too
        } else {
            return std::nullopt;
        }
        return header;
    }
    // The signature, then the first chunk, which is IHDR of 13 bytes; libpng reads nothing else first.
    if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && be32(b, 8) == 13 &&
        b.compare(12, 4, "IHDR") == 0) {
        header.format = ImageHeader::Format::png;
        header.width = be32(b, 16);
        header.height = be32(b, 20);
        return header;
    }
    return std::nullopt;
}

platform::DownloadResult CurlDownloader::decode(const std::string& url, const std::string& b, int maxSide) {
    const auto header = readImageHeader(b);
    if (!header) return {true, "not an image (BMP or PNG)", nullptr};
    if (header->width <= 0 || header->height <= 0) return {true, "the image's size is not sensible", nullptr};
    if (header->width > maxSide || header->height > maxSide)
        return {true,
                "the image is larger than " + std::to_string(maxSide) + " x " + std::to_string(maxSide) +
                    " pixels",
                nullptr};
    const int w = static_cast<int>(header->width), h = static_cast<int>(header->height);
    return {true, "",
            std::make_shared<const platform::Picture>(
                platform::Picture{url, w, h, std::make_shared<const std::string>(b)})};
}

} // namespace kestrune::services