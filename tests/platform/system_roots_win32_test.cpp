#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <initializer_list>
#include <memory>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "platform/system_roots.hpp"
#include "support/temp_dir.hpp"
#include "test_settings.hpp"

using namespace tolvan;

namespace {

using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

Cert read_pem(std::string_view file) {
    const std::string pem = test::read_all(std::string(file));
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
    BIO_free(bio);
    return cert;
}

// Whether the test server's certificate checks out against the store.
bool server_verifies(X509_STORE* store) {
    Cert server = read_pem(test_settings::server_cert_file);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, server.get(), nullptr);
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    return ok;
}

// Whether the store holds this very certificate.
bool holds(X509_STORE* store, X509* cert) {
    X509_OBJECT* wanted = X509_OBJECT_new();
    X509_OBJECT_set1_X509(wanted, cert);
    const bool found = X509_OBJECT_retrieve_match(X509_STORE_get0_objects(store), wanted) != nullptr;
    X509_OBJECT_free(wanted);
    return found;
}

}  // namespace

// (wine keeps no certificate a program adds to the user's ROOT store, so the test takes the
// roots the system has.)
TEST(SystemRootsWin32, EveryRootAndCaOfTheSystemIsTrustedAndNothingElse) {
    Store store(X509_STORE_new(), X509_STORE_free);
    ASSERT_TRUE(platform::http::add_system_roots(store.get()));
    int seen = 0;
    for (const wchar_t* name : {L"ROOT", L"CA"}) {
        const HCERTSTORE system = CertOpenSystemStoreW(0, name);
        ASSERT_NE(system, nullptr);
        PCCERT_CONTEXT cert = nullptr;
        while ((cert = CertEnumCertificatesInStore(system, cert))) {
            const unsigned char* der = cert->pbCertEncoded;
            Cert x509(d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded)), X509_free);
            if (!x509) continue;
            EXPECT_TRUE(holds(store.get(), x509.get()));
            ++seen;
        }
        CertCloseStore(system, 0);
    }
    EXPECT_GT(seen, 0);
    // The test CA is no root of the system's: only the extra CA file makes it trusted.
    EXPECT_FALSE(holds(store.get(), read_pem(test_settings::ca_file).get()));
    EXPECT_FALSE(server_verifies(store.get()));
    Store direct(X509_STORE_new(), X509_STORE_free);
    X509_STORE_add_cert(direct.get(), read_pem(test_settings::ca_file).get());
    EXPECT_TRUE(server_verifies(direct.get()));
}
