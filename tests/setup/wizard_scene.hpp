#pragma once
// The setup wizard in a headless application, and ways to read what it shows.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/kit.hpp"
#include "setup/wizard_window.hpp"
#include "ui/app.hpp"

namespace tolvan::test {

class WizardScene {
public:
    WizardScene() : app_(ui::App::create_headless()) { app_->set_asset_source(launcher::asset_source()); }

    ui::App& app() { return *app_; }

    // Opens the wizard and draws its first frame.
    ui::Window& open(bool uninstall, std::optional<setup::WizardPage> page = std::nullopt) {
        setup::open_setup_window(*app_, uninstall, page);
        app_->run_until_idle();
        return *app_->window(app_->windows().back().id());
    }

    static const setup::Wizard& state(const ui::Window& w) {
        return std::dynamic_pointer_cast<ui::Entity<setup::Wizard>>(w.root_view().entity())->value;
    }

    // Changes the wizard as its handlers would, and draws the result.
    template <class F>
    void change(const ui::Window& w, F&& f) {
        auto entity = std::dynamic_pointer_cast<ui::Entity<setup::Wizard>>(w.root_view().entity());
        ui::View<setup::Wizard>(entity).update([&](setup::Wizard& wizard, ui::Context& cx) {
            f(wizard, cx);
            cx.notify();
        });
        app_->run_until_idle();
    }

    // Every text run the window shows, in drawing order, without the invisible break points a
    // message gets after each folder separator.
    static std::vector<std::string> texts(const ui::Window& w) {
        std::vector<std::string> out;
        collect(*w.tree(), out);
        return out;
    }

private:
    static void collect(const ui::Element& e, std::vector<std::string>& out) {
        if (e.kind() == ui::Element::Kind::Text) {
            std::string text = e.text();
            for (std::size_t at; (at = text.find("\u200B")) != std::string::npos;) text.erase(at, 3);
            out.push_back(std::move(text));
        }
        for (const ui::Element& child : e.children()) collect(child, out);
    }

    std::unique_ptr<ui::App> app_;
};

}  // namespace tolvan::test
