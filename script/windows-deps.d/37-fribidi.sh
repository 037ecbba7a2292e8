source=fribidi
tree='fribidi-1.*'
build() {
  meson_install "$tree" -Ddocs=false
}
