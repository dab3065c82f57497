/*
 * The key subcommand takes arguments[0] as add, list or revoke, and the rest are that action's own
 * arguments. Each action checks its arguments before it opens the database, so a malformed command
 * never opens the store. Only add may create an SQLite file. It stores the new key's hash and role
 * through the ApiKeyDatabase role and prints the key itself once.
 */
#include "service/admin/admin_keys.h"

#include <cstdio>
#include <optional>
#include <string_view>

#include "service/links/api_key.h"
#include "service/links/link_transfer.h"

namespace vemo {

namespace {

// The text shown whenever IsApiKeyName refuses a name, for add and revoke alike.
constexpr char kNameRule[] = "a key's NAME is 1 to 64 of A-Z a-z 0-9 . _ -";

const std::string& KeyName(const AdminContext& context) {
    // arguments[0] is the action itself, so two arguments mean exactly one NAME.
    if (context.arguments.size() != 2) throw AdminError("this key command wants one NAME");
    const std::string& name = context.arguments[1];
    if (!IsApiKeyName(name)) throw AdminError(kNameRule);
    return name;
}

// What "key add" was given: NAME and, before or after it, --role ROLE or --role=ROLE.
struct NewKey {
    std::string name;
    ApiKeyRole role = ApiKeyRole::Create;
};

ApiKeyRole RoleArgument(std::string_view text) {
    const auto role = ParseApiKeyRole(text);
    if (!role) throw AdminError("--role wants create or admin, not '" + std::string(text) + "'");
    return *role;
}

// Options and NAME may come in any order, and arguments[0], the action, is skipped. For example
// "add --role=admin ops" gives {ops, Admin}, "add ops --role" fails for want of a value, and "add
// a b" fails for a second NAME.
NewKey NewKeyArguments(const AdminContext& context) {
    std::optional<std::string> name;
    std::optional<ApiKeyRole> role;
    const std::vector<std::string>& arguments = context.arguments;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Both spellings count toward the check for a second --role, so "--role admin
        // --role=create" is refused.
        const bool roleOption = argument == "--role" || argument.starts_with("--role=");
        if (roleOption && role) throw AdminError("--role is given twice");
        if (argument == "--role") {
            if (i + 1 == arguments.size()) throw AdminError("--role needs a value");
            role = RoleArgument(arguments[++i]);
        } else if (roleOption) {
            // 7 is the length of "--role=", so the value starts after the =. A bare "--role="
            // passes an empty text to ParseApiKeyRole.
            role = RoleArgument(std::string_view(argument).substr(7));
        } else if (argument.starts_with("-")) {
            throw AdminError("unknown option '" + argument + "' (key add NAME [--role ROLE])");
        } else if (name) {
            throw AdminError("key add wants one NAME");
        } else {
            name = argument;
        }
    }
    if (!name) throw AdminError("key add wants one NAME");
    // The name is checked only after every argument was read, so an option fault is reported
    // before a bad name.
    if (!IsApiKeyName(*name)) throw AdminError(kNameRule);
    // The least a key can do, unless the operator says more.
    return {*name, role.value_or(ApiKeyRole::Create)};
}

int AddKey(const AdminContext& context) {
    const NewKey wanted = NewKeyArguments(context);
    // A key may be made before the service first starts on a new database.
    const auto database = OpenAdminDatabase(context, true);
    ApiKeyDatabase& keys = *database;
    // The key itself is only printed; the store gets its hash alone.
    const std::string key = NewApiKey();
    // AddApiKey returns false when the name is taken, and the new key is then never printed.
    if (!keys.AddApiKey(wanted.name, ApiKeyHash(key), wanted.role)) {
        throw AdminError("a key named '" + wanted.name + "' exists already");
    }
    std::printf("%s\n", key.c_str());
    // The notice goes to standard error, so standard output carries the key alone.
    std::fputs("Keep this key now: it is stored only as its hash and cannot be shown again.\n",
               stderr);
    return 0;
}

int ListKeys(const AdminContext& context) {
    // arguments[0] is "list" itself, so one argument means none was given.
    if (context.arguments.size() != 1) throw AdminError("key list takes no arguments");
    const auto database = OpenAdminDatabase(context, false);
    ApiKeyDatabase& keys = *database;
    for (const ApiKeyEntry& key : keys.ApiKeys()) {
        // Tab-separated: name, creation time through UtcTimestamp, and role name.
        std::printf("%s\t%s\t%s\n", key.name.c_str(), UtcTimestamp(key.created).c_str(),
                    std::string(ApiKeyRoleName(key.role)).c_str());
    }
    return 0;
}

int RevokeKey(const AdminContext& context) {
    const std::string& name = KeyName(context);
    const auto database = OpenAdminDatabase(context, false);
    ApiKeyDatabase& keys = *database;
    // revoke prints nothing on success; only the exit status tells.
    if (!keys.RemoveApiKey(name)) throw AdminError("no key is named '" + name + "'");
    return 0;
}

}  // namespace

int RunKeyCommand(const AdminContext& context) {
    // No arguments give an empty action, which falls through to the usage error.
    const std::string action = context.arguments.empty() ? "" : context.arguments.front();
    if (action == "add") return AddKey(context);
    if (action == "list") return ListKeys(context);
    if (action == "revoke") return RevokeKey(context);
    throw AdminError("key wants add NAME [--role create|admin], list or revoke NAME");
}

}  // namespace vemo
