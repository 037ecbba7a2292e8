#pragma once
// Views: the state of a window, owned by the framework for the life of the window. Code that
// outlives a frame (tasks, listeners) holds weak handles and finds nothing once the window and
// its view are gone. A view's fields change only inside updates, which have it to themselves;
// notify() inside an update redraws the windows that show the view.
//
//     auto view = ui::make_view(Update{release}, render_update_dialog);
//     ...
//     weak.update([&](Update& u, ui::Context& cx) { u.status = "Ready"; cx.notify(); });

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ui/element.hpp"

namespace tolvan::ui {

class Context;
class Window;

class EntityBase {
public:
    virtual ~EntityBase() = default;
    // The view's element tree for `window`; none when the view has no render.
    virtual std::optional<Element> render(Window& window, Context& cx) = 0;

private:
    friend bool run_entity_update(EntityBase& entity, const std::function<void(Context&)>& body);
    bool updating_ = false;
};

// Runs `body` inside an update of `entity`. False, without running it, when the entity is in
// an update already: an update has its view to itself.
bool run_entity_update(EntityBase& entity, const std::function<void(Context&)>& body);

template <class T>
class Entity final : public EntityBase {
public:
    using RenderFn = std::function<Element(T&, Window&, Context&)>;
    Entity(T value, RenderFn render) : value(std::move(value)), render_(std::move(render)) {}

    std::optional<Element> render(Window& window, Context& cx) override {
        if (!render_) return std::nullopt;
        return render_(value, window, cx);
    }

    T value;

private:
    RenderFn render_;
};

namespace detail {

// Runs `f` inside an update of the entity: void becomes true/false, a value an optional.
template <class T, class F>
auto update_entity(Entity<T>& entity, F&& f) {
    using R = std::invoke_result_t<F, T&, Context&>;
    if constexpr (std::is_void_v<R>) {
        return run_entity_update(entity, [&](Context& cx) { std::forward<F>(f)(entity.value, cx); });
    } else {
        std::optional<R> result;
        run_entity_update(entity, [&](Context& cx) { result.emplace(std::forward<F>(f)(entity.value, cx)); });
        return result;
    }
}

}  // namespace detail

template <class T>
class WeakView;

// A strong handle: keeps the view alive. Held by the framework (a window's root view) and by the
// code that makes a view; tasks and listeners hold WeakView.
template <class T>
class View {
public:
    View() = default;
    explicit View(std::shared_ptr<Entity<T>> entity) : entity_(std::move(entity)) {}

    explicit operator bool() const { return entity_ != nullptr; }
    WeakView<T> downgrade() const { return WeakView<T>(entity_); }
    const std::shared_ptr<Entity<T>>& entity() const { return entity_; }

    // f(T&, Context&) inside an update; true (or the result) when it ran.
    template <class F>
    auto update(F&& f) const {
        return detail::update_entity(*entity_, std::forward<F>(f));
    }
    // The view's state, to read between updates (tests, the render of another view).
    const T& read() const { return entity_->value; }

private:
    std::shared_ptr<Entity<T>> entity_;
};

template <class T>
class WeakView {
public:
    WeakView() = default;
    explicit WeakView(const std::shared_ptr<Entity<T>>& entity) : entity_(entity) {}

    // The view, or an empty handle once it is gone.
    View<T> upgrade() const { return View<T>(entity_.lock()); }
    bool expired() const { return entity_.expired(); }

    // f(T&, Context&) inside an update of the view. When the view is gone nothing runs and the
    // result is false (or an empty optional).
    template <class F>
    auto update(F&& f) const {
        using R = std::invoke_result_t<F, T&, Context&>;
        if (auto entity = entity_.lock()) return detail::update_entity(*entity, std::forward<F>(f));
        if constexpr (std::is_void_v<R>) return false;
        else return std::optional<R>{};
    }

private:
    std::weak_ptr<Entity<T>> entity_;
};

// A view of any type: what a window shows as its root.
class AnyView {
public:
    AnyView() = default;
    template <class T>
    AnyView(const View<T>& view) : entity_(view.entity()) {}  // NOLINT: every view is a view
    explicit AnyView(std::shared_ptr<EntityBase> entity) : entity_(std::move(entity)) {}
    const std::shared_ptr<EntityBase>& entity() const { return entity_; }
    explicit operator bool() const { return entity_ != nullptr; }

private:
    std::shared_ptr<EntityBase> entity_;
};

// A new view holding `value`, drawn by `render`, which takes (T&, Window&, Context&) or a shorter
// head of it: (T&), (T&, Window&). A render may change its view's fields (a size it measured,
// a counter) without that counting as a notify.
template <class T, class R>
View<T> make_view(T value, R render) {
    typename Entity<T>::RenderFn fn;
    if constexpr (std::is_invocable_v<R&, T&, Window&, Context&>) {
        fn = std::move(render);
    } else if constexpr (std::is_invocable_v<R&, T&, Window&>) {
        fn = [r = std::move(render)](T& v, Window& w, Context&) mutable { return r(v, w); };
    } else {
        static_assert(std::is_invocable_v<R&, T&>, "a render takes (T&, Window&, Context&) or a head of it");
        fn = [r = std::move(render)](T& v, Window&, Context&) mutable { return r(v); };
    }
    return View<T>(std::make_shared<Entity<T>>(std::move(value), std::move(fn)));
}

// A view with no render of its own.
template <class T>
View<T> make_view(T value) {
    return View<T>(std::make_shared<Entity<T>>(std::move(value), nullptr));
}

}  // namespace tolvan::ui
