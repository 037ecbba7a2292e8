#pragma once
// The self-update window: what the newer launcher is, and one button that downloads it, puts it
// in place of the running one and starts it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "services/download.hpp"
#include "services/job_slot.hpp"
#include "services/release.hpp"
#include "ui/app.hpp"

namespace tolvan::launcher {

struct Update {
    services::ReleaseEntry release;
    std::string status = "Ready";
    bool busy = false;  // from a Confirm until the download or the replacement has failed
};

using LauncherDownload = std::expected<std::filesystem::path, std::string>;

// Opens the window for `release`; the answer says whether it opened.
ui::OpenedWindow open_update_window(ui::App& app, const services::ReleaseEntry& release);

ui::Element render_update_dialog(const Update& update, const ui::WeakView<Update>& self);
void on_confirm_update(Update& update, const ui::WeakView<Update>& self, ui::Context& cx);
void set_download_progress(Update& update, ui::Context& cx, std::uint64_t percent);
// Nothing: the new launcher runs, so this one quits. A message: shown, and Confirm is offered again.
void finish_update(Update& update, ui::Context& cx, const std::expected<void, std::string>& outcome);

ui::Task update_progress_task(ui::WeakView<Update> view, services::JobSlot<LauncherDownload> slot,
                              services::DownloadProgress progress, std::uint64_t size);
void launcher_update_job(services::ReleaseEntry release, services::DownloadProgress progress,
                         services::JobSlot<LauncherDownload> slot);

// The rows of the window, as it shows them.
std::string released_date_text(std::uint64_t published);
std::string release_file_name(std::string_view file);
std::string size_text(std::uint64_t bytes);
// Bytes written x 100 / size, whole and not capped; 0 when the size is not known.
std::uint64_t download_percent(std::uint64_t written, std::uint64_t size);

}  // namespace tolvan::launcher
