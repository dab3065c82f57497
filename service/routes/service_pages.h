#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vemo {

// The pages are UTF-8 HTML.

// The landing page at "/": a short German text and a plain form that creates a link. A refusal's
// message (one of the service's Windows-1252 answer texts) or a created short link (ASCII) is
// shown above the form when given. Every text from outside is escaped.
std::string LandingPage(std::string_view message = {}, std::string_view shortLink = {});

struct LinkFigures {
    std::string shortLink;
    std::string longUrl;  // as stored: UTF-8, or else Windows-1252 bytes
    std::chrono::sys_seconds created;
    std::uint64_t clicks = 0;
};

// The answer to a link the operator disabled: a short German page saying it was taken down.
std::string TakenDownPage();

// The page at "/CODE+": the link, where it leads (shown as UTF-8 text), when it was made and how
// often it was used.
std::string StatsPage(const LinkFigures& figures);

}  // namespace vemo
