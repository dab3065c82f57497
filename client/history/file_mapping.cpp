#include "client/history/file_mapping.h"

#include <errno.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>

namespace vemo {

namespace {

// Live mappings at once: the list's rows, a locked step's rows and the rows being replaced.
constexpr int kMostMappings = 64;

// Read by the SIGBUS handler, so only lock-free atomics. A slot is free while `taken` is false;
// its range is [begin, begin + length), whole pages.
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> cut{false};
};

Slot g_slots[kMostMappings];
struct sigaction g_previousAction {};
std::size_t g_pageSize = 4096;

void Publish(Slot& slot, const char* data, std::size_t length) {
    slot.length.store(0, std::memory_order_release);
    slot.begin.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
    slot.length.store(length, std::memory_order_release);
}

// A fault in a listed mapping: zeros from the faulting page to the mapping's end, as if the file
// were cut there. True when it was one of them.
bool AnswerWithZeros(std::uintptr_t address) {
    for (Slot& slot : g_slots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const std::size_t length = slot.length.load(std::memory_order_acquire);
        if (length == 0 || address < begin || address - begin >= length) continue;
        const std::uintptr_t page = address & ~(std::uintptr_t{g_pageSize} - 1);
        void* const zeros = ::mmap(reinterpret_cast<void*>(page), begin + length - page, PROT_READ,
                                   MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zeros == MAP_FAILED) return false;
        slot.cut.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void OnBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // si_code > 0: raised by a memory access, not sent by kill().
    if (info != nullptr && info->si_code > 0 &&
        AnswerWithZeros(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
        errno = savedErrno;
        return;
    }
    // Not ours: what would have happened without this handler.
    if ((g_previousAction.sa_flags & SA_SIGINFO) != 0 && g_previousAction.sa_sigaction != nullptr) {
        g_previousAction.sa_sigaction(signal, info, context);
    } else if ((g_previousAction.sa_flags & SA_SIGINFO) == 0 &&
               g_previousAction.sa_handler != SIG_DFL && g_previousAction.sa_handler != SIG_IGN) {
        g_previousAction.sa_handler(signal);
    } else {
        struct sigaction defaultAction {};
        defaultAction.sa_handler = SIG_DFL;
        sigemptyset(&defaultAction.sa_mask);
        ::sigaction(signal, &defaultAction, nullptr);
        ::raise(signal);  // delivered, with the default action, as the handler returns
    }
    errno = savedErrno;
}

// Installed at the first mapping, so after a sanitizer's own SIGBUS handler, which then still
// gets every fault that is not a store mapping's.
bool InstallHandler() {
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize > 0) g_pageSize = static_cast<std::size_t>(pageSize);
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &g_previousAction) == 0;
}

std::size_t WholePages(std::size_t length) { return (length + g_pageSize - 1) & ~(g_pageSize - 1); }

}  // namespace

FileMapping::FileMapping(FileMapping&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_length(std::exchange(other.m_length, 0)),
      m_slot(std::exchange(other.m_slot, -1)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
    if (this != &other) {
        Unmap();
        m_data = std::exchange(other.m_data, nullptr);
        m_length = std::exchange(other.m_length, 0);
        m_slot = std::exchange(other.m_slot, -1);
    }
    return *this;
}

bool FileMapping::Map(int fd, std::size_t length) {
    static const bool handlerInstalled = InstallHandler();
    Unmap();
    if (!handlerInstalled || length == 0) return false;
    int slot = 0;
    for (; slot < kMostMappings; ++slot) {
        bool expected = false;
        if (g_slots[slot].taken.compare_exchange_strong(expected, true)) break;
    }
    if (slot == kMostMappings) return false;
    void* const data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        g_slots[slot].taken.store(false);
        return false;
    }
    m_data = static_cast<char*>(data);
    m_length = length;
    m_slot = slot;
    g_slots[slot].cut.store(false);
    Publish(g_slots[slot], m_data, WholePages(length));
    return true;
}

bool FileMapping::Grow(std::size_t length) {
    if (m_data == nullptr || length < m_length || Cut()) return false;
    if (WholePages(length) == WholePages(m_length)) {
        m_length = length;
        return true;
    }
    void* const grown = ::mremap(m_data, WholePages(m_length), WholePages(length), MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) return false;
    m_data = static_cast<char*>(grown);
    m_length = length;
    Publish(g_slots[m_slot], m_data, WholePages(length));
    return true;
}

void FileMapping::Unmap() {
    if (m_data == nullptr) return;
    Slot& slot = g_slots[m_slot];
    slot.length.store(0, std::memory_order_release);
    slot.begin.store(0, std::memory_order_release);
    ::munmap(m_data, WholePages(m_length));
    slot.taken.store(false, std::memory_order_release);
    m_data = nullptr;
    m_length = 0;
    m_slot = -1;
}

bool FileMapping::Cut() const {
    return m_slot >= 0 && g_slots[m_slot].cut.load(std::memory_order_acquire);
}

void FileMapping::Prefetch(std::size_t begin, std::size_t length) const {
#ifdef MADV_POPULATE_READ
    if (m_data == nullptr || begin >= m_length) return;
    const std::size_t first = begin & ~(g_pageSize - 1);
    const std::size_t end = WholePages(std::min(begin + length, m_length));
    // Pages behind a file's new end fail the call here instead of raising SIGBUS.
    ::madvise(m_data + first, end - first, MADV_POPULATE_READ);
#else
    (void)begin;
    (void)length;
#endif
}

void FileMapping::Drop(std::size_t begin, std::size_t length) const {
    if (m_data == nullptr || begin >= m_length) return;
    const std::size_t first = WholePages(begin);
    const std::size_t end = std::min(begin + length, m_length) & ~(g_pageSize - 1);
    // Never written, so nothing of its own is lost: the file's bytes come back on the next read.
    if (end > first) ::madvise(m_data + first, end - first, MADV_DONTNEED);
}

}  // namespace vemo
