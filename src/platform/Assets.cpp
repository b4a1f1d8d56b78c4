// Name-listed assets.
#include "platform/Assets.hpp"

#include <memory>

namespace kestrune::platform {

// A listed name yields a newly allocated picture carrying that name on each call; nothing is
// cached.
PicturePtr AssetCatalog::loadImage(const std::string& name) const {
    if (!names_.count(name)) return nullptr;
    return std::make_shared<const Picture>(Picture{name, 128, 128, nullptr});
}

} // namespace kestrune::platform
