# GLib (the program uses its Unicode functions; Pango needs all of it). Some configure checks run
# test programs, under wine.
source=glib2.0
tree='glib2.0-2.*'
build() {
  meson_install "$tree" -Dtests=false -Dinstalled_tests=false -Dnls=disabled \
    -Dman=false -Dgtk_doc=false -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dlibelf=disabled \
    -Dsysprof=disabled -Ddtrace=false -Dsystemtap=false -Dbsymbolic_functions=false -Dglib_assert=false \
    -Dc_args="-I$TOLVAN_WINDOWS_PREFIX/include" -Dc_link_args="-L$TOLVAN_WINDOWS_PREFIX/lib"
}
