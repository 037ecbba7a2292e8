source=fmtlib
tree='fmtlib-9.*'
build() {
  cmake_install "$tree" -DFMT_TEST=OFF -DFMT_DOC=OFF
}
