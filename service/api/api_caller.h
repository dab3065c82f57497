#pragma once

#include <cstdint>

#include "service/links/link_store.h"

namespace vemo {

// Who an API call comes from once its key was found: the key's id and role.
struct ApiCaller {
    std::int64_t keyId = 0;
    ApiKeyRole role = ApiKeyRole::Create;

    // Whether the caller may see and delete a link of owner: an admin key every link, any other
    // key the links it made.
    bool MayManage(const LinkOwner& owner) const {
        return role == ApiKeyRole::Admin || owner == keyId;
    }
};

}  // namespace vemo
