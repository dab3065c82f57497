// The service's reading of long URLs against node's URL parser, an implementation of the same
// URL standard that browsers follow: every URL the service takes must name, for node too, the
// host the service saw, and no URL that node reads as the service itself may be taken.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/links/browser_url.h"
#include "service/links/link_location.h"
#include "service/links/long_url.h"
#include "service/links/target_key.h"
#include "service/links/url_text.h"
#include "tests/service/links/node_oracle.h"

namespace vemo {

namespace {

constexpr std::size_t kMaxDnsLabelBytes = 63;
constexpr std::size_t kMaxDnsNameBytes = 253;

IpAddress Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

const IpAddress kServiceIpv6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
const ServiceIdentity kService{"short.example:8080", {Ipv4(192, 0, 2, 7), kServiceIpv6}};

// How node read one URL.
struct NodeReading {
    bool valid = false;
    std::string protocol;  // "http:"
    std::string hostname;  // as node writes it back
};

// node's reading of each URL, in order; nullopt (with a test failure) when node does not answer
// for every URL.
std::optional<std::vector<NodeReading>> ReadWithNode(const std::string& node,
                                                     const std::vector<std::string>& urls) {
    const auto answers = test_support::RunNodeScript(node, BROWSER_URL_HOST_SCRIPT, urls);
    if (!answers) return std::nullopt;
    std::vector<NodeReading> readings;
    for (const std::string& line : *answers) {
        NodeReading reading;
        const std::size_t blank = line.find(' ');
        if (line != "invalid" && blank != std::string::npos) {
            reading = {true, line.substr(0, blank), line.substr(blank + 1)};
        }
        readings.push_back(reading);
    }
    return readings;
}

std::string WithoutRootDot(std::string name) {
    if (name.ends_with('.')) name.pop_back();
    return name;
}

// Whether node's host reaches the service: its name, a loopback name or address (with the
// "this host" addresses 0/8 and ::), or one of its addresses.
bool ReachesService(const std::string& hostname) {
    const std::string name = WithoutRootDot(hostname);
    if (name == "localhost" || name.ends_with(".localhost") || name == "ip6-localhost" ||
        name == "ip6-loopback" || name == "short.example") {
        return true;
    }
    IpAddress address{};
    std::uint8_t ipv4[4];
    if (inet_pton(AF_INET, name.c_str(), ipv4) == 1) {
        address = Ipv4(ipv4[0], ipv4[1], ipv4[2], ipv4[3]);
    } else if (!(name.starts_with('[') && name.ends_with(']') &&
                 inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), address.data()) ==
                     1)) {
        return false;
    }
    for (const auto& own : kService.addresses) {
        if (address == own) return true;
    }
    const IpAddress any{};
    IpAddress ipv6Loopback{};
    ipv6Loopback[15] = 1;
    IpAddress mappedPrefix = Ipv4(0, 0, 0, 0);
    IpAddress compatiblePrefix{};
    const bool mapped = std::equal(address.begin(), address.begin() + 12, mappedPrefix.begin());
    const bool compatible =
        std::equal(address.begin(), address.begin() + 12, compatiblePrefix.begin());
    return address == any || address == ipv6Loopback ||
           (mapped && (address[12] == 127 || address[12] == 0)) ||
           (compatible && address[12] == 127);
}

// Names that browsers accept but that no DNS name looks like: a character besides a-z 0-9
// "-" "_" ".", an empty label, a label over 63 bytes or a name over 253.
bool IsNoDnsName(const std::string& hostname) {
    if (hostname.starts_with('[')) return false;
    const std::string name = WithoutRootDot(hostname);
    if (name.empty() || name.size() > kMaxDnsNameBytes) return true;
    std::size_t label = 0;
    for (const char c : name + ".") {
        if (c == '.') {
            if (label == 0 || label > kMaxDnsLabelBytes) return true;
            label = 0;
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
            return true;
        } else {
            ++label;
        }
    }
    return false;
}

// "http:a", "http:///a" or "http:\\\\a" rather than "http://a", as the URL was given.
bool HasOddSlashes(std::string_view location) {
    const std::size_t colon = location.find(':');
    std::size_t slashes = 0;
    while (colon + 1 + slashes < location.size() &&
           (location[colon + 1 + slashes] == '/' || location[colon + 1 + slashes] == '\\')) {
        ++slashes;
    }
    return slashes != 2 || location.substr(colon + 1, 2) != "//";
}

// A host that went through UTS #46 with Unicode in it, where libidn2 applies the stricter rules
// of registered names (IDNA2008: no symbols such as U+2603, no hyphen at a label's ends, the
// right-to-left rules) that browsers leave out.
bool IsInternationalized(std::string_view location) {
    std::string lower(location);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("xn--") != std::string::npos) return true;
    if (std::any_of(lower.begin(), lower.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return true;
    }
    // An escaped byte from 0x80 up.
    for (std::size_t at = lower.find('%'); at != std::string::npos; at = lower.find('%', at + 1)) {
        if (at + 1 < lower.size() &&
            std::string_view("89abcdef").find(lower[at + 1]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

const char* VerdictName(LongUrlVerdict verdict) {
    switch (verdict) {
        case LongUrlVerdict::Valid:
            return "Valid";
        case LongUrlVerdict::Empty:
            return "Empty";
        case LongUrlVerdict::TooLong:
            return "TooLong";
        case LongUrlVerdict::Malformed:
            return "Malformed";
        case LongUrlVerdict::NotHttp:
            return "NotHttp";
        case LongUrlVerdict::PointsAtService:
            return "PointsAtService";
    }
    return "?";
}

// --- The URLs: hosts in many spellings, each in several URL forms. ---

// Spellings a browser reads as the IPv4 address a.b.c.d, and near misses it refuses.
std::vector<std::string> Ipv4Spellings(std::uint32_t address) {
    const auto byte = [address](int i) { return (address >> (24 - 8 * i)) & 0xFF; };
    const auto hex = [](std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", value);
        return std::string(text);
    };
    const auto octal = [](std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "0%o", value);
        return std::string(text);
    };
    const std::string a = std::to_string(byte(0)), b = std::to_string(byte(1)),
                      c = std::to_string(byte(2)), d = std::to_string(byte(3));
    const std::string dotted = a + "." + b + "." + c + "." + d;
    return {
        dotted,
        dotted + ".",
        a + "." + b + "." + std::to_string((byte(2) << 8) | byte(3)),
        a + "." + std::to_string(address & 0xFFFFFF),
        std::to_string(address),
        hex(address),
        "0X" + hex(address).substr(2),
        octal(address),
        hex(byte(0)) + "." + hex(byte(1)) + "." + hex(byte(2)) + "." + hex(byte(3)),
        octal(byte(0)) + "." + octal(byte(1)) + "." + octal(byte(2)) + "." + octal(byte(3)),
        "0000" + octal(byte(0)) + "." + b + "." + c + "." + d,
        "0x0000" + hex(byte(0)).substr(2) + "." + b + "." + c + "." + d,
        "%3" + a.substr(0, 1) + a.substr(1) + "." + b + "." + c + "." + d,
        a + "." + b + "." + c + "." + std::to_string(byte(3) + 256),
        dotted + ".1",
        dotted + "..",
        a + "." + b + "." + c + ".0" + d + "9",
        a + "\xE3\x80\x82" + b + "\xE3\x80\x82" + c + "\xE3\x80\x82" + d,  // U+3002
        a + "\xEF\xBC\x8E" + b + "\xEF\xBC\x8E" + c + "\xEF\xBC\x8E" + d,  // U+FF0E
        a + "." + b + "." + c + ".\xEF\xBC\x91",                           // fullwidth 1
        a + "." + b + "." + c + "." + d + "\xC2\xAD",                      // soft hyphen
        a + "." + b + "." + c + "." + d + "%00",
    };
}

std::vector<std::string> Hosts() {
    std::vector<std::string> hosts = {
        // Loopback and the service by name, however written.
        "localhost",
        "LOCALHOST",
        "localhost.",
        "a.localhost",
        "x.y.LocalHost.",
        "l%6Fcalhost",
        "%6C%6F%63%61%6C%68%6F%73%74",
        "ip6-localhost",
        "short.example",
        "SHORT.Example.",
        "short.ex%61mple",
        // Windows-1252 bytes (the service's own encoding) that browsers fold into ASCII.
        "l\xBA"
        "calhost",
        "loc\xAAlhost",
        "local\xADhost",
        "127.0.0.\xB9",
        "sh\xBArt.example",
        // The same as UTF-8, and other characters UTS #46 maps or ignores.
        "l\xC2\xBA"
        "calhost",
        "local\xC2\xADhost",
        "loc\xE2\x80\x8B"
        "alhost",                 // U+200B zero width space
        "local\xCD\x8Fhost",      // U+034F combining grapheme joiner
        "local\xEF\xB8\x8Fhost",  // U+FE0F variation selector
        "local\xE1\xA0\x8Bhost",  // U+180B Mongolian variation selector
        "local\xE2\x81\xA0host",  // U+2060 word joiner
        "\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C"
        "\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94",  // fullwidth letters
        "localhost\xE3\x80\x82",
        "a\xEF\xBC\x8Elocalhost",
        "LOCAL%C3%9Fhost",    // sharp s, kept as it is
        "%E2%84%AAocalhost",  // Kelvin sign, read as "k"
        "xn--localhost-5q1c",
        "xn--lcalhost-9sa",
        // IPv6.
        "[::1]",
        "[0:0:0:0:0:0:0:1]",
        "[::ffff:127.0.0.1]",
        "[::ffff:7f00:1]",
        "[::127.0.0.1]",
        "[::]",
        "[::ffff:0.0.0.0]",
        "[::ffff:192.0.2.7]",
        "[2001:db8::7]",
        "[2001:DB8:0:0:0:0:0:7]",
        "[::2]",
        "[1:2:3:4:5:6:7:8]",
        "[1::2:0:0:3]",
        "[1:0:0:2::]",
        "[::1%25lo]",
        "[::1",
        "[::1]x",
        "[%3A%3A1]",
        "[::ffff:127.0.0.01]",
        "[1:2:3:4:5:6:7::8]",
        "[1:2:3:4:5:6:1.2.3.4]",
        "[::1.2.3]",
        "[12345::]",
        // Other hosts, some valid, some that browsers refuse.
        "example.com",
        "Example.COM.",
        "localhost.example",
        "127.0.0.1.example",
        "a-.com",
        "-a.com",
        "a_b.com",
        "ab--c.com",
        "\xE4\xBE\x8B\xE3\x81\x88.jp",
        "xn--r8jz45g.jp",
        "XN--R8JZ45G.jp",
        "m\xFCller.de",
        "M%C3%BCller.de",
        "\xC3\x9F.de",
        "xn--zca.de",
        "\xE2\x98\x83.net",
        "xn--n3h.net",
        "xn--a.com",
        "xn--.com",
        "xn--abc-.com",
        "xn--1ug",
        "a\xE2\x80\x8C"
        "b.com",
        "a.org&format=json",
        "a..b",
        "a%2Fb",
        "a%FFb",
        "a%25b",
        "%",
        "a%20b",
        "a*b.com",
        "a!b.com",
        "a~b.com",
        std::string(70, 'a') + ".com",
        "\xD9\xA1\xD9\xA2.com",
        "%EF%BC%8E",
        "a%EF%BC%8Fb",
        "0x",
        "a.0x",
        "09",
        "1.2.3.4.5",
    };
    for (const std::uint32_t address :
         {0x7F000001u, 0xC0000207u, 0x00000000u, 0x7FFFFFFEu, 0x0A000001u}) {
        const auto spellings = Ipv4Spellings(address);
        hosts.insert(hosts.end(), spellings.begin(), spellings.end());
    }
    return hosts;
}

// The forms each host is written in: the plain one and the ways user info, backslashes, ports
// and odd slashes can move where a host seems to be.
std::vector<std::string> Urls() {
    const char* const forms[] = {
        "http://{}/",
        "https://{}:8080/abc+",
        "HTTP://user:pw@{}/x",
        "http://evil.example@{}/",
        "http://{}\\@evil.example/",
        "http://evil.example\\@{}:8080/",
        "http://evil.example/@{}/",
        "http://{}:65536/",
        "http://{}:80x/",
        "http://{}:/",
        "http://{}?x#y",
        "http:{}/",
        "http:///{}/",
        "http:\\\\{}/",
        " http://{}/",
    };
    std::vector<std::string> urls;
    for (const std::string& host : Hosts()) {
        for (const std::string_view form : forms) {
            const std::size_t hole = form.find("{}");
            urls.push_back(std::string(form.substr(0, hole)) + host +
                           std::string(form.substr(hole + 2)));
        }
    }
    // The query parameter a client forgot to escape, read as part of the host.
    urls.push_back("https://a.org&format=json");
    return urls;
}

TEST(BrowserHostOracle, ServiceTakesOnlyWhatNodeReadsAsTheSameOtherHost) {
    const std::string node = test_support::NodeExecutable();
    if (node.empty()) {
        ASSERT_FALSE(test_support::OnCi()) << "node is not installed";
        GTEST_SKIP() << "node is not installed; the URL oracle cannot run";
    }
    // Read as the browser reads the redirect, whose Location is the URL's href: node reads the
    // URL's UTF-8 form itself (the href oracle below shows that it reads the href the same).
    const std::vector<std::string> urls = Urls();
    std::vector<std::string> locations;
    for (const auto& url : urls) locations.push_back(LongUrlAsUtf8(url));
    const auto readings = ReadWithNode(node, locations);
    ASSERT_TRUE(readings.has_value());

    std::vector<std::string> noDnsName, oddSlashes, internationalized;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const NodeReading& reading = (*readings)[i];
        const std::string& location = locations[i];
        const LongUrlVerdict verdict = CheckLongUrl(urls[i], kService);
        const auto host = BrowserHost(location);
        const std::string row = test_support::Printable(urls[i]) + " as " + location + ": node " +
                                (reading.valid ? reading.hostname : "refuses") + ", service " +
                                host.value_or("refuses") + ", " + VerdictName(verdict);
        if (!reading.valid) {
            EXPECT_NE(verdict, LongUrlVerdict::Valid) << row;
            EXPECT_FALSE(host.has_value()) << row;
            continue;
        }
        ASSERT_TRUE(reading.protocol == "http:" || reading.protocol == "https:") << row;
        const bool reachesService = ReachesService(reading.hostname);
        if (reachesService) {
            EXPECT_TRUE(verdict == LongUrlVerdict::PointsAtService ||
                        verdict == LongUrlVerdict::Malformed)
                << row;
        } else {
            EXPECT_NE(verdict, LongUrlVerdict::PointsAtService) << row;
        }
        if (host != reading.hostname) {
            // libidn2 may only be stricter than a browser, never read another host.
            EXPECT_TRUE(!host && IsInternationalized(location)) << row;
            EXPECT_NE(verdict, LongUrlVerdict::Valid) << row;
            internationalized.push_back(location + " -> " + reading.hostname);
            continue;
        }
        if (verdict == LongUrlVerdict::Valid) ++taken;
        if (verdict != LongUrlVerdict::Malformed || reachesService) continue;
        if (HasOddSlashes(urls[i])) {
            oddSlashes.push_back(location + " -> " + reading.hostname);
        } else if (IsNoDnsName(reading.hostname)) {
            noDnsName.push_back(location + " -> " + reading.hostname);
        } else {
            ADD_FAILURE() << "refused without a reason: " << row;
        }
    }
    // The service stays useful: a fair share of the URLs is taken.
    EXPECT_GT(taken, urls.size() / 10);

    const auto show = [](const char* what, const std::vector<std::string>& rows) {
        std::cout << rows.size() << " URLs " << what << ":\n";
        for (const auto& row : rows) std::cout << "  " << row << "\n";
    };
    std::cout << urls.size() << " URLs, " << taken << " taken\n";
    show("node reads but the service refuses as no DNS name", noDnsName);
    show("node reads but the service refuses for not starting with \"scheme://\"", oddSlashes);
    show("node reads but libidn2 refuses by the rules of registered IDNs", internationalized);
    RecordProperty("NoDnsName", static_cast<int>(noDnsName.size()));
    RecordProperty("OddSlashes", static_cast<int>(oddSlashes.size()));
    RecordProperty("Internationalized", static_cast<int>(internationalized.size()));
}

// The same URLs written back whole: where node reads a URL, the service's href and comparison
// form are node's, byte for byte; where node refuses one, so does the service. libidn2 may only
// refuse more hosts, never write another.
TEST(BrowserHostOracle, HrefOfEveryUrlIsNodes) {
    const std::string node = test_support::NodeExecutable();
    if (node.empty()) {
        ASSERT_FALSE(test_support::OnCi()) << "node is not installed";
        GTEST_SKIP() << "node is not installed; the URL oracle cannot run";
    }
    std::vector<std::string> texts;
    for (const std::string& url : Urls()) texts.push_back(LongUrlAsUtf8(url));
    const auto answers = test_support::RunNodeScript(node, BROWSER_URL_HREF_SCRIPT, texts);
    ASSERT_TRUE(answers.has_value());
    std::size_t written = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& answer = (*answers)[i];
        const auto href = BrowserHref(texts[i]);
        const std::string row = test_support::Printable(texts[i]) + ": node " + answer +
                                ", service " + href.value_or("refuses");
        if (answer == "invalid") {
            EXPECT_FALSE(href.has_value()) << row;
            continue;
        }
        const std::size_t blank = answer.find(' ');
        ASSERT_NE(blank, std::string::npos) << row;
        if (!href) {
            EXPECT_TRUE(IsInternationalized(answer)) << row;
            continue;
        }
        ++written;
        EXPECT_EQ(*href, answer.substr(0, blank)) << row;
        EXPECT_EQ(TargetComparisonForm(texts[i]), answer.substr(blank + 1)) << row;
    }
    EXPECT_GT(written, texts.size() / 10);
}

}  // namespace

}  // namespace vemo
