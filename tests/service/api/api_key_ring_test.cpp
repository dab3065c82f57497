// The API's keys held in memory, over a real store on an SQLite file.
#include "service/api/api_key_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "service/links/api_key.h"
#include "service/storage/open_link_store.h"
#include "tests/support/temp_dir.h"

namespace vemo {

namespace {

class ApiKeyRingTest : public testing::Test {
protected:
    std::optional<ApiCaller> Identify(const std::string& authorization) const {
        return m_ring.Identify(authorization);
    }

    ScopedTempDir m_dir;
    std::unique_ptr<ServiceLinkStore> m_store = OpenLinkStore((m_dir.Path() / "links.db").string());
    ApiKeyRing m_ring{*m_store};
};

// Until the keys were read once, no key is known, and the service cannot tell a key from a guess.
TEST_F(ApiKeyRingTest, KnowsNoKeyBeforeTheFirstRead) {
    ASSERT_TRUE(m_store->AddApiKey("deploy", ApiKeyHash("slk_deploy"), ApiKeyRole::Create));
    EXPECT_FALSE(m_ring.Loaded());
    EXPECT_EQ(Identify("Bearer slk_deploy"), std::nullopt);
    EXPECT_TRUE(m_ring.Refresh());
    EXPECT_TRUE(m_ring.Loaded());
    EXPECT_TRUE(Identify("Bearer slk_deploy"));
}

// The caller is the key's id and role; anything but a key in use, in the Bearer form, is nobody.
TEST_F(ApiKeyRingTest, IdentifiesTheCallerByTheKeyItCarries) {
    ASSERT_TRUE(m_store->AddApiKey("deploy", ApiKeyHash("slk_deploy"), ApiKeyRole::Create));
    ASSERT_TRUE(m_store->AddApiKey("operator", ApiKeyHash("slk_operator"), ApiKeyRole::Admin));
    ASSERT_TRUE(m_ring.Refresh());
    std::map<std::string, std::int64_t> ids;
    for (const ApiKeyGrant& key : m_store->ApiKeyGrants()) ids[key.hash] = key.id;

    const auto deploy = Identify("Bearer slk_deploy");
    ASSERT_TRUE(deploy);
    EXPECT_EQ(deploy->keyId, ids.at(ApiKeyHash("slk_deploy")));
    EXPECT_EQ(deploy->role, ApiKeyRole::Create);
    const auto admin = Identify("bearer  slk_operator ");
    ASSERT_TRUE(admin);
    EXPECT_EQ(admin->keyId, ids.at(ApiKeyHash("slk_operator")));
    EXPECT_EQ(admin->role, ApiKeyRole::Admin);
    for (const char* nobody : {"Bearer slk_other", "Bearer deploy", "Basic slk_deploy",
                               "slk_deploy", "Bearer slk_deploy x", ""}) {
        EXPECT_EQ(Identify(nobody), std::nullopt) << nobody;
    }
    EXPECT_EQ(m_ring.Identify(std::nullopt), std::nullopt);
}

// A key added or revoked in the store counts from the next read on; reading in the background
// brings it there by itself.
TEST_F(ApiKeyRingTest, ReadsTheKeysAgainInTheBackground) {
    m_ring.Start();
    EXPECT_TRUE(m_ring.Loaded());
    EXPECT_EQ(Identify("Bearer slk_late"), std::nullopt);
    ASSERT_TRUE(m_store->AddApiKey("late", ApiKeyHash("slk_late"), ApiKeyRole::Create));
    const auto known = [&] { return Identify("Bearer slk_late").has_value(); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!known() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(known());
    ASSERT_TRUE(m_store->RemoveApiKey("late"));
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (known() && std::chrono::steady_clock::now() < later) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(known());
    m_ring.Stop();
}

// Who may see and delete a link: its own key, or any admin key; the administrator's links (no
// owner) only admin keys.
TEST(ApiCaller, ManagesItsOwnLinksOrEveryLinkAsAnAdmin) {
    const ApiCaller maker{7, ApiKeyRole::Create};
    const ApiCaller admin{8, ApiKeyRole::Admin};
    EXPECT_TRUE(maker.MayManage(7));
    EXPECT_FALSE(maker.MayManage(8));
    EXPECT_FALSE(maker.MayManage(std::nullopt));
    for (const LinkOwner owner : {LinkOwner(7), LinkOwner(8), LinkOwner()}) {
        EXPECT_TRUE(admin.MayManage(owner));
    }
}

}  // namespace

}  // namespace vemo
