// Text form of a vector.
#include "platform/Vec3.hpp"

#include <cstdio>

namespace kestrune::platform {

std::string Vec3::text() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.1f, %.1f, %.1f)", x, y, z);
    return buf;
}

} // namespace kestrune::platform
