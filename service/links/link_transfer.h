#pragma once

#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/links/link_database.h"
// The formats' times, "created": UtcTimestamp and ParseUtcTimestamp.
#include "service/links/utc_time.h"

namespace vemo {

// Links written out and read back exactly, URL bytes included, in one of two formats:
//
// JSON lines: one object a line, {"code":..., "url":..., "created":"YYYY-MM-DDTHH:MM:SSZ",
// "clicks":N, "state":"active"|"disabled"|"deleted"}, all in ASCII (\u escapes). A URL that is
// not UTF-8 (the desktop client sends Windows-1252) is written as "url_bytes" instead of "url":
// each byte as the character of the same number, U+0000 to U+00FF.
//
// CSV (RFC 4180): the header code,url,created,clicks,state, then one record a link, lines ending
// in CRLF; a field holding a comma, a quote, CR or LF is quoted, its quotes doubled. The URL's
// bytes stand as they are.
enum class TransferFormat { JsonLines, Csv };

// "jsonl" or "csv".
std::optional<TransferFormat> ParseTransferFormat(std::string_view name);

// What comes before the first link: the CSV header, nothing for JSON lines.
std::string TransferHeader(TransferFormat format);
// One link as a line of the format.
std::string FormatLink(TransferFormat format, const StoredLink& link);

// A file that cannot be read as links: its message names the line.
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Every link in input, checked: codes of a form the service follows, URLs of 1 to
// kMaxLongUrlBytes bytes. Throws TransferError at the first fault.
std::vector<StoredLink> ReadLinks(TransferFormat format, std::istream& input);

// A link as ReadLinks reads it, with the line of the file it starts on.
struct NumberedLink {
    std::size_t line = 0;
    StoredLink link;
};
std::vector<NumberedLink> ReadNumberedLinks(TransferFormat format, std::istream& input);

// The name of a state as the formats and the admin command write it.
const char* LinkStateName(LinkState state);
std::optional<LinkState> ParseLinkState(std::string_view name);

}  // namespace vemo
