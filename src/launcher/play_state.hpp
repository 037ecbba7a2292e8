#pragma once
// What the main button offers: download the offered game release, build Minecraft's files, or
// play; with the button's label and the status line beside it.

#include <string>
#include <string_view>

#include "launcher/launcher_view.hpp"

namespace tolvan::launcher {

// Recomputes `play_kind`, `play_label` and `status` from the account, the offered release and
// what the data folder holds. `check_failed` is true only for a failed update check. Does not
// notify.
void refresh_play_state(Launcher& view, bool check_failed);

// A failed action: the cause goes to the log with the tag "error", and the bar points there.
void show_failure(Launcher& view, ui::Context& cx, std::string_view cause, std::string label, std::string status);

}  // namespace tolvan::launcher
