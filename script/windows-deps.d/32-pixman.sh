source=pixman
tree='pixman-0.*'
build() {
  meson_install "$tree" -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
}
