#include "platform/protect.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/crypto.hpp"
#include "platform/flush.hpp"
#include "platform/fs.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"

namespace tolvan::platform {
namespace {

// OAuth tokens are printable ASCII (RFC 6749, appendix A), so a value that begins with a
// non-ASCII character can never be a clear token.
constexpr std::string_view tag = "\u00A7aes256gcm:";
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t mac_size = 16;

// Wiped when it goes out of scope: the key never outlives the call that needed it.
struct Key {
    std::array<unsigned char, key_size> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

std::filesystem::path data_home() {
    if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
    if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".local/share";
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir)
        return std::filesystem::path(user->pw_dir) / ".local/share";
    return {};
}

enum class KeyState { found, missing, damaged, unreadable };

KeyState read_key(const std::filesystem::path& path, Key& key, std::string& why) {
    // Non-blocking, so that a FIFO in the key's place fails at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = error_text(errno);
        return errno == ENOENT ? KeyState::missing : KeyState::unreadable;
    }
    struct stat info {};
    KeyState state = KeyState::damaged;
    why = "it is not a key";
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == static_cast<off_t>(key_size)) {
        std::size_t got = 0;
        while (got < key_size) {
            const ssize_t n = ::read(fd, key.bytes.data() + got, key_size - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == key_size) state = KeyState::found;
    }
    ::close(fd);
    return state;
}

// Every missing folder on the way is made private to the user, as the XDG rules ask.
std::expected<void, std::string> make_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const auto& part : folder) {
        path /= part;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(error_text(errno));
    }
    return {};
}

// Writes a fresh key beside the key file and links it into place, so no reader ever sees half a
// key; when another process made one first, its key wins and ours is dropped.
std::expected<void, std::string> make_key(const std::filesystem::path& path, bool replace_damaged) {
    if (auto made = make_private_folders(path.parent_path()); !made) return made;
    auto random = random_bytes(key_size + 8);
    if (random.size() != key_size + 8) return std::unexpected("the system's random generator failed");
    const std::filesystem::path temp = path.string() + "." + to_hex(std::span(random).subspan(key_size)) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(error_text(errno));
    std::expected<void, std::string> result;
    if (::write(fd, random.data(), key_size) != static_cast<ssize_t>(key_size)) result = std::unexpected(error_text(errno));
    else result = flush_to_disk({FlushScope::file, temp, fd});
    ::close(fd);
    if (result && replace_damaged) {
        result = rename_over(temp, path);
    } else if (result && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        result = std::unexpected(error_text(errno));
    }
    ::unlink(temp.c_str());
    OPENSSL_cleanse(random.data(), random.size());
    return result;
}

std::expected<void, std::string> load_key(Key& key, bool create) {
    const auto path = secret_key_path();
    if (path.empty()) return std::unexpected("there is no home folder for the key file");
    std::string why;
    KeyState state = read_key(path, key, why);
    if (create && (state == KeyState::missing || state == KeyState::damaged)) {
        if (auto made = make_key(path, state == KeyState::damaged); !made)
            return std::unexpected(fmt::format("couldn't make the key file {} ({})", path.string(), made.error()));
        state = read_key(path, key, why);
    }
    if (state != KeyState::found)
        return std::unexpected(fmt::format("couldn't read the key file {} ({})", path.string(), why));
    return {};
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return {EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free}; }

}  // namespace

std::filesystem::path secret_key_path() {
    const auto home = data_home();
    return home.empty() ? home : home / "tolvan-launcher" / "secret.key";
}

bool is_protected(std::string_view value) { return value.starts_with(tag); }

std::expected<std::string, std::string> protect_secret(std::string_view clear) {
    Key key;
    if (auto loaded = load_key(key, true); !loaded) return std::unexpected(loaded.error());
    const auto nonce = random_bytes(nonce_size);
    if (nonce.size() != nonce_size) return std::unexpected("the system's random generator failed");

    std::vector<std::uint8_t> sealed(nonce.begin(), nonce.end());
    sealed.resize(nonce_size + clear.size() + mac_size);
    unsigned char* out = sealed.data() + nonce_size;
    int n = 0, tail = 0;
    auto ctx = new_context();
    const bool ok = ctx &&
                    EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.bytes.data(), nonce.data(), nullptr) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), out, &n, reinterpret_cast<const unsigned char*>(clear.data()),
                                      static_cast<int>(clear.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), out + n, &tail) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, mac_size, out + n + tail) == 1;
    if (!ok) {
        ERR_clear_error();
        return std::unexpected("the secret couldn't be sealed");
    }
    return std::string(tag) + to_hex(sealed);
}

std::expected<std::string, std::string> unprotect_secret(std::string_view text) {
    if (!is_protected(text)) return std::unexpected("the value is not protected");
    const auto sealed = decode_hex(text.substr(tag.size()));
    if (!sealed || sealed->size() < nonce_size + mac_size) return std::unexpected("the protected value is damaged");
    Key key;
    if (auto loaded = load_key(key, false); !loaded) return std::unexpected(loaded.error());

    const std::size_t length = sealed->size() - nonce_size - mac_size;
    const unsigned char* in = sealed->data() + nonce_size;
    std::string clear(length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(clear.data());
    int n = 0, tail = 0;
    auto ctx = new_context();
    const bool ok =
        ctx && EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key.bytes.data(), sealed->data(), nullptr) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &n, in, static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, mac_size, const_cast<unsigned char*>(in + length)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) == 1;
    if (!ok) {
        ERR_clear_error();
        OPENSSL_cleanse(clear.data(), clear.size());
        return std::unexpected("the protected value doesn't open with this user's key");
    }
    return clear;
}

}  // namespace tolvan::platform
