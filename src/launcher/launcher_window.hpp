#pragma once
// The launcher window's root: its whole drawing, the background scene under the sign-in card
// until a player is signed in, then under the body and the bar along the window's bottom edge.

#include "ui/app.hpp"

namespace tolvan::launcher {

struct Launcher;

// The render of the launcher's view (`make_launcher_view` makes the view drawn by it).
ui::Element render_launcher(Launcher& view, ui::Window& window, ui::Context& cx);

// The bar's community button: the invite link, in the system's browser.
void open_community_link(ui::Context& cx);

}  // namespace tolvan::launcher
