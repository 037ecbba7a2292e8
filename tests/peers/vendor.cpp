#include "peers/vendor.hpp"

#include <memory>
#include <stdexcept>
#include <zip.h>

namespace tolvan::peers {

std::string make_zip(const std::vector<ZipItem>& items) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory) throw std::runtime_error("make_zip: no buffer");
    zip_source_keep(memory);  // the archive's close writes into it; we read it afterwards
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("make_zip: cannot open");
    for (const auto& item : items) {
        zip_source_t* data = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, item.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("make_zip: cannot add " + item.name);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("make_zip: cannot close");

    std::string out;
    zip_stat_t stat;
    if (zip_source_open(memory) != 0 || zip_source_stat(memory, &stat) != 0)
        throw std::runtime_error("make_zip: cannot read back");
    out.resize(stat.size);
    if (zip_source_read(memory, out.data(), out.size()) != static_cast<zip_int64_t>(out.size()))
        throw std::runtime_error("make_zip: short read");
    zip_source_close(memory);
    zip_source_free(memory);
    return out;
}

}  // namespace tolvan::peers
