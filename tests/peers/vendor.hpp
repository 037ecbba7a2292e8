#pragma once
// The game vendor's servers on 127.0.0.1 over HTTPS (test CA): the version manifest, the version
// file, the client jar, the asset index and the asset objects, with faults on demand. Also the
// ZIP writer that the tests make their jars with.

#include <string>
#include <vector>

namespace tolvan::peers {

struct ZipItem {
    std::string name;
    std::string bytes;
    bool deflate = true;  // stored as it is otherwise
};

// The bytes of a ZIP archive holding the items in this order.
std::string make_zip(const std::vector<ZipItem>& items);

}  // namespace tolvan::peers
