# fontconfig (its build runs the host's gperf).
source=fontconfig
tree='fontconfig-2.*'
build() {
  meson_install "$tree" -Ddoc=disabled -Dnls=disabled -Dtests=disabled \
    -Dtools=disabled -Dcache-build=disabled -Dc_args="-DXML_STATIC"
}
