#pragma once
// The vertical scroll position of a scrolling box, shared between the view that keeps it and the
// element that shows it, so the position survives the rebuild of the element tree.

#include <memory>

namespace tolvan::ui {

class ScrollHandle {
public:
    ScrollHandle() : state_(std::make_shared<State>()) {}

    // Logical pixels scrolled from the top, as of the last layout.
    float offset() const { return state_->offset; }
    // How far the content can scroll, as of the last layout (0 when it fits).
    float max_offset() const { return state_->max_offset; }
    void set_offset(float offset) { state_->offset = offset; }
    // Asks the next layout of the box to scroll to its end, however long the content has grown
    // by then; the request stays pending until that layout.
    void follow_end() { state_->follow_end = true; }
    bool follow_end_pending() const { return state_->follow_end; }

    // Done by the layout of the box: the content can now scroll `max_offset` pixels. A pending
    // follow request moves to the end; otherwise the offset is kept within range.
    void settle(float max_offset) {
        state_->max_offset = max_offset > 0 ? max_offset : 0;
        if (state_->follow_end) state_->offset = state_->max_offset;
        state_->follow_end = false;
        if (state_->offset > state_->max_offset) state_->offset = state_->max_offset;
        if (!(state_->offset > 0)) state_->offset = 0;
    }

    bool operator==(const ScrollHandle& other) const { return state_ == other.state_; }

private:
    struct State {
        float offset = 0;
        float max_offset = 0;
        bool follow_end = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tolvan::ui
