source=freetype
tree='freetype-2.*'
build() {
  meson_install "$tree" -Dharfbuzz=disabled -Dbrotli=disabled -Dbzip2=disabled -Dpng=enabled \
    -Dzlib=system -Dtests=disabled
}
