/*
 * Writes stored links out and reads them back, as JSON lines or CSV. FormatLink turns one
 * StoredLink into one line, and TransferHeader gives what comes before the first.
 * ReadNumberedLinks hands input to ReadCsv or ReadJsonLines. Each of them passes a record's raw
 * fields through CheckedLink, so both formats check links the same way and throw TransferError
 * naming the line. URL bytes that are not UTF-8 cross JSON as "url_bytes" by BytesAsLatin1, which
 * Latin1AsBytes undoes. LinkStateName and ParseLinkState share one set of names, so what is
 * written reads back.
 */
#include "service/links/link_transfer.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "service/links/link_code.h"
#include "service/links/long_url.h"
#include "service/links/url_text.h"
#include "service/links/utc_time.h"

namespace vemo {

namespace {

using Json = nlohmann::ordered_json;

// ReadCsv compares the header fields, joined by commas, to this exactly, so order and case must
// match.
constexpr std::string_view kCsvHeader = "code,url,created,clicks,state";

// Each byte as the character of the same number.
std::string BytesAsLatin1(std::string_view bytes) {
    std::string text;
    // A byte at or above 0x80 becomes two bytes, so the text is at most twice as long.
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            // For example, byte 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9, the UTF-8 of
            // U+00E9; the lead is always 0xC2 or 0xC3.
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

// The bytes BytesAsLatin1 made text of, or nullopt for a character above U+00FF.
std::optional<std::string> Latin1AsBytes(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            bytes.push_back(text[i]);
            continue;
        }
        // Only 0xC2 and 0xC3 lead the two-byte forms of U+0080 to U+00FF; any other lead, or a
        // lead at the end of the text, is refused.
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 == text.size()) return std::nullopt;
        const auto follower = static_cast<unsigned char>(text[++i]);
        if ((follower & 0xC0) != 0x80) return std::nullopt;
        // Reverses BytesAsLatin1: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9.
        bytes.push_back(static_cast<char>(((lead & 0x1F) << 6) | (follower & 0x3F)));
    }
    return bytes;
}

std::string CsvField(std::string_view field) {
    // A field with no comma, quote, CR or LF goes out as it is; any other is quoted with its
    // quotes doubled, so a"b,c becomes "a""b,c".
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
    std::string quoted = "\"";
    for (const char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted += '"';
}

// The next record of RFC 4180 CSV, or nullopt at the end; line counts the lines read.
std::optional<std::vector<std::string>> NextCsvRecord(std::istream& input, std::size_t& line) {
    // Starts with one empty field, so a blank line comes back as a single empty field, which
    // ReadCsv skips.
    std::vector<std::string> fields(1);
    bool quoted = false;     // inside a quoted field
    bool wasQuoted = false;  // the current field was quoted and has ended
    // Tells the end of input apart from a last record that lacks its line end.
    bool any = false;
    // Errors name the line a record starts on, as a quoted field may run over several lines.
    const std::size_t startLine = line + 1;
    for (int next; (next = input.get()) != std::char_traits<char>::eof();) {
        const char c = static_cast<char>(next);
        any = true;
        if (quoted) {
            if (c != '"') {
                // A line end inside quotes stays in the field but still counts as a line read.
                if (c == '\n') ++line;
                fields.back() += c;
            } else if (input.peek() == '"') {
                input.get();
                fields.back() += '"';
            } else {
                quoted = false;
                wasQuoted = true;
            }
        } else if (c == ',') {
            fields.emplace_back();
            wasQuoted = false;
        } else if (c == '\r' && input.peek() == '\n') {
            // The line's end comes next.
        } else if (c == '\n') {
            ++line;
            return fields;
        } else if (c == '"' && fields.back().empty() && !wasQuoted) {
            // A quote opens a quoted field only at the field's start, and not right after a quoted
            // field has closed.
            quoted = true;
        } else if (wasQuoted || c == '"') {
            // For example, ab"c and "a"b both end up here.
            throw TransferError("line " + std::to_string(startLine) +
                                ": a quote inside an unquoted field or after a quoted one");
        } else {
            fields.back() += c;
        }
    }
    if (quoted) {
        throw TransferError("line " + std::to_string(startLine) + ": a quoted field never ends");
    }
    // Input that ends at a record boundary gives nullopt; a last record without a line end is
    // still returned, and its line is counted.
    if (!any) return std::nullopt;
    ++line;
    return fields;
}

// A link read from fields, checked; what is wrong names line.
StoredLink CheckedLink(std::size_t line, std::string code, std::string longUrl,
                       std::string_view created, std::string_view clicks, std::string_view state) {
    const auto fault = [&](const std::string& what) {
        return TransferError("line " + std::to_string(line) + ": " + what);
    };
    // The code is quoted back in the message so the operator sees what was read.
    if (!IsLinkCode(code)) throw fault("'" + code + "' is not a code the service follows");
    if (longUrl.empty() || longUrl.size() > kMaxLongUrlBytes) {
        throw fault("the URL must hold 1 to " + std::to_string(kMaxLongUrlBytes) + " bytes");
    }
    const auto time = ParseUtcTimestamp(created);
    if (!time)
        throw fault("created must be YYYY-MM-DDTHH:MM:SSZ, not '" + std::string(created) + "'");
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(clicks.data(), clicks.data() + clicks.size(), count);
    // from_chars takes no sign; the end check refuses trailing text such as 12x, and counts above
    // INT64_MAX are refused.
    if (clicks.empty() || error != std::errc() || end != clicks.data() + clicks.size() ||
        count > static_cast<std::uint64_t>(INT64_MAX)) {
        throw fault("clicks must be a whole number, not '" + std::string(clicks) + "'");
    }
    const auto linkState = ParseLinkState(state);
    if (!linkState) throw fault("state must be active, disabled or deleted");
    return StoredLink{std::move(code), std::move(longUrl), *time, count, *linkState};
}

std::vector<NumberedLink> ReadJsonLines(std::istream& input) {
    std::vector<NumberedLink> links;
    std::string text;
    // Blank and whitespace-only lines are skipped but still counted, so later errors name the
    // right line.
    for (std::size_t line = 1; std::getline(input, text); ++line) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        const auto fault = [&](const std::string& what) {
            return TransferError("line " + std::to_string(line) + ": " + what);
        };
        // JSON is UTF-8; bytes of another encoding belong in "url_bytes".
        if (!IsUtf8(text)) throw fault("not UTF-8 (a URL of other bytes goes in \"url_bytes\")");
        // Parsing without exceptions yields a discarded value on bad JSON, which is reported as a
        // TransferError below.
        const Json record = Json::parse(text, nullptr, false);
        if (record.is_discarded() || !record.is_object()) throw fault("not a JSON object");
        const auto textField = [&](const char* name) -> std::string {
            const auto found = record.find(name);
            if (found == record.end() || !found->is_string()) {
                throw fault(std::string("\"") + name + "\" must be a string");
            }
            return found->get<std::string>();
        };
        std::string longUrl;
        // When both are present, "url_bytes" wins over "url".
        if (record.contains("url_bytes")) {
            const auto bytes = Latin1AsBytes(textField("url_bytes"));
            if (!bytes) throw fault("\"url_bytes\" holds a character above U+00FF");
            longUrl = *bytes;
        } else {
            longUrl = textField("url");
        }
        const auto clicks = record.find("clicks");
        // Negative and fractional numbers are refused here; the count is then turned back into
        // text so that CheckedLink applies the same bounds as for CSV.
        if (clicks == record.end() || !clicks->is_number_unsigned()) {
            throw fault("\"clicks\" must be a whole number");
        }
        // A record without "state" is read as active.
        const std::string state = record.contains("state") ? textField("state") : "active";
        links.push_back(
            {line, CheckedLink(line, textField("code"), std::move(longUrl), textField("created"),
                               std::to_string(clicks->get<std::uint64_t>()), state)});
    }
    return links;
}

std::vector<NumberedLink> ReadCsv(std::istream& input) {
    std::size_t line = 0;
    const auto header = NextCsvRecord(input, line);
    // Empty input gives no links and needs no header.
    if (!header) return {};
    std::string joined;
    for (const std::string& name : *header) joined += (joined.empty() ? "" : ",") + name;
    if (joined != kCsvHeader) {
        throw TransferError("line 1: the header must be " + std::string(kCsvHeader));
    }
    std::vector<NumberedLink> links;
    for (;;) {
        // The record's first line, kept because NextCsvRecord moves line past every line the
        // record spans.
        const std::size_t start = line + 1;
        auto record = NextCsvRecord(input, line);
        if (!record) return links;
        if (record->size() == 1 && record->front().empty()) continue;  // a blank line
        // A record must have as many fields as the header, five, before the fields are indexed.
        if (record->size() != header->size()) {
            throw TransferError("line " + std::to_string(start) + ": " +
                                std::to_string(record->size()) + " fields instead of " +
                                std::to_string(header->size()));
        }
        auto& fields = *record;
        // Only code and URL are moved; the other three fields are read as views while record still
        // holds them.
        links.push_back({start, CheckedLink(start, std::move(fields[0]), std::move(fields[1]),
                                            fields[2], fields[3], fields[4])});
    }
}

}  // namespace

std::optional<TransferFormat> ParseTransferFormat(std::string_view name) {
    if (name == "jsonl") return TransferFormat::JsonLines;
    if (name == "csv") return TransferFormat::Csv;
    return std::nullopt;
}

std::string TransferHeader(TransferFormat format) {
    // JSON lines need no header.
    return format == TransferFormat::Csv ? std::string(kCsvHeader) + "\r\n" : std::string();
}

std::string FormatLink(TransferFormat format, const StoredLink& link) {
    if (format == TransferFormat::Csv) {
        // CSV keeps the URL's bytes as they are, quoting only where CsvField must.
        return CsvField(link.code) + "," + CsvField(link.longUrl) + "," +
               UtcTimestamp(link.created) + "," + std::to_string(link.clicks) + "," +
               LinkStateName(link.state) + "\r\n";
    }
    Json record;
    record["code"] = link.code;
    if (IsUtf8(link.longUrl)) {
        record["url"] = link.longUrl;
    } else {
        record["url_bytes"] = BytesAsLatin1(link.longUrl);
    }
    record["created"] = UtcTimestamp(link.created);
    record["clicks"] = link.clicks;
    record["state"] = LinkStateName(link.state);
    return record.dump(-1, ' ', true) + "\n";
}

std::vector<NumberedLink> ReadNumberedLinks(TransferFormat format, std::istream& input) {
    return format == TransferFormat::Csv ? ReadCsv(input) : ReadJsonLines(input);
}

// The same links as ReadNumberedLinks gives, with their line numbers dropped.
std::vector<StoredLink> ReadLinks(TransferFormat format, std::istream& input) {
    std::vector<StoredLink> links;
    for (NumberedLink& read : ReadNumberedLinks(format, input)) {
        links.push_back(std::move(read.link));
    }
    return links;
}

const char* LinkStateName(LinkState state) {
    switch (state) {
        case LinkState::Active:
            return "active";
        case LinkState::Disabled:
            return "disabled";
        case LinkState::Deleted:
            // Deleted leaves the switch and reaches the return below, so any value that is not
            // Active or Disabled is named deleted.
            break;
    }
    return "deleted";
}

std::optional<LinkState> ParseLinkState(std::string_view name) {
    // Names are matched exactly against LinkStateName, so case counts.
    for (const LinkState state : {LinkState::Active, LinkState::Disabled, LinkState::Deleted}) {
        if (name == LinkStateName(state)) return state;
    }
    return std::nullopt;
}

}  // namespace vemo
