#pragma once
// The system's trusted root certificates, for the HTTP client's shared trust store.

#include <openssl/x509.h>

namespace tolvan::platform::http {

// Adds them to `store`; false when the system's roots could not be read.
bool add_system_roots(X509_STORE* store);

}  // namespace tolvan::platform::http
