#include "client/actions/create_short_link.h"

#include <optional>
#include <utility>

#include "client/actions/create_short_link_internal.h"
#include "client/actions/entry_actions.h"
#include "client/history/entry_rows.h"
#include "client/history/store_file.h"
#include "client/net/http_fetch.h"
#include "client/window_ops/window_ops.h"
#include "common/percent_escape.h"

#ifndef VEMO_SERVICE_HOST
#error "VEMO_SERVICE_HOST must name the short-link service's host"
#endif

namespace vemo {

const char* const ServiceHost = VEMO_SERVICE_HOST;

namespace {

constexpr int kNarrowUrlFieldWidth = 480;
constexpr char kLinkScheme[] = "http://";

constexpr ColourValue kNoUrlColour = MakeColourValue(255, 122, 22);
constexpr ColourValue kFailureColour = MakeColourValue(255, 22, 22);
constexpr ColourValue kSuccessColour = MakeColourValue(107, 210, 103);
constexpr char kNoUrlText[] = "Keine URL Eingegeben";
constexpr char kSuccessText[] = "Erfolgreich eingetragen";
constexpr char kUrlTooLongText[] = "URL zu lang";
// The service made the link, but it is not in the store: not shown as a success.
constexpr char kNotStoredText[] = "Nicht gespeichert";

bool NeedsEscape(unsigned char byte) { return byte == '&' || byte < 0x20 || byte == 0x7F; }

void ShowOutcome(WindowOps& window, ColourValue colour, const std::string& text) {
    window.SetColour(WidgetNumber::MessageLabel, ColourAttribute::TextColour, colour);
    window.SetText(WidgetNumber::MessageLabel, text);
}

}  // namespace

std::string BuildRequestUrl(const std::string& longUrl) {
    std::string url = std::string("http://") + ServiceHost + "/index.php?longurl=";
    url.reserve(url.size() + longUrl.size());
    for (const char byte : longUrl) {
        const auto value = static_cast<unsigned char>(byte);
        if (NeedsEscape(value)) {
            AppendPercentEscape(url, value);
        } else {
            url += byte;
        }
    }
    return url;
}

void CreateShortLinkWith(const std::string& longUrl, WindowOps& window,
                         const FetchFunction& fetch) {
    window.SetGeometry(WidgetNumber::UrlField, kKeep, kKeep, kNarrowUrlFieldWidth, kKeep);
    if (longUrl.empty()) {
        ShowOutcome(window, kNoUrlColour, kNoUrlText);
        window.SetImage(WidgetNumber::ResultIcon, ImageNumber::ImageWarning);
        return;
    }

    const std::string requestUrl = BuildRequestUrl(longUrl);
    // Sending only a part would have the service shorten another URL.
    if (requestUrl.size() > kMaxRequestUrlBytes) {
        ShowOutcome(window, kFailureColour, kUrlTooLongText);
        window.SetImage(WidgetNumber::ResultIcon, ImageNumber::ImageError);
        return;
    }
    const std::string answer = fetch(requestUrl, kFetchTimeoutMs);
    if (answer.find(kLinkScheme) == std::string::npos) {
        ShowOutcome(window, kFailureColour, answer);
        window.SetImage(WidgetNumber::ResultIcon, ImageNumber::ImageError);
        return;
    }

    // The link as the store keeps and lists it: a line break at its end would otherwise make
    // the duplicate test miss it and hide every later entry. The field shows that same form, so
    // "Erstellen" again, a copy and a later click on the entry all give the same text.
    const std::string shortLink = StoreSafeText(answer);
    const std::string record = StoreRecord(shortLink, window.ReadText(WidgetNumber::NoteEditor));
    // The duplicate test and the append are one locked step, so two copies creating the same
    // link at once store it once.
    bool present = false;
    EntryRows rows;
    const StoreWrite written = AppendUnlessPresent(shortLink, record, present, &rows);
    if (written == StoreWrite::Failed) {
        // The service holds the link all the same: the field shows it, so it can still be copied.
        window.SetText(WidgetNumber::UrlField, shortLink);
        ShowOutcome(window, kFailureColour, kNotStoredText);
        window.SetImage(WidgetNumber::ResultIcon, ImageNumber::ImageError);
        return;
    }

    window.SetImage(WidgetNumber::ResultIcon, ImageNumber::ImageSuccess);
    window.SetText(WidgetNumber::UrlField, shortLink);
    if (!present) window.SetText(WidgetNumber::NoteEditor, std::string());
    ShowOutcome(window, kSuccessColour, kSuccessText);
    // The rows read in the locked step, with the record added: the store as it is now.
    ShowEntryRows(window, std::move(rows));
}

void CreateShortLink(const std::string& longUrl, WindowOps& window) {
    CreateShortLinkWith(longUrl, window, FetchHttp);
}

}  // namespace vemo
