/*
 * ApiKeyRing holds the latest list of key grants read from the store behind a shared pointer.
 * Refresh swaps in a new list under m_keysMutex, and Identify copies the pointer under the same
 * lock, then searches the list without it. Start reads once and starts a thread that refreshes
 * every m_interval until Stop sets m_stopping and wakes it. A failed read keeps the previous list.
 */
#include "service/api/api_key_ring.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "service/links/api_key.h"

namespace vemo {

ApiKeyRing::ApiKeyRing(ApiKeyStore& keys, std::chrono::milliseconds interval)
    : m_store(keys), m_interval(interval) {}

ApiKeyRing::~ApiKeyRing() { Stop(); }

void ApiKeyRing::Start() {
    // The first read happens on the caller's thread, so a ring that could read its keys has them
    // when Start returns.
    Refresh();
    {
        const std::lock_guard lock(m_stopMutex);
        // Resetting the flag lets Start after Stop run the loop again on a new thread.
        m_stopping = false;
    }
    if (!m_refresher.joinable()) m_refresher = std::thread([this] { RefreshLoop(); });
}

void ApiKeyRing::Stop() {
    {
        const std::lock_guard lock(m_stopMutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joinable only after a Start. Stop on a ring never started only sets the flag, as the
    // destructor may do.
    if (m_refresher.joinable()) m_refresher.join();
}

bool ApiKeyRing::Refresh() noexcept {
    try {
        auto keys = std::make_shared<const std::vector<ApiKeyGrant>>(m_store.ApiKeyGrants());
        {
            const std::lock_guard lock(m_keysMutex);
            m_keys = std::move(keys);
        }
        // exchange both reads and clears the failing flag, so a recovery is announced once.
        if (m_failing.exchange(false))
            std::fputs("shortlink-service: API keys read again\n", stderr);
        return true;
    } catch (const std::exception& error) {
        // Once per outage, not twice a second.
        if (!m_failing.exchange(true)) {
            std::fprintf(stderr,
                         "shortlink-service: API keys not read, the last ones read stay: %s\n",
                         error.what());
        }
        return false;
    }
}

bool ApiKeyRing::Loaded() const {
    const std::lock_guard lock(m_keysMutex);
    return m_keys != nullptr;
}

std::optional<ApiCaller> ApiKeyRing::Identify(std::optional<std::string_view> authorization) const {
    if (!authorization) return std::nullopt;
    const auto token = BearerToken(*authorization);
    // Only a bearer token with the key prefix is looked up; anything else gives no caller.
    if (!token || !token->starts_with(kApiKeyPrefix)) return std::nullopt;
    std::shared_ptr<const std::vector<ApiKeyGrant>> keys;
    {
        const std::lock_guard lock(m_keysMutex);
        keys = m_keys;
    }
    // The list is null until a first Refresh succeeds, so every call is refused before the keys
    // are read.
    if (!keys) return std::nullopt;
    // The token is looked up by its hash, as only hashes are stored.
    const ApiKeyGrant* found = FindApiKeyGrant(ApiKeyHash(*token), *keys);
    if (found == nullptr) return std::nullopt;
    return ApiCaller{found->id, found->role};
}

void ApiKeyRing::RefreshLoop() {
    std::unique_lock lock(m_stopMutex);
    // wait_for with a predicate returns false when the interval ends with m_stopping unset, so
    // each timeout refreshes. The mutex is released around Refresh so that Stop can set m_stopping
    // while a read runs.
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stopping; })) {
        lock.unlock();
        Refresh();
        lock.lock();
    }
}

}  // namespace vemo
