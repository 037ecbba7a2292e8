#include "platform/protect.hpp"

#include <windows.h>
#include <dpapi.h>

#include "platform/text.hpp"
#include "platform/utf16.hpp"

namespace tolvan::platform {
namespace {

// OAuth tokens are printable ASCII (RFC 6749, appendix A), so a value that begins with a
// non-ASCII character can never be a clear token. The blob is the system's own, in hexadecimal.
constexpr std::string_view tag = "\u00A7dpapi:";

// The data protection allocates what it hands back; it is wiped and freed here.
struct SystemBlob {
    DATA_BLOB blob{};
    ~SystemBlob() {
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

}  // namespace

// The system keeps the user's protection key itself: there is no file of ours.
std::filesystem::path secret_key_path() { return {}; }

bool is_protected(std::string_view value) { return value.starts_with(tag); }

std::expected<std::string, std::string> protect_secret(std::string_view clear) {
    DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
    SystemBlob out;
    if (!CryptProtectData(&in, L"Tolvan Launcher", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::unexpected("the secret couldn't be sealed (" + system_error_text(GetLastError()) + ")");
    return std::string(tag) + to_hex(std::span<const std::uint8_t>(out.blob.pbData, out.blob.cbData));
}

std::expected<std::string, std::string> unprotect_secret(std::string_view text) {
    if (!is_protected(text)) return std::unexpected("the value is not protected");
    auto sealed = decode_hex(text.substr(tag.size()));
    if (!sealed || sealed->empty()) return std::unexpected("the protected value is damaged");
    DATA_BLOB in{static_cast<DWORD>(sealed->size()), sealed->data()};
    SystemBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::unexpected("the protected value doesn't open for this user (" +
                               system_error_text(GetLastError()) + ")");
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace tolvan::platform
