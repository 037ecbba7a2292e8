#pragma once

#include <algorithm>
#include <cstdint>

namespace tolvan::render {

// A float truncated towards zero into 0 ..= 4294967295; NaN counts as 0. A plain cast would be
// undefined for anything outside that range.
inline std::uint32_t saturating_u32(float value) {
    // std::max(0, NaN) is 0; the largest float below 2^32 converts exactly.
    const float clamped = std::min(std::max(0.0f, value), 4294967040.0f);
    return value >= 4294967295.0f ? 4294967295u : static_cast<std::uint32_t>(clamped);
}

}  // namespace tolvan::render
