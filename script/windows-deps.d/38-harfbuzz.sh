source=harfbuzz
tree='harfbuzz-*'
build() {
  meson_install "$tree" -Dglib=enabled -Dgobject=disabled -Dcairo=disabled \
    -Dfreetype=enabled -Dicu=disabled -Dgdi=enabled -Dtests=disabled -Ddocs=disabled \
    -Dintrospection=disabled -Dbenchmark=disabled
}
