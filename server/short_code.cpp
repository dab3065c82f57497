/*
 * Draws short codes of kShortCodeLength characters from a 62-character alphabet using getrandom,
 * and tells whether a text has that form. RandomShortCode pulls 16 random bytes at a time through
 * FillRandom until the code is full.
 */
#include "short_code.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "link_store.h"

namespace {

constexpr std::string_view kCodeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// getrandom may return fewer bytes than asked or be interrupted; the loop keeps asking until the
// buffer is full.
void FillRandom(unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t got = getrandom(buffer, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw LinkStoreError(std::string("no random numbers: ") + std::strerror(errno));
        }
        buffer += got;
        size -= static_cast<std::size_t>(got);
    }
}

}  // namespace

std::string RandomShortCode() {
    std::string code;
    // One draw suffices unless more than ten of its sixteen bytes are 248 or above.
    while (code.size() < kShortCodeLength) {
        unsigned char bytes[16];
        FillRandom(bytes, sizeof bytes);
        for (unsigned char byte : bytes) {
            // 248 = 4 * 62: dropping the bytes above keeps every character equally likely.
            if (byte < 248 && code.size() < kShortCodeLength) {
                code.push_back(kCodeAlphabet[byte % kCodeAlphabet.size()]);
            }
        }
    }
    return code;
}

bool IsShortCode(std::string_view text) {
    if (text.size() != kShortCodeLength) return false;
    for (char c : text) {
        if (kCodeAlphabet.find(c) == std::string_view::npos) return false;
    }
    return true;
}
