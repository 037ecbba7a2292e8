#include "launcher/update_window.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <vector>

#include "launcher/jobs.hpp"
#include "launcher/kit.hpp"
#include "platform/os.hpp"
#include "services/version.hpp"

namespace tolvan::launcher {
namespace {

using namespace std::chrono_literals;

constexpr float width = 312;
constexpr float height = 197;
constexpr std::string_view platform_suffix = "-windows-x86_64";

struct CivilDate {
    std::uint64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01, for any unsigned day number
// (H. Hinnant's civil_from_days, which needs no signed arithmetic once the day is not negative).
CivilDate civil_from_days(std::uint64_t days) {
    const std::uint64_t z = days + 719468;
    const std::uint64_t era = z / 146097;
    const std::uint64_t doe = z - era * 146097;
    const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint64_t mp = (5 * doy + 2) / 153;
    const auto day = unsigned(doy - (153 * mp + 2) / 5 + 1);
    const auto month = unsigned(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}


}  // namespace

std::string released_date_text(std::uint64_t published) {
    const CivilDate date = civil_from_days(published / 86400);
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string release_file_name(std::string_view file) {
    if (const std::size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    std::string name(file);
    for (std::size_t at; (at = name.find(platform_suffix)) != std::string::npos;) name.erase(at, platform_suffix.size());
    return name;
}

std::string size_text(std::uint64_t bytes) { return fmt::format("{:.1f} MB", double(bytes) / 1'000'000.0); }

std::uint64_t download_percent(std::uint64_t written, std::uint64_t size) {
    return size == 0 ? 0 : written * 100 / size;
}

ui::OpenedWindow open_update_window(ui::App& app, const services::ReleaseEntry& release) {
    auto options = window_options("Tolvan Launcher Update", width, height, false, false);
    return app.open_window(std::move(options), [&](ui::Window& window, ui::Context&) {
        set_window_icon(window);
        // The render hands its own weak handle to Confirm, which gives it to the download's task.
        auto self = std::make_shared<ui::WeakView<Update>>();
        auto view = ui::make_view(Update{release}, [self](Update& u) { return render_update_dialog(u, *self); });
        *self = view.downgrade();
        return ui::AnyView(view);
    });
}

ui::Element render_update_dialog(const Update& update, const ui::WeakView<Update>& self) {
    const services::ReleaseEntry& release = update.release;
    auto root = ui::div()
                    .size_full()
                    .font_family(FONT)
                    .text_color(ui::rgb(TEXT_COLOR))
                    .child(ui::div().place(0, 0, width, height).background(ui::rgb(0x1D1A18)))
                    .child(text_label("Launcher update available", 5, 5, 300, 32, 20, true));
    const std::pair<const char*, std::string> rows[] = {
        {"Update Version", fmt::format("{} -> {}", services::launcher_version, release.version)},
        {"Released", released_date_text(release.published)},
        {"File name", release_file_name(release.file)},
        {"Size", size_text(release.size)},
    };
    float top = 47;
    for (const auto& [label, value] : rows) {
        root.child(text_label(label, 5, top, 110, 16, 12, true)).child(text_label(value, 115, top, 191, 16, 12, false));
        top += 16;
    }
    return std::move(root)
        .child(ui::div()
                   .place(5, 117, 301, 42)
                   .border(1)
                   .border_color(ui::rgb(0x3A332E))
                   .child(text_block(release.notes.empty() ? "No release notes." : release.notes, 3, 0, 295, 40)))
        .child(text_block(update.status, 5, 169, 220, 23))
        // Attached whether or not Confirm is enabled: the handler's busy check refuses a second run.
        .child(push_button("confirm", "Confirm", 233, 169, 69, 23, !update.busy, 11, true, ACCENT, ACCENT_HOVER)
                   .on_click(self, [self](Update& u, ui::Context& cx) { on_confirm_update(u, self, cx); }));
}

void on_confirm_update(Update& update, const ui::WeakView<Update>& self, ui::Context& cx) {
    if (update.busy) return;
    update.busy = true;
    cx.notify();
    const services::DownloadProgress progress;
    const services::JobSlot<LauncherDownload> slot;
    services::start_job(launcher_update_job, update.release, progress, slot);
    cx.spawn(update_progress_task(self, slot, progress, update.release.size));
}

void launcher_update_job(services::ReleaseEntry release, services::DownloadProgress progress,
                         services::JobSlot<LauncherDownload> slot) {
    slot.store(services::unless_thrown([&] { return services::download_launcher_update(release, progress); }));
}

void set_download_progress(Update& update, ui::Context& cx, std::uint64_t percent) {
    update.status = fmt::format("Downloading... {}%", percent);
    cx.notify();
}

void finish_update(Update& update, ui::Context& cx, const std::expected<void, std::string>& outcome) {
    if (outcome) {
        cx.quit();
        return;
    }
    update.status = outcome.error();
    update.busy = false;
    cx.notify();
}

ui::Task update_progress_task(ui::WeakView<Update> view, services::JobSlot<LauncherDownload> slot,
                              services::DownloadProgress progress, std::uint64_t size) {
    // The new launcher starts the way this one was started. It is put in place and started even
    // when the window has closed meanwhile; only the quit needs the view.
    auto arrived = [](const ui::WeakView<Update>& target, LauncherDownload downloaded) {
        std::expected<void, std::string> outcome;
        if (downloaded) {
            std::vector<std::string> args = platform::command_line_args();
            if (!args.empty()) args.erase(args.begin());
            outcome = services::replace_and_restart(*downloaded, args);
        } else {
            outcome = std::unexpected(std::move(downloaded.error()));
        }
        target.update([&](Update& u, ui::Context& cx) { finish_update(u, cx, outcome); });
    };
    auto show_progress = [progress, size](Update& u, ui::Context& cx) {
        set_download_progress(u, cx, download_percent(progress.bytes(), size));
    };
    return follow_job_to_its_end<LauncherDownload>(std::move(slot), std::move(view), 150ms, std::move(arrived),
                                                   std::move(show_progress));
}

}  // namespace tolvan::launcher
