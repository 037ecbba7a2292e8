#pragma once
// Where the text engine finds the installed fonts: one file per platform (system_fonts_posix.cpp,
// system_fonts_win32.cpp).

typedef struct _FcConfig FcConfig;

namespace tolvan::ui {

// A new fontconfig configuration that knows the system's fonts, built; the caller owns it.
FcConfig* load_system_fonts();

}  // namespace tolvan::ui
