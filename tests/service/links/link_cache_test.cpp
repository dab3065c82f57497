#include "service/links/link_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "service/links/link_location.h"

namespace vemo {

namespace {

std::string Code(int i) { return "c" + std::to_string(100000 + i); }
std::string Url(int i) {
    return "http://a.de/" + std::string(static_cast<std::size_t>(i % 50), 'x') + std::to_string(i);
}

LinkTarget Active(const std::string& url) { return LinkTarget{url, LinkState::Active}; }

TEST(LinkCache, GivesBackOnlyWhatWasRememberedUnderThatCode) {
    LinkCache cache;
    EXPECT_EQ(cache.Find("AbCd12"), std::nullopt);
    for (int i = 0; i < 500; ++i) cache.Remember(Code(i), Url(i), cache.Generation());
    for (int i = 0; i < 500; ++i) EXPECT_EQ(cache.Find(Code(i)), Active(Url(i))) << i;
    // A code is never given to another URL, so a second word on it changes nothing.
    cache.Remember(Code(7), "http://other.de/", cache.Generation());
    EXPECT_EQ(cache.Find(Code(7)), Active(Url(7)));
    EXPECT_EQ(cache.Find(Code(500)), std::nullopt);
}

TEST(LinkCache, StaysWithinItsBudgetAndWhatItKeepsIsRight) {
    constexpr std::size_t kBudget = 64 * 1024;
    LinkCache cache(kBudget);
    for (int i = 0; i < 20000; ++i) {
        cache.Remember(Code(i), Url(i), cache.Generation());
        ASSERT_LE(cache.Bytes(), kBudget) << i;
    }
    int kept = 0;
    for (int i = 0; i < 20000; ++i) {
        if (const auto found = cache.Find(Code(i))) {
            EXPECT_EQ(*found, Active(Url(i))) << i;
            ++kept;
        }
    }
    // About budget / (entry cost of ~110 bytes) entries; none gone missing beyond need.
    EXPECT_GT(kept, 300);
    EXPECT_GT(cache.Bytes(), kBudget / 2);
}

// A link read before it was disabled must not come back into the cache after the change was
// reported, whichever way reader and report interleave.
TEST(LinkCache, WhatWasReadBeforeAForgetIsNotRemembered) {
    struct Case {
        const char* name;
        bool clearAll;          // Clear instead of Forget
        const char* forgotten;  // the code the report names
    };
    const Case cases[] = {
        {"ForgetOfThatCode", false, "AbCd12"},
        {"ForgetOfAnotherCode", false, "XyZ789"},
        {"ClearOfAll", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkCache cache;
        cache.Remember("Kept12", "http://kept.de/", cache.Generation());
        const std::uint64_t beforeRead = cache.Generation();
        if (c.clearAll) {
            cache.Clear();
        } else {
            cache.Forget(c.forgotten);
        }
        cache.Remember("AbCd12", "http://old.de/", beforeRead);
        EXPECT_EQ(cache.Find("AbCd12"), std::nullopt);
        EXPECT_EQ(cache.Find("Kept12").has_value(), !c.clearAll);
        // Read after the report: kept.
        cache.Remember("AbCd12", "http://old.de/", cache.Generation());
        EXPECT_EQ(cache.Find("AbCd12"), Active("http://old.de/"));
    }
}

// Each link comes back with the Location of its redirect, worked out as it was remembered; one
// that differs from the URL costs its bytes too.
TEST(LinkCache, GivesBackTheLocationOfEachLink) {
    LinkCache cache;
    const std::string urls[] = {"http://a.de/x", "HTTP://A.de:80/./x?a|b#c d",
                                "http://a.de/Stra\xDF"
                                "e"};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        cache.Clear();
        cache.Remember("AbCd12", url, cache.Generation());
        const auto found = cache.Find("AbCd12");
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->longUrl, url);
        EXPECT_EQ(found->state, LinkState::Active);
        EXPECT_EQ(found->location, LocationFor(url));
        const std::size_t locationBytes = LocationFor(url) == url ? 0 : LocationFor(url).size();
        EXPECT_EQ(cache.Bytes(), 6 + url.size() + locationBytes + 64);
    }
    EXPECT_EQ(cache.Find("AbCd12")->location, "http://a.de/Stra%C3%9Fe");
}

TEST(LinkCache, ForgetAndClearGiveBackTheirBytes) {
    LinkCache cache;
    for (int i = 0; i < 100; ++i) cache.Remember(Code(i), Url(i), cache.Generation());
    const std::size_t full = cache.Bytes();
    cache.Forget(Code(3));
    EXPECT_EQ(cache.Find(Code(3)), std::nullopt);
    EXPECT_EQ(cache.Find(Code(4)), Active(Url(4)));
    EXPECT_EQ(cache.Bytes(), full - (Code(3).size() + Url(3).size() + 64));
    cache.Forget("absent");
    EXPECT_EQ(cache.Bytes(), full - (Code(3).size() + Url(3).size() + 64));
    cache.Clear();
    EXPECT_EQ(cache.Bytes(), 0u);
    EXPECT_EQ(cache.Find(Code(4)), std::nullopt);
}

}  // namespace

}  // namespace vemo
