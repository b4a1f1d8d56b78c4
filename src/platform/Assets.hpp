// Image assets by name, and image downloads from an address.
#pragma once
#include "platform/SceneObject.hpp"

#include <functional>
#include <set>
#include <string>

namespace kestrune::platform {

class Assets {
  public:
    virtual ~Assets() = default;
    // The picture of the asset, or nullptr when there is no asset of that name.
    virtual PicturePtr loadImage(const std::string& name) const = 0;
};

// Assets known by a list of names; the picture carries the name for the renderer to draw.
class AssetCatalog : public Assets {
  public:
    explicit AssetCatalog(std::set<std::string> names) : names_(std::move(names)) {}
    PicturePtr loadImage(const std::string& name) const override;

  private:
    std::set<std::string> names_;
};

struct DownloadResult {
    bool finished = false;
    std::string error; // empty when the download succeeded
    PicturePtr picture;
};

class Downloader {
  public:
    virtual ~Downloader() = default;
    // Fetches an image; `done` is called once, from the frame's platform-callback step.
    virtual void fetchImage(const std::string& url, std::function<void(DownloadResult)> done) = 0;
};

} // namespace kestrune::platform
