source=nlohmann-json3
tree='nlohmann-json3-3.*'
build() {
  cmake_install "$tree" -DJSON_BuildTests=OFF
}
