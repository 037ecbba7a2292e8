#include "platform/system_roots.hpp"

#include <curl/curl.h>
#include <string>

namespace tolvan::platform::http {

// Where libcurl itself would look for them: the bundle file and the hashed folder it was built with.
bool add_system_roots(X509_STORE* store) {
    std::string system_file, system_folder;
    if (CURL* probe = curl_easy_init()) {
        char* text = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text) system_file = text;
        text = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &text) == CURLE_OK && text) system_folder = text;
        curl_easy_cleanup(probe);
    }
    if (!system_file.empty() && X509_STORE_load_file(store, system_file.c_str()) != 1) return false;
    if (!system_folder.empty()) (void)X509_STORE_load_path(store, system_folder.c_str());
    return true;
}

}  // namespace tolvan::platform::http
