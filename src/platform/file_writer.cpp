#include "platform/file_writer.hpp"

namespace tolvan::platform {

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        (void)close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

FileWriter::~FileWriter() { (void)close(); }

}  // namespace tolvan::platform
