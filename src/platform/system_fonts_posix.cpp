#include <fontconfig/fontconfig.h>

#include "platform/system_fonts.hpp"

namespace tolvan::platform {

// The system's own configuration says where its fonts are.
FcConfig* load_system_fonts() { return FcInitLoadConfigAndFonts(); }

}  // namespace tolvan::platform
