/*
 * Default batch lookups for LinkDatabase, built from its single-link calls, so that every database
 * gives the same answers, with one round trip per link.
 */
#include "service/links/link_database.h"

namespace vemo {

std::vector<std::optional<std::string>> LinkDatabase::FindOrInsertLinks(
    std::span<const NewLink> links) {
    std::vector<std::optional<std::string>> codes;
    codes.reserve(links.size());
    std::vector<NewLink> unknown;
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < links.size(); ++i) {
        codes.push_back(FindCode(links[i].longUrl));
        // An empty code, stored for a disabled link, still counts as found, so that URL is never
        // inserted.
        if (!codes.back()) {
            unknown.push_back(links[i]);
            places.push_back(i);
        }
    }
    if (unknown.empty()) return codes;
    const std::vector<bool> stored = InsertLinks(unknown);
    for (std::size_t k = 0; k < unknown.size(); ++k) {
        // A link that was not stored keeps nullopt, as its code was taken.
        if (stored[k]) codes[places[k]] = std::string(unknown[k].code);
    }
    return codes;
}

std::vector<std::optional<LinkTarget>> LinkDatabase::FindLinks(
    std::span<const std::string_view> codes) {
    std::vector<std::optional<LinkTarget>> found;
    found.reserve(codes.size());
    for (const std::string_view code : codes) found.push_back(FindLink(code));
    return found;
}

}  // namespace vemo
