#pragma once
// What the main button offers: download the offered game release, build Minecraft's files, or
// play; with the button's label and the status line beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/release.hpp"
#include "ui/context.hpp"

namespace tolvan::launcher {

struct Launcher;

enum class PlayButtonKind : std::uint8_t { none = 0, download = 1, build = 2, play = 3 };

// The main button, the status line beside it, and the one action at a time they stand for.
struct PlayState {
    PlayButtonKind kind = PlayButtonKind::none;
    std::string label = "Loading...";
    std::string status = "Checking for updates...";
    std::optional<services::ReleaseEntry> offered_game;  // from the update check, until it is installed
    bool busy = false;  // a download, build or game start is running
};

// Recomputes the kind, label and status of `play` from the account, the offered release and
// what the data folder holds. `check_failed` is true only for a failed update check. Does not
// notify.
void refresh_play_state(Launcher& view, bool check_failed);

// A failed action: the cause goes to the log with the tag "error", and the bar points there.
void show_failure(Launcher& view, ui::Context& cx, std::string_view cause, std::string label, std::string status);

}  // namespace tolvan::launcher
