/*
 * Makes API keys, hashes them, and finds a presented key among the stored grants, besides reading
 * bearer tokens and checking key and role names. A client's key is taken from its Authorization
 * value by BearerToken, hashed by ApiKeyHash and matched by FindApiKeyGrant against stored hashes.
 * NewApiKey makes the keys the operator hands out, of which only ApiKeyHash's result is kept.
 */
#include "service/links/api_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vemo {

namespace {

// 24 bytes are exactly 32 base64 characters, without padding.
constexpr std::size_t kApiKeyRandomBytes = 24;
constexpr std::size_t kMaxApiKeyNameLength = 64;
// ApiKeyHash throws unless the digest has exactly this size.
constexpr std::size_t kSha256Bytes = 32;

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

}  // namespace

std::string NewApiKey() {
    unsigned char random[kApiKeyRandomBytes];
    // Requests up to 256 bytes are never cut short once the kernel's pool is ready.
    ssize_t got = -1;
    do {
        // Flags 0 wait until the kernel's pool is ready; a call cut short by a signal is made
        // again.
        got = getrandom(random, sizeof random, 0);
    } while (got < 0 && errno == EINTR);
    // A failed or short read throws rather than make a key from fewer random bytes.
    if (got != static_cast<ssize_t>(sizeof random)) {
        throw std::runtime_error(std::string("no random numbers: ") + std::strerror(errno));
    }
    // 24 / 3 * 4 = 32 characters, plus the terminating NUL EVP_EncodeBlock writes; the length it
    // returns, 32, leaves the NUL out.
    unsigned char encoded[kApiKeyRandomBytes / 3 * 4 + 1];
    const int length = EVP_EncodeBlock(encoded, random, sizeof random);
    // The key is the prefix and the 32 converted characters: 36 characters in all.
    std::string key(kApiKeyPrefix);
    for (int i = 0; i < length; ++i) {
        const char c = static_cast<char>(encoded[i]);
        // base64url: the key travels in headers and shell commands unquoted.
        key += c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return key;
}

std::string ApiKeyHash(std::string_view key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
        size != kSha256Bytes) {
        throw std::runtime_error("cannot compute SHA-256");
    }
    // The raw digest, not hex: it may hold NUL bytes, so the size is given.
    return std::string(reinterpret_cast<const char*>(digest), size);
}

const ApiKeyGrant* FindApiKeyGrant(std::string_view hash, std::span<const ApiKeyGrant> keys) {
    const ApiKeyGrant* found = nullptr;
    for (const ApiKeyGrant& key : keys) {
        // Every stored hash is compared, whether an earlier one matched or not.
        const bool same = key.hash.size() == hash.size() &&
                          CRYPTO_memcmp(key.hash.data(), hash.data(), hash.size()) == 0;
        // With two grants of the same hash, the later one is returned.
        if (same) found = &key;
    }
    return found;
}

std::optional<std::string_view> BearerToken(std::string_view authorization) {
    constexpr std::string_view kScheme = "Bearer";
    // The scheme is matched without regard to case and must be followed by a space: "bearer abc"
    // is read, "Bearerabc" and a bare "Bearer" are not.
    if (authorization.size() <= kScheme.size() ||
        strncasecmp(authorization.data(), kScheme.data(), kScheme.size()) != 0 ||
        authorization[kScheme.size()] != ' ') {
        return std::nullopt;
    }
    std::string_view token = authorization.substr(kScheme.size());
    // Only spaces are skipped before the token, while spaces and tabs are dropped after it:
    // "Bearer   abc \t" gives "abc".
    token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
    // Nothing but blanks, or a blank inside the token as in "Bearer a b", gives nullopt.
    if (token.empty() || token.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    return token;
}

bool IsApiKeyName(std::string_view name) {
    // "ci-bot.1" passes; an empty name, one of 65 characters, or one with a space does not.
    return !name.empty() && name.size() <= kMaxApiKeyNameLength &&
           std::all_of(name.begin(), name.end(), IsNameChar);
}

std::string_view ApiKeyRoleName(ApiKeyRole role) {
    // Every role but Admin is written "create".
    return role == ApiKeyRole::Admin ? "admin" : "create";
}

std::optional<ApiKeyRole> ParseApiKeyRole(std::string_view name) {
    // Matched exactly: "Admin" or "CREATE" give nullopt.
    if (name == "create") return ApiKeyRole::Create;
    if (name == "admin") return ApiKeyRole::Admin;
    return std::nullopt;
}

}  // namespace vemo
