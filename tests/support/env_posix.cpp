#include <cstdlib>

#include "support/temp_dir.hpp"

namespace tolvan::test {

void set_env(const std::string& name, const char* value) {
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
}

}  // namespace tolvan::test
