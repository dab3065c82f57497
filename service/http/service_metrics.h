#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace vemo {

inline constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";

enum class CreateRefusal { NotAllowed, RateLimited, DatabaseFull, Busy, Count };

// The service's counters for GET /metrics. Every method may be called from any thread; counting
// only adds to atomics, so it takes no lock and allocates nothing on the redirect path. The
// counters of every answer are kept per thread and summed when read, so that the polling threads
// do not pass cache lines to and fro on every request.
class ServiceMetrics {
public:
    // One answer queued: its status and how long it took from the request line.
    void CountAnswer(int status, std::chrono::steady_clock::duration latency) noexcept;
    void CountCreate() noexcept { m_creates.fetch_add(1, std::memory_order_relaxed); }
    void CountRefusal(CreateRefusal reason) noexcept;
    void CountDatabaseError() noexcept { m_databaseErrors.fetch_add(1, std::memory_order_relaxed); }

    // The Prometheus text exposition format (version 0.0.4).
    std::string PrometheusText() const;

private:
    static constexpr int kLowestStatus = 100;
    static constexpr int kStatusCount = 500;  // 100 to 599
    // Upper bounds of the latency buckets, in microseconds; +Inf follows.
    static constexpr std::array<std::uint64_t, 12> kBucketBounds = {
        100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 1000000};

    // Threads beyond this many share slots, which the atomics keep correct.
    static constexpr std::size_t kAnswerSlots = 16;
    static constexpr std::size_t kCacheLine = 64;

    using Counter = std::atomic<std::uint64_t>;
    struct alignas(kCacheLine) AnswerSlot {
        std::array<Counter, kStatusCount> statuses{};
        std::array<Counter, kBucketBounds.size() + 1> latencyBuckets{};  // not cumulative
        Counter latencyMicroseconds{0};
        Counter redirects{0};
    };

    AnswerSlot& ThreadSlot() noexcept;
    std::uint64_t Sum(Counter AnswerSlot::*counter) const;
    template <std::size_t Size>
    std::uint64_t Sum(std::array<Counter, Size> AnswerSlot::*counters, std::size_t index) const;

    std::array<AnswerSlot, kAnswerSlots> m_answerSlots{};
    Counter m_creates{0};
    std::array<Counter, static_cast<std::size_t>(CreateRefusal::Count)> m_refusals{};
    Counter m_databaseErrors{0};
};

}  // namespace vemo
