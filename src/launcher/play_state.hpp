#pragma once
// What the main button offers: download the offered game release, build Minecraft's files, or
// play; with the button's label and the status line beside it.

#include "launcher/launcher_view.hpp"

namespace tolvan::launcher {

// Recomputes `play_kind`, `play_label` and `status` from the account, the offered release and
// what the data folder holds. `check_failed` is true only for a failed update check. Does not
// notify.
void refresh_play_state(Launcher& view, bool check_failed);

}  // namespace tolvan::launcher
