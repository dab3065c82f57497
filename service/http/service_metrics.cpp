/*
 * Collects the service's counters and renders them in the Prometheus text format. Answer statuses,
 * redirects and latencies go to per-thread slots: ThreadSlot gives each thread one slot for its
 * whole life, so threads seldom update the same atomics, and PrometheusText adds the slots up when
 * read. Creates, refusals and database errors are single atomics. Every update is relaxed, so a
 * scrape sees each counter at some moment, not all of them at one instant.
 */
#include "service/http/service_metrics.h"

#include <algorithm>
#include <cstdio>

namespace vemo {

namespace {

// Indexed by a refusal's enum value, so the names follow CreateRefusal's order; the array's size
// comes from CreateRefusal::Count.
constexpr std::array<const char*, static_cast<std::size_t>(CreateRefusal::Count)> kRefusalNames = {
    "not_allowed", "rate_limited", "database_full", "busy"};

void AppendHeader(std::string& text, const char* name, const char* help, const char* type) {
    text += "# HELP ";
    text += name;
    text += ' ';
    text += help;
    text += "\n# TYPE ";
    text += name;
    text += ' ';
    text += type;
    text += '\n';
}

void AppendSample(std::string& text, const char* name, const std::string& labels,
                  std::uint64_t value) {
    text += name;
    if (!labels.empty()) text += "{" + labels + "}";
    text += ' ';
    text += std::to_string(value);
    text += '\n';
}

// Microseconds shown as seconds with at most six significant digits: 2500 gives "0.0025", 1234567
// gives "1.23457".
std::string Seconds(std::uint64_t microseconds) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.6g", static_cast<double>(microseconds) / 1e6);
    return shown;
}

}  // namespace

ServiceMetrics::AnswerSlot& ServiceMetrics::ThreadSlot() noexcept {
    static std::atomic<std::size_t> threadsSeen{0};
    // Threads get slots in the order they first count; with more threads than kAnswerSlots the
    // modulo makes them share, so with 8 slots the ninth thread shares slot 0.
    thread_local const std::size_t slot =
        threadsSeen.fetch_add(1, std::memory_order_relaxed) % kAnswerSlots;
    return m_answerSlots[slot];
}

// The member pointer chooses which counter of each slot is added up.
std::uint64_t ServiceMetrics::Sum(Counter AnswerSlot::*counter) const {
    std::uint64_t sum = 0;
    for (const AnswerSlot& slot : m_answerSlots) sum += (slot.*counter).load();
    return sum;
}

template <std::size_t Size>
std::uint64_t ServiceMetrics::Sum(std::array<Counter, Size> AnswerSlot::*counters,
                                  std::size_t index) const {
    std::uint64_t sum = 0;
    for (const AnswerSlot& slot : m_answerSlots) sum += (slot.*counters)[index].load();
    return sum;
}

void ServiceMetrics::CountAnswer(int status, std::chrono::steady_clock::duration latency) noexcept {
    AnswerSlot& slot = ThreadSlot();
    // A status outside the tracked range is left out of the per-status counts, yet its latency is
    // still recorded below.
    if (status >= kLowestStatus && status < kLowestStatus + kStatusCount) {
        slot.statuses[static_cast<std::size_t>(status - kLowestStatus)].fetch_add(
            1, std::memory_order_relaxed);
    }
    if (status == 301 || status == 302) slot.redirects.fetch_add(1, std::memory_order_relaxed);
    // A negative duration is clamped to 0 before the cast to unsigned.
    const auto microseconds = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(latency).count()));
    // lower_bound finds the first bound at or above the latency, so a latency equal to a bound
    // counts in that bucket, as Prometheus's "le" requires; one above every bound gets index
    // kBucketBounds.size(), the +Inf bucket.
    const std::size_t bucket = static_cast<std::size_t>(
        std::lower_bound(kBucketBounds.begin(), kBucketBounds.end(), microseconds) -
        kBucketBounds.begin());
    slot.latencyBuckets[bucket].fetch_add(1, std::memory_order_relaxed);
    slot.latencyMicroseconds.fetch_add(microseconds, std::memory_order_relaxed);
}

void ServiceMetrics::CountRefusal(CreateRefusal reason) noexcept {
    m_refusals[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

std::string ServiceMetrics::PrometheusText() const {
    std::string text;
    AppendHeader(text, "shortlink_requests_total", "Answers sent, by HTTP status.", "counter");
    // Only statuses that have occurred are written, while every refusal reason is written even at
    // zero.
    for (int i = 0; i < kStatusCount; ++i) {
        const std::uint64_t count = Sum(&AnswerSlot::statuses, static_cast<std::size_t>(i));
        if (count != 0) {
            AppendSample(text, "shortlink_requests_total",
                         "status=\"" + std::to_string(kLowestStatus + i) + "\"", count);
        }
    }
    AppendHeader(text, "shortlink_redirects_total", "Redirects to a long URL.", "counter");
    AppendSample(text, "shortlink_redirects_total", {}, Sum(&AnswerSlot::redirects));
    AppendHeader(text, "shortlink_creates_total", "Creates answered with a short link.", "counter");
    AppendSample(text, "shortlink_creates_total", {}, m_creates.load());
    AppendHeader(text, "shortlink_create_refusals_total", "Creates refused, by reason.", "counter");
    for (std::size_t i = 0; i < kRefusalNames.size(); ++i) {
        AppendSample(text, "shortlink_create_refusals_total",
                     std::string("reason=\"") + kRefusalNames[i] + "\"", m_refusals[i].load());
    }
    AppendHeader(text, "shortlink_database_errors_total",
                 "Requests answered with an error because the database failed.", "counter");
    AppendSample(text, "shortlink_database_errors_total", {}, m_databaseErrors.load());

    const char* histogram = "shortlink_request_duration_seconds";
    AppendHeader(text, histogram, "Time from the request line to the queued answer.", "histogram");
    // The buckets are read one by one while others count on, so the count is their sum rather
    // than a counter of its own: the +Inf bucket and the count then always agree.
    std::uint64_t cumulative = 0;
    // The loop runs one step past the bounds to write the +Inf bucket.
    for (std::size_t i = 0; i <= kBucketBounds.size(); ++i) {
        cumulative += Sum(&AnswerSlot::latencyBuckets, i);
        const std::string bound = i < kBucketBounds.size() ? Seconds(kBucketBounds[i]) : "+Inf";
        AppendSample(text, "shortlink_request_duration_seconds_bucket", "le=\"" + bound + "\"",
                     cumulative);
    }
    // Written directly rather than through AppendSample, which only takes integers, so the sum can
    // be shown in seconds.
    text += "shortlink_request_duration_seconds_sum " +
            Seconds(Sum(&AnswerSlot::latencyMicroseconds)) + "\n";
    AppendSample(text, "shortlink_request_duration_seconds_count", {}, cumulative);
    return text;
}

}  // namespace vemo
