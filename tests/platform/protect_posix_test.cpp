#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/protect.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Every test has a key folder of its own: the real user's key is never touched.
class Protect : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv data_home{"XDG_DATA_HOME", (dir / "share").string()};
    fs::path key_file() const { return dir / "share" / "tolvan-launcher" / "secret.key"; }
};

}  // namespace

TEST_F(Protect, SealsUnderANewPrivateKeyAndOpensAgain) {
    const std::string secret = "eyJhbGciOiJIUzI1NiJ9.payload.signature";
    auto sealed = platform::protect_secret(secret);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(platform::is_protected(*sealed));
    EXPECT_EQ(sealed->find("payload"), std::string::npos);
    EXPECT_EQ(platform::secret_key_path(), key_file());
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(dir / "share"), 0700u);  // made by us, so private too

    auto opened = platform::unprotect_secret(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, secret);

    // A fresh nonce each time, one key for all.
    auto again = platform::protect_secret(secret);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *sealed);
    EXPECT_EQ(platform::unprotect_secret(*again).value_or(""), secret);
    EXPECT_EQ(platform::unprotect_secret(platform::protect_secret("").value()).value_or("x"), "");
}

TEST_F(Protect, ClearTokensAreNeverTakenForProtectedOnes) {
    for (const char* clear :
         {"", "M.C507_BAY.0.U.-CgA!abc*def$", "eyJraWQiOiJhYmMifQ.e30.sig", "aes256gcm:00", "\xC2\xA7", "protected"}) {
        EXPECT_FALSE(platform::is_protected(clear)) << clear;
        EXPECT_FALSE(platform::unprotect_secret(clear)) << clear;
    }
}

TEST_F(Protect, DamagedOrForeignValuesDoNotOpen) {
    const std::string sealed = platform::protect_secret("refresh-token").value();
    std::string flipped = sealed;
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    EXPECT_FALSE(platform::unprotect_secret(flipped));
    EXPECT_FALSE(platform::unprotect_secret(sealed.substr(0, sealed.size() - 2)));
    EXPECT_FALSE(platform::unprotect_secret(sealed.substr(0, sealed.find(':') + 9)));
    EXPECT_FALSE(platform::unprotect_secret(sealed + "zz"));

    // A replaced key opens nothing sealed under the old one.
    fs::remove(key_file());
    ASSERT_TRUE(platform::protect_secret("other"));
    EXPECT_FALSE(platform::unprotect_secret(sealed));
}

TEST_F(Protect, OpeningNeverMakesAKey) {
    const std::string sealed = platform::protect_secret("token").value();
    fs::remove(key_file());
    auto opened = platform::unprotect_secret(sealed);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("couldn't read the key file"), std::string::npos) << opened.error();
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(Protect, ADamagedKeyFileIsReplacedWhenSealing) {
    fs::create_directories(key_file().parent_path());
    test::write_all(key_file(), "short");
    auto sealed = platform::protect_secret("x");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(platform::unprotect_secret(*sealed).value_or(""), "x");
    EXPECT_EQ(fs::file_size(key_file()), 32u);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    // Nothing of the made key is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Protect, KeyFolderFollowsTheXdgRules) {
    test::ScopedEnv home("HOME", dir.path().string());
    {
        test::ScopedEnv relative("XDG_DATA_HOME", "relative/share");  // not absolute: ignored
        EXPECT_EQ(platform::secret_key_path(), dir / ".local/share/tolvan-launcher/secret.key");
    }
    {
        test::ScopedEnv unset("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(platform::secret_key_path(), dir / ".local/share/tolvan-launcher/secret.key");
    }
}

TEST_F(Protect, AnUnwritableKeyFolderFailsToSeal) {
    fs::create_directories(dir / "share");
    test::write_all(dir / "share" / "tolvan-launcher", "a file where the folder should be");
    auto sealed = platform::protect_secret("token");
    ASSERT_FALSE(sealed);
    EXPECT_NE(sealed.error().find(platform::secret_key_path().string()), std::string::npos) << sealed.error();
}
