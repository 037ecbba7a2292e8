#include "launcher/device_window.hpp"

#include <fmt/format.h>

#include "launcher/kit.hpp"
#include "launcher/tabs.hpp"

namespace tolvan::launcher {
namespace {

constexpr float width = 440;
constexpr float height = 78;

ui::Element plain_button(std::string id, std::string label, float left, float button_width) {
    return push_button(std::move(id), std::move(label), left, 50, button_width, 23, true, 11, false, PLAIN,
                       PLAIN_HOVER);
}

// The buttons' handlers hold their own copies of what they need, so they work without the view.
ui::MouseListener copy_code_click(std::string code) {
    return [code = std::move(code)](const ui::MouseEvent&, ui::Window&, ui::Context& cx) {
        cx.app().write_clipboard(code);
    };
}

ui::MouseListener close_window_click(std::shared_ptr<services::CancelFlag> cancel) {
    return [cancel = std::move(cancel)](const ui::MouseEvent&, ui::Window& window, ui::Context&) {
        cancel->store(1);
        window.remove();
    };
}

}  // namespace

ui::OpenedWindow open_device_window(ui::App& app, std::string user_code, std::string page,
                                    std::shared_ptr<services::CancelFlag> cancel) {
    auto options = window_options("Microsoft Login", width, height, false, false);
    return app.open_window(std::move(options), [&](ui::Window& window, ui::Context&) {
        set_window_icon(window);
        auto view = ui::make_view(Device{std::move(user_code), std::move(page), std::move(cancel)}, render_device);
        // Closing the window gives up the sign-in, as Cancel does.
        window.on_close_request([weak = view.downgrade()](ui::Window&, ui::Context&) {
            if (auto device = weak.upgrade()) device.read().cancel->store(1);
            return true;
        });
        return ui::AnyView(view);
    });
}

ui::Element render_device(const Device& device) {
    return ui::div()
        .size_full()
        .font_family(FONT)
        .text_color(ui::rgb(TEXT_COLOR))
        .child(ui::div().place(0, 0, width, height).background(ui::rgb(0x1D1A18)))
        .child(ui::div()
                   .place(5, 5, 430, 36)
                   .font_size(12)
                   .line_height(17)
                   .wrap_text()
                   .child(fmt::format("To sign in, use a web browser to open the page {} and enter the code {} to "
                                      "authenticate.",
                                      device.page, device.user_code)))
        .child(plain_button("copy-code", "Copy Code", 191, 85).on_click(copy_code_click(device.user_code)))
        .child(plain_button("open-link", "Open Link", 281, 79).on_click(open_url_click(device.page)))
        .child(plain_button("cancel", "Cancel", 365, 65).on_click(close_window_click(device.cancel)));
}

}  // namespace tolvan::launcher
