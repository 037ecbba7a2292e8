#pragma once
// Where the UI's text engine finds the installed fonts: one file per platform
// (system_fonts_posix.cpp, system_fonts_win32.cpp), in the library platform_ui.

typedef struct _FcConfig FcConfig;

namespace tolvan::platform {

// A new fontconfig configuration that knows the system's fonts, built; the caller owns it.
FcConfig* load_system_fonts();

}  // namespace tolvan::platform
