#include "platform/system_roots.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <initializer_list>
#include <openssl/err.h>

namespace tolvan::platform::http {

// The certificates of the user's and the machine's ROOT and CA stores, as Windows' own TLS would
// see them. OpenSSL checks the chain; the stores only supply the anchors.
bool add_system_roots(X509_STORE* store) {
    bool opened = false;
    for (const wchar_t* name : {L"ROOT", L"CA"}) {
        const HCERTSTORE system = CertOpenSystemStoreW(0, name);
        if (!system) continue;
        opened = true;
        PCCERT_CONTEXT cert = nullptr;
        while ((cert = CertEnumCertificatesInStore(system, cert))) {
            if (!(cert->dwCertEncodingType & X509_ASN_ENCODING)) continue;
            const unsigned char* der = cert->pbCertEncoded;
            if (X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) {
                (void)X509_STORE_add_cert(store, x509);  // a certificate in both stores is added once
                X509_free(x509);
            }
        }
        CertCloseStore(system, 0);
    }
    ERR_clear_error();
    return opened;
}

}  // namespace tolvan::platform::http
