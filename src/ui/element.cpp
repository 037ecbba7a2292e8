#include "ui/element.hpp"

namespace tolvan::ui {

void Look::refine(const Look& o) {
    if (o.background_) background_ = o.background_;
    if (o.border_color_) border_color_ = o.border_color_;
    if (o.text_color_) text_color_ = o.text_color_;
    if (o.opacity_) opacity_ = o.opacity_;
    if (o.underline_) underline_ = o.underline_;
}

Element::Element(std::string text) : kind_(Kind::Text), text_(std::move(text)) {}

Element&& Element::group_hover(std::string group_name, Look look) {
    auto& list = refinements().group_hover;
    for (auto& [name, existing] : list) {
        if (name == group_name) {
            existing = std::move(look);
            return move();
        }
    }
    list.emplace_back(std::move(group_name), std::move(look));
    return move();
}

Element&& Element::children(std::vector<Element> list) {
    if (children_.empty()) {
        children_ = std::move(list);
    } else {
        for (Element& e : list) children_.push_back(std::move(e));
    }
    return move();
}

Element img(ImageRef image) {
    Element e = Element::make(Element::Kind::Image);
    e.image_ = std::move(image);
    return e;
}

Element svg(std::string asset_path) {
    Element e = Element::make(Element::Kind::Svg);
    e.text_ = std::move(asset_path);
    return e;
}

}  // namespace tolvan::ui
