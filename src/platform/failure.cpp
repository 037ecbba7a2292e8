#include "platform/failure.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

namespace tolvan::platform {

std::string current_exception_text() noexcept {
    // "out of memory" fits in the string's own buffer: naming a failed allocation never needs
    // another one, and it is the answer when even a short text could not be made.
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            return "out of memory";
        } catch (const std::length_error&) {
            return "out of memory";
        } catch (const std::system_error& e) {
            std::string text = e.code().message();
            if (text.size() > 200) text.resize(200);
            return text;
        } catch (...) {
            return "an internal failure";
        }
    } catch (...) {
        return "out of memory";
    }
}

}  // namespace tolvan::platform
