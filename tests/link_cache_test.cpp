#include "link_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Code(int i) { return "c" + std::to_string(100000 + i); }
std::string Url(int i) {
    return "http://a.de/" + std::string(static_cast<std::size_t>(i % 50), 'x') + std::to_string(i);
}

TEST(LinkCache, GivesBackOnlyWhatWasRememberedUnderThatCode) {
    LinkCache cache;
    EXPECT_EQ(cache.Find("AbCd12"), std::nullopt);
    for (int i = 0; i < 500; ++i) cache.Remember(Code(i), Url(i));
    for (int i = 0; i < 500; ++i) EXPECT_EQ(cache.Find(Code(i)), Url(i)) << i;
    // A code is never given to another URL, so a second word on it changes nothing.
    cache.Remember(Code(7), "http://other.de/");
    EXPECT_EQ(cache.Find(Code(7)), Url(7));
    EXPECT_EQ(cache.Find(Code(500)), std::nullopt);
}

TEST(LinkCache, StaysWithinItsBudgetAndWhatItKeepsIsRight) {
    constexpr std::size_t kBudget = 64 * 1024;
    LinkCache cache(kBudget);
    for (int i = 0; i < 20000; ++i) {
        cache.Remember(Code(i), Url(i));
        ASSERT_LE(cache.Bytes(), kBudget) << i;
    }
    int kept = 0;
    for (int i = 0; i < 20000; ++i) {
        if (const auto found = cache.Find(Code(i))) {
            EXPECT_EQ(*found, Url(i)) << i;
            ++kept;
        }
    }
    // About budget / (entry cost of ~110 bytes) entries; none gone missing beyond need.
    EXPECT_GT(kept, 300);
    EXPECT_GT(cache.Bytes(), kBudget / 2);
}

}  // namespace
