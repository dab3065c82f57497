#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/links/link_store.h"

namespace vemo {

// Keys that let programs use the API: "slk_" and 32 characters of base64url, 192 bits from the
// kernel's CSPRNG. Only their SHA-256 is stored; a key cannot be read back from the database.
inline constexpr std::string_view kApiKeyPrefix = "slk_";

// A new key. Throws std::runtime_error when the kernel gives no random numbers.
std::string NewApiKey();

// The SHA-256 of key, 32 raw bytes: what the database keeps.
std::string ApiKeyHash(std::string_view key);

// The key among keys whose hash is hash, or null. Every stored hash is compared, in constant
// time, so that the time an answer takes tells nothing about how much of a guess was right.
const ApiKeyGrant* FindApiKeyGrant(std::string_view hash, std::span<const ApiKeyGrant> keys);

// The token of an "Authorization: Bearer TOKEN" field's value, or nullopt for any other form.
std::optional<std::string_view> BearerToken(std::string_view authorization);

// A key's name as the operator gives it: 1 to 64 of [A-Za-z0-9._-].
bool IsApiKeyName(std::string_view name);

// A role as the operator writes it and the database keeps it: "create" or "admin".
std::string_view ApiKeyRoleName(ApiKeyRole role);
std::optional<ApiKeyRole> ParseApiKeyRole(std::string_view name);

}  // namespace vemo
