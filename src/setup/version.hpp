#pragma once

#include "services/version.hpp"

namespace tolvan::setup {

using services::launcher_version;

}  // namespace tolvan::setup
