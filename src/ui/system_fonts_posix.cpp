#include <fontconfig/fontconfig.h>

#include "ui/system_fonts.hpp"

namespace tolvan::ui {

// The system's own configuration says where its fonts are.
FcConfig* load_system_fonts() { return FcInitLoadConfigAndFonts(); }

}  // namespace tolvan::ui
