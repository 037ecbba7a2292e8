#include <windows.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <string>

#include "platform/os.hpp"
#include "platform/utf16.hpp"
#include "platform/system_fonts.hpp"

namespace tolvan::platform {
namespace {

// A folder as an XML text, with forward slashes (the form fontconfig's own names of the Unix
// fonts take under wine).
std::string folder(std::string text) {
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '\\': escaped += '/'; break;
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::wstring windows_folder() {
    wchar_t path[MAX_PATH + 1];
    const UINT n = GetSystemWindowsDirectoryW(path, MAX_PATH + 1);
    return n > 0 && n <= MAX_PATH ? std::wstring(path, n) : std::wstring();
}

// Windows has no fontconfig configuration of its own: the folders are named here. The system's
// fonts, the user's own, and the Unix fonts folder, which is where the fonts are under wine,
// whose drive Z: is the Unix root.
//
// There is no cache folder: this fontconfig on Windows mixes up the caches of different folders
// when a later run reads them (whether the folders are written with forward or back slashes),
// and the fonts it then names do not exist, so text is drawn as boxes. Every start scans the
// folders instead.
std::string font_folders() {
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    if (const std::wstring windows = windows_folder(); !windows.empty())
        xml += "  <dir>" + folder(to_utf8(windows)) + "/Fonts</dir>\n";
    if (const auto local = env_var("LOCALAPPDATA"); local && !local->empty())
        xml += "  <dir>" + folder(*local) + "/Microsoft/Windows/Fonts</dir>\n";
    xml += "  <dir>Z:/usr/share/fonts</dir>\n";
    return xml + "</fontconfig>\n";
}

}  // namespace

FcConfig* load_system_fonts() {
    // A static cairo on Windows makes its locks when its first surface or font face is made;
    // a font that fails to open before that waits for ever on a lock that was never made.
    // The font map is the first of cairo the program touches.
    cairo_surface_destroy(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
    FcConfig* config = FcConfigCreate();
    const std::string xml = font_folders();
    FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue);
    FcConfigBuildFonts(config);
    return config;
}

}  // namespace tolvan::platform
