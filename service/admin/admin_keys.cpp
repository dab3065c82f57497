#include "service/admin/admin_keys.h"

#include <cstdio>

#include "service/links/api_key.h"
#include "service/links/link_transfer.h"

namespace vemo {

namespace {

const std::string& KeyName(const AdminContext& context) {
    if (context.arguments.size() != 2) throw AdminError("this key command wants one NAME");
    const std::string& name = context.arguments[1];
    if (!IsApiKeyName(name)) throw AdminError("a key's NAME is 1 to 64 of A-Z a-z 0-9 . _ -");
    return name;
}

int AddKey(const AdminContext& context) {
    const std::string& name = KeyName(context);
    // A key may be made before the service first starts on a new database.
    const auto database = OpenAdminDatabase(context, true);
    ApiKeyDatabase& keys = *database;
    const std::string key = NewApiKey();
    if (!keys.AddApiKey(name, ApiKeyHash(key))) {
        throw AdminError("a key named '" + name + "' exists already");
    }
    std::printf("%s\n", key.c_str());
    std::fputs("Keep this key now: it is stored only as its hash and cannot be shown again.\n",
               stderr);
    return 0;
}

int ListKeys(const AdminContext& context) {
    if (context.arguments.size() != 1) throw AdminError("key list takes no arguments");
    const auto database = OpenAdminDatabase(context, false);
    ApiKeyDatabase& keys = *database;
    for (const ApiKeyEntry& key : keys.ApiKeys()) {
        std::printf("%s\t%s\n", key.name.c_str(), UtcTimestamp(key.created).c_str());
    }
    return 0;
}

int RevokeKey(const AdminContext& context) {
    const std::string& name = KeyName(context);
    const auto database = OpenAdminDatabase(context, false);
    ApiKeyDatabase& keys = *database;
    if (!keys.RemoveApiKey(name)) throw AdminError("no key is named '" + name + "'");
    return 0;
}

}  // namespace

int RunKeyCommand(const AdminContext& context) {
    const std::string action = context.arguments.empty() ? "" : context.arguments.front();
    if (action == "add") return AddKey(context);
    if (action == "list") return ListKeys(context);
    if (action == "revoke") return RevokeKey(context);
    throw AdminError("key wants add NAME, list or revoke NAME");
}

}  // namespace vemo
