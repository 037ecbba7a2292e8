#include <gtest/gtest.h>

#include "platform/protect.hpp"

using namespace tolvan;

TEST(ProtectWin32, RoundTripsThroughTheUsersDataProtection) {
    const std::string secret = "M.C552_BAY.0.U.-refresh-token-\u00e9";
    auto sealed = platform::protect_secret(secret);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(platform::is_protected(*sealed));
    EXPECT_EQ(sealed->find(secret), std::string::npos);
    EXPECT_FALSE(platform::is_protected(secret));
    auto opened = platform::unprotect_secret(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, secret);
    // Each seal is a new blob, so equal secrets do not show as equal in the file.
    EXPECT_NE(*platform::protect_secret(secret), *sealed);
    EXPECT_TRUE(platform::secret_key_path().empty());
}

TEST(ProtectWin32, AChangedBlobDoesNotOpen) {
    auto sealed = platform::protect_secret("token");
    ASSERT_TRUE(sealed) << sealed.error();
    // A digit near the end changed: inside the encrypted data and its signature.
    for (std::size_t from_end : {3u, 20u, 60u}) {
        std::string changed = *sealed;
        char& digit = changed[changed.size() - from_end];
        digit = digit == '0' ? '1' : '0';
        EXPECT_FALSE(platform::unprotect_secret(changed)) << from_end;
    }
    EXPECT_FALSE(platform::unprotect_secret(sealed->substr(0, sealed->size() - 1)));  // half a byte
    EXPECT_FALSE(platform::unprotect_secret("token"));
    const std::string tag = sealed->substr(0, sealed->find(':') + 1);
    EXPECT_FALSE(platform::unprotect_secret(tag));
    EXPECT_FALSE(platform::unprotect_secret(tag + "00ff"));
}
