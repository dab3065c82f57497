#pragma once

#include <memory>

#include "service/links/link_database.h"

namespace vemo {

// The store over a database: picks codes with generateCode, keeps links read before in a cache,
// counts clicks in memory and writes them in batches from a thread of its own.
std::unique_ptr<ServiceLinkStore> OpenLinkStoreOn(std::unique_ptr<ServiceLinkDatabase> database,
                                                  LinkStore::CodeGenerator generateCode);
// The links role alone, over a database that plays the links role alone.
std::unique_ptr<LinkStore> OpenLinkStoreOn(std::unique_ptr<LinkDatabase> database,
                                           LinkStore::CodeGenerator generateCode);

}  // namespace vemo
