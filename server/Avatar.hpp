// The default picture of an account: a 64 x 64 BMP, a symmetric pattern in colours drawn from the player's
// identifier, the same every time.
#pragma once
#include <string>

namespace kestrune::server {

std::string defaultAvatarBmp(const std::string& playerId);

} // namespace kestrune::server
