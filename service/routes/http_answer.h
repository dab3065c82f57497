#pragma once

// What a request answers with: status, body and content type. The service's texts are
// Windows-1252, as the desktop client reads them; its pages are UTF-8.

#include <string>
#include <utility>
#include <vector>

namespace vemo {

inline constexpr char kPlainTextType[] = "text/plain; charset=windows-1252";
// Pages are UTF-8, so that a browser sends a form's text as UTF-8 too rather than as "&#NNNN;"
// for every character Windows-1252 lacks.
inline constexpr char kHtmlType[] = "text/html; charset=utf-8";

struct HttpAnswer {
    int status = 200;
    std::string body;  // Windows-1252 bytes; UTF-8 in a page
    std::string contentType = kPlainTextType;
    std::vector<std::pair<std::string, std::string>> extraHeaders;
};

// A plain-text answer in Windows-1252.
HttpAnswer TextAnswer(int status, std::string body);
// An HTML page in UTF-8.
HttpAnswer HtmlAnswer(int status, std::string body);

}  // namespace vemo
