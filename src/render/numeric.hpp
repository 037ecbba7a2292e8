#pragma once

#include <cmath>
#include <cstdint>

namespace tolvan::render {

// A float truncated towards zero into 0 ..= 4294967295; NaN counts as 0. A plain cast would be
// undefined for anything outside that range.
inline std::uint32_t saturating_u32(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(value);
}

}  // namespace tolvan::render
