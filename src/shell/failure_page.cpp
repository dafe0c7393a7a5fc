/*
 * Builds the HTML text of the shell's failure page. A fixed head sets a content-security policy
 * that allows only inline styles, then the escaped heading serves as both title and h1, and the
 * escaped failure text fills one paragraph. Both texts go through escape_html, so markup
 * characters in them show as plain text.
 */
#include "shell/failure_page.hpp"

#include "core/utf8.hpp"

namespace corvane {

namespace {

// Works on the characters of lossy_utf8(text) and replaces the five HTML-special ones. For
// example, a<b & "c" becomes a&lt;b &amp; &quot;c&quot;, and every other character is copied
// unchanged.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : lossy_utf8(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The page's night ground, bone text and dust for the secondary line; the
// page's faces when the system has them.
constexpr std::string_view kHead =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
    "<meta name=\"color-scheme\" content=\"dark\"><style>"
    "html,body{margin:0;background:#140b0d;color:#ece2d6;"
    "font:16px/1.5 'Alegreya Sans','Segoe UI',sans-serif}"
    "main{position:fixed;inset:0;overflow:auto;box-sizing:border-box;display:flex;"
    "flex-direction:column;justify-content:center;align-items:center;padding:40px;text-align:center}"
    "h1{margin:0 0 12px;font:700 32px/1.2 'Cormorant Garamond',Georgia,serif;color:#ece2d6}"
    "p{margin:0;max-width:40em;color:#a9978f;overflow-wrap:anywhere}"
    "</style><title>";

}  // namespace

std::string load_failure_page(std::string_view heading, std::string_view failure) {
  // The heading is escaped once and used twice. kHead stops inside an open title element, so this
  // text goes in first.
  std::string title = escape_html(heading);
  return std::string(kHead) + title + "</title></head><body><main><h1>" + title +
         "</h1><p>" + escape_html(failure) + "</p></main></body></html>";
}

}  // namespace corvane
