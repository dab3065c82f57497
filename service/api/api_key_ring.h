#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "service/api/api_caller.h"
#include "service/links/link_store.h"

namespace vemo {

// How often the keys are read again: a key added or revoked on any node, by any process, counts
// everywhere within about this long.
inline constexpr std::chrono::milliseconds kApiKeyRefreshInterval{500};

// The API keys held in memory, so that a call's key is checked on the thread that read the call,
// with no database between an unknown key and its refusal. A thread of its own reads the keys
// again every interval; when a read fails, the keys read before stay in use, as no key could be
// added or revoked where they are read either. Safe to use from many threads at once.
class ApiKeyRing {
public:
    explicit ApiKeyRing(ApiKeyStore& keys,
                        std::chrono::milliseconds interval = kApiKeyRefreshInterval);
    ~ApiKeyRing();
    ApiKeyRing(const ApiKeyRing&) = delete;
    ApiKeyRing& operator=(const ApiKeyRing&) = delete;

    // Reads the keys now, then starts the thread that reads them again.
    void Start();
    // Stops that thread; the keys read stay.
    void Stop();
    // Reads the keys now; false, with the keys read before kept, when the store failed.
    bool Refresh() noexcept;

    // Whether the keys were read at least once: until then no key can be told from a guess.
    bool Loaded() const;
    // The caller whose key an Authorization field's value carries; nullopt for no key, one in
    // another form, or one not in use.
    std::optional<ApiCaller> Identify(std::optional<std::string_view> authorization) const;

private:
    void RefreshLoop();

    ApiKeyStore& m_store;
    const std::chrono::milliseconds m_interval;

    mutable std::mutex m_keysMutex;
    std::shared_ptr<const std::vector<ApiKeyGrant>> m_keys;  // null until read once
    std::atomic<bool> m_failing = false;                     // the last read failed

    std::mutex m_stopMutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_refresher;
};

}  // namespace vemo
