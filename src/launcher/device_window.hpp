#pragma once
// The Microsoft Login window of a device-code sign-in: the page to open and the code to type
// there, with buttons to copy the code, open the page and cancel the sign-in.

#include <memory>
#include <string>

#include "services/sign_in.hpp"
#include "ui/app.hpp"

namespace tolvan::launcher {

struct Device {
    std::string user_code;
    std::string page;
    std::shared_ptr<services::CancelFlag> cancel;  // set by Cancel and the close box, never cleared
};

// The window's handle, for the sign-in to close it when it ends, or why it could not open.
ui::OpenedWindow open_device_window(ui::App& app, std::string user_code, std::string page,
                                    std::shared_ptr<services::CancelFlag> cancel);

ui::Element render_device(const Device& device);

}  // namespace tolvan::launcher
