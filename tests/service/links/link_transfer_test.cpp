#include "service/links/link_transfer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/named_case.h"

namespace vemo {

namespace {

using namespace std::string_literals;

StoredLink Link(std::string longUrl, LinkState state = LinkState::Active) {
    return StoredLink{"AbCd12", std::move(longUrl),
                      std::chrono::sys_seconds(std::chrono::seconds(1767225600)), 42, state};
}

struct UrlCase : NamedCase {
    std::string longUrl;
};

// URLs that break a careless writer: separators of both formats, quotes, line ends, bytes that
// are not UTF-8, a NUL, and JSON's own escapes.
const UrlCase kHostileUrls[] = {
    {{"Plain"}, "http://a.de/x"},
    {{"CommasAndQuotes"}, "http://a.de/?q=\"a,b\",'c'"},
    {{"LineEnds"}, "http://a.de/\r\n\n\r,\"\r\n"},
    {{"Windows1252Bytes"}, "http://a.de/\xE4\xF6\xFC\x80\x9F"},
    {{"BrokenUtf8"}, "http://a.de/\xC3(\xE2\x82\xFF\xFE"},
    {{"Utf8"}, "http://例え.jp/日本語?ä=€"},
    {{"NulAndControls"}, "http://a.de/\0\x01\x1F\x7F"s},
    {{"BackslashesAndEscapes"}, "http://a.de/\\u00e4\\\"\\n%00%ZZ"},
    {{"QuoteAtStartAndEnd"}, "\"http://a.de/\""},
};

class TransferRoundTripTest : public testing::TestWithParam<UrlCase> {};

TEST_P(TransferRoundTripTest, EveryFormatGivesBackTheSameBytes) {
    for (const TransferFormat format : {TransferFormat::JsonLines, TransferFormat::Csv}) {
        SCOPED_TRACE(format == TransferFormat::Csv ? "csv" : "jsonl");
        const StoredLink link = Link(GetParam().longUrl, LinkState::Disabled);
        const std::string line = FormatLink(format, link);
        if (format == TransferFormat::JsonLines) {
            // One line of ASCII, whatever the URL holds.
            EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
            for (const char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << line;
        }
        std::istringstream input(TransferHeader(format) + line + line);
        const std::vector<StoredLink> read = ReadLinks(format, input);
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[0], link);
        EXPECT_EQ(read[1], link);
    }
}

INSTANTIATE_TEST_SUITE_P(HostileUrls, TransferRoundTripTest, testing::ValuesIn(kHostileUrls),
                         CaseName());

TEST(FormatLink, WritesTheDocumentedFields) {
    EXPECT_EQ(FormatLink(TransferFormat::JsonLines, Link("http://a.de/ä")),
              "{\"code\":\"AbCd12\",\"url\":\"http://a.de/\\u00e4\",\"created\":"
              "\"2026-01-01T00:00:00Z\",\"clicks\":42,\"state\":\"active\"}\n");
    // Not UTF-8: each byte as the character of its number.
    EXPECT_EQ(FormatLink(TransferFormat::JsonLines, Link("http://a.de/\xE4", LinkState::Deleted)),
              "{\"code\":\"AbCd12\",\"url_bytes\":\"http://a.de/\\u00e4\",\"created\":"
              "\"2026-01-01T00:00:00Z\",\"clicks\":42,\"state\":\"deleted\"}\n");
    EXPECT_EQ(TransferHeader(TransferFormat::Csv), "code,url,created,clicks,state\r\n");
    EXPECT_EQ(FormatLink(TransferFormat::Csv, Link("http://a.de/?a=\"1\",2")),
              "AbCd12,\"http://a.de/?a=\"\"1\"\",2\",2026-01-01T00:00:00Z,42,active\r\n");
}

struct BadInputCase : NamedCase {
    TransferFormat format;
    std::string input;
    const char* message;  // what the error says, line number included
};

constexpr char kCsvHeader[] = "code,url,created,clicks,state\r\n";
constexpr char kGoodJson[] =
    R"({"code":"AbCd12","url":"http://a.de/","created":"2026-01-01T00:00:00Z","clicks":1})";

class BadTransferInputTest : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadTransferInputTest, IsRefusedNamingTheLine) {
    std::istringstream input(GetParam().input);
    try {
        ReadLinks(GetParam().format, input);
        ADD_FAILURE() << "read without complaint";
    } catch (const TransferError& error) {
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadTransferInputTest,
    testing::Values(
        BadInputCase{{"JsonNotAnObject"},
                     TransferFormat::JsonLines,
                     std::string(kGoodJson) + "\n[1,2]\n",
                     "line 2: not a JSON object"},
        BadInputCase{{"JsonCutShort"},
                     TransferFormat::JsonLines,
                     R"({"code":"AbCd12","url)",
                     "line 1: not a JSON object"},
        BadInputCase{{"JsonUrlMissing"},
                     TransferFormat::JsonLines,
                     R"({"code":"AbCd12","created":"2026-01-01T00:00:00Z","clicks":1})",
                     "line 1: \"url\" must be a string"},
        BadInputCase{
            {"JsonNegativeClicks"},
            TransferFormat::JsonLines,
            R"({"code":"AbCd12","url":"http://a.de/","created":"2026-01-01T00:00:00Z","clicks":-1})",
            "line 1: \"clicks\" must be a whole number"},
        BadInputCase{
            {"JsonUrlBytesAboveFF"},
            TransferFormat::JsonLines,
            R"({"code":"AbCd12","url_bytes":"http://\u0100","created":"2026-01-01T00:00:00Z","clicks":1})",
            "line 1: \"url_bytes\" holds a character above U+00FF"},
        BadInputCase{
            {"JsonUnknownState"},
            TransferFormat::JsonLines,
            R"({"code":"AbCd12","url":"http://a.de/","created":"2026-01-01T00:00:00Z","clicks":1,"state":"gone"})",
            "line 1: state must be active, disabled or deleted"},
        BadInputCase{
            {"JsonCodeWithSlash"},
            TransferFormat::JsonLines,
            R"({"code":"../etc","url":"http://a.de/","created":"2026-01-01T00:00:00Z","clicks":1})",
            "line 1: '../etc' is not a code the service follows"},
        BadInputCase{
            {"JsonThirtyFirstOfApril"},
            TransferFormat::JsonLines,
            R"({"code":"AbCd12","url":"http://a.de/","created":"2026-04-31T00:00:00Z","clicks":1})",
            "line 1: created must be YYYY-MM-DDTHH:MM:SSZ, not '2026-04-31T00:00:00Z'"},
        BadInputCase{{"CsvWrongHeader"},
                     TransferFormat::Csv,
                     "code,url\r\n",
                     "line 1: the header must be code,url,created,clicks,state"},
        BadInputCase{{"CsvFieldMissing"},
                     TransferFormat::Csv,
                     std::string(kCsvHeader) + "AbCd12,http://a.de/,2026-01-01T00:00:00Z,1\r\n",
                     "line 2: 4 fields instead of 5"},
        BadInputCase{{"CsvQuoteNeverEnds"},
                     TransferFormat::Csv,
                     std::string(kCsvHeader) + "AbCd12,\"http://a.de/\r\n,x\r\n",
                     "line 2: a quoted field never ends"},
        BadInputCase{
            {"CsvStrayQuote"},
            TransferFormat::Csv,
            std::string(kCsvHeader) + "AbCd12,http://a\"b,2026-01-01T00:00:00Z,1,active\r\n",
            "line 2: a quote inside an unquoted field or after a quoted one"},
        // The line of a record after one with a quoted line end.
        BadInputCase{{"CsvLineCountedPastQuotedLineEnds"},
                     TransferFormat::Csv,
                     std::string(kCsvHeader) +
                         "AbCd12,\"http://a.de/\r\n\r\n\",2026-01-01T00:00:00Z,1,active\r\n"
                         "XyZ789,http://b.de/,2026-01-01T00:00:00Z,many,active\r\n",
                     "line 5: clicks must be a whole number, not 'many'"},
        BadInputCase{{"CsvEmptyUrl"},
                     TransferFormat::Csv,
                     std::string(kCsvHeader) + "AbCd12,,2026-01-01T00:00:00Z,1,active\r\n",
                     "line 2: the URL must hold 1 to 8192 bytes"}),
    CaseName());

}  // namespace

}  // namespace vemo
