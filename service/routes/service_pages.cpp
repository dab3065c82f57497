/*
 * Builds each of the service's three HTML pages as one string: PageHead's shared head and inline
 * style, then the page's own German body, then kPageEnd. Outside text is escaped with HtmlEscape
 * before it is joined in, and text that may be Windows-1252 bytes is first turned into UTF-8 so it
 * matches the declared charset.
 */
#include "service/routes/service_pages.h"

#include "service/links/url_text.h"
#include "service/links/utc_time.h"

namespace vemo {

namespace {

// The title is joined in unescaped, so it must already be valid HTML text; every caller here
// passes a fixed literal.
std::string PageHead(std::string_view title) {
    return "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
           std::string(title) +
           "</title>\n<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;"
           "padding:0 1em}input[type=url]{width:100%;box-sizing:border-box}"
           "th{text-align:left;padding-right:1em}td{word-break:break-all}</style>\n"
           "</head>\n<body>\n";
}

constexpr char kPageEnd[] = "</body>\n</html>\n";

// The date as German readers write it; the zone named, as the page is read anywhere.
constexpr std::string_view kPageTime = "%d.%m.%Y %H:%M:%S UTC";

}  // namespace

std::string LandingPage(std::string_view message, std::string_view shortLink) {
    std::string page = PageHead("Kurzlinks");
    page +=
        "<h1>Kurzlinks</h1>\n<p>Aus einer langen Adresse wird ein kurzer Link, der zu ihr "
        "weiterleitet.</p>\n";
    // An empty message or short link means none was given, and its paragraph is left out.
    if (!message.empty()) {
        page += "<p><strong>" + HtmlEscape(Windows1252ToUtf8(message)) + "</strong></p>\n";
    }
    if (!shortLink.empty()) {
        const std::string link = HtmlEscape(shortLink);
        // The same escaped link with '+' appended is the address of its statistics page.
        page += "<p>Ihr Kurzlink: <a href=\"" + link + "\">" + link + "</a> (<a href=\"" + link +
                "+\">Statistik</a>)</p>\n";
    }
    page +=
        "<form action=\"/\" method=\"get\">\n<p><label for=\"longurl\">Lange URL</label><br>\n"
        "<input type=\"url\" id=\"longurl\" name=\"longurl\" required "
        "placeholder=\"https://\"></p>\n<p><button type=\"submit\">Kürzen</button></p>\n"
        "</form>\n";
    return page + kPageEnd;
}

std::string TakenDownPage() {
    std::string page = PageHead("Link gesperrt");
    page +=
        "<h1>Link gesperrt</h1>\n<p>Dieser Kurzlink wurde vom Betreiber gesperrt und leitet "
        "nicht mehr weiter.</p>\n<p><a href=\"/\">Neuen Kurzlink erstellen</a></p>\n";
    return page + kPageEnd;
}

std::string StatsPage(const LinkFigures& figures) {
    const std::string link = HtmlEscape(figures.shortLink);
    // The stored URL may be Windows-1252 bytes, so LongUrlAsUtf8 turns it into UTF-8 before
    // escaping.
    const std::string target = HtmlEscape(LongUrlAsUtf8(figures.longUrl));
    std::string page = PageHead("Statistik");
    // The creation time is written in UTC with kPageTime, and clicks as a plain decimal number
    // from std::to_string.
    page += "<h1>Statistik</h1>\n<table>\n<tr><th>Kurzlink</th><td><a href=\"" + link + "\">" +
            link + "</a></td></tr>\n<tr><th>Ziel</th><td>" + target +
            "</td></tr>\n<tr><th>Erstellt</th><td>" + FormatUtc(figures.created, kPageTime) +
            "</td></tr>\n<tr><th>Aufrufe</th><td>" + std::to_string(figures.clicks) +
            "</td></tr>\n</table>\n<p><a href=\"/\">Neuen Kurzlink erstellen</a></p>\n";
    return page + kPageEnd;
}

}  // namespace vemo
