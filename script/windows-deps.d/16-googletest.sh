# GoogleTest and GoogleMock, for the tests built for Windows.
source=googletest
tree='googletest-1.*'
build() {
  cmake_install "$tree" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}
