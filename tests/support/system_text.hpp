#pragma once
// The system's own words for the failures the tests provoke, found by provoking each one, so that
// a test says which failure it expects rather than how one system words it.

#include <string>

namespace tolvan::test::system_text {

std::string missing_file();       // reading a file that is not there
std::string folder_in_the_way();  // writing a file where a folder is
std::string file_in_the_way();    // making a folder below a file

}  // namespace tolvan::test::system_text
