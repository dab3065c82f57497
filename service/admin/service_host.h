#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vemo {

// Where the package's unit reads the settings an admin gave the service (SHORTLINK_HOST=...).
inline constexpr char kServiceEnvironmentFile[] = "/etc/shortlink-service/environment";

// The host the service writes into its links, found as the service finds it: given (an admin
// command's --host), else $SHORTLINK_HOST, else the last SHORTLINK_HOST line of environmentFile
// when it can be read, else "localhost", the service's own default.
std::string ConfiguredServiceHost(const std::optional<std::string>& given,
                                  const std::filesystem::path& environmentFile);

}  // namespace vemo
