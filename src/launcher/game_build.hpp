#pragma once
// The main button's click, and two of its actions: downloading the offered game release and
// building Minecraft's files, each on a job thread followed by a task of the window.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "services/download.hpp"
#include "services/game_files.hpp"
#include "services/job_slot.hpp"
#include "services/release.hpp"
#include "ui/context.hpp"
#include "ui/task.hpp"
#include "ui/view.hpp"

namespace tolvan::launcher {

struct Launcher;

using DownloadResult = std::expected<std::filesystem::path, std::string>;
using BuildResult = std::expected<void, std::string>;

// Acts on what the button offers; ignores what it cannot serve now.
void on_play_clicked(Launcher& view, ui::Context& cx);
void start_build(Launcher& view, ui::Context& cx);

void game_download_job(services::ReleaseEntry entry, services::DownloadProgress progress,
                       services::JobSlot<DownloadResult> slot);
void build_job(services::BuildStatus status, services::JobSlot<BuildResult> slot);
ui::Task follow_game_download_task(std::string version, services::JobSlot<DownloadResult> slot,
                                   services::DownloadProgress progress, std::uint64_t total,
                                   ui::WeakView<Launcher> view);
ui::Task follow_build_task(services::JobSlot<BuildResult> slot, services::BuildStatus status,
                           ui::WeakView<Launcher> view);

void on_game_download_progress(Launcher& view, ui::Context& cx, const std::string& version, std::uint64_t done,
                               std::uint64_t total, std::uint64_t percent);
void on_game_download_done(Launcher& view, ui::Context& cx, const std::string& version, DownloadResult result);
void on_build_progress(Launcher& view, ui::Context& cx, std::string text);
void on_build_done(Launcher& view, ui::Context& cx, BuildResult result);

}  // namespace tolvan::launcher
