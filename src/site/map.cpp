/*
 * Decides whether the site lets the launcher frame its map, and builds the separate map window for
 * when it does not. probe_map_embed fetches only the head of the embed address and reads its
 * Content-Security-Policy through first_header and csp_allows_origins. map_window fills a
 * SecondWindow with a style script from map_style_script. Its navigation callback sorts each
 * address with navigation_guard, so the window stays on the site and sends web links to the
 * browser.
 */
#include "site/map.hpp"

#include <algorithm>

#include "core/build_config.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "site/url.hpp"

namespace corvane {

bool csp_allows_origins(std::string_view policy, const std::vector<std::string_view>& origins) {
  std::size_t start = 0;
  // Using <= rather than < lets the last piece be read even when the policy ends without ';'. An
  // empty policy is a single empty piece and gives false.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto words = split_unicode_space(policy.substr(start, end - start));
    if (!words.empty() && words.front() == "frame-ancestors")
      for (std::size_t i = 1; i < words.size(); ++i)
        if (std::ranges::find(origins, words[i]) != origins.end()) return true;
    start = end + 1;
  }
  return false;
}

std::string first_header(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers)
    if (ascii_iequals(key, name)) return value;
  // A missing header gives "", which csp_allows_origins reads as no permission.
  return {};
}

std::expected<std::optional<std::string>, std::string> probe_map_embed(
    const SiteConfig& site) {
  const std::string address = site.origin + "/map?embed=launcher";
  auto head = CORVANE_TRY(site_get_head(site, address));
  // The web view checks frame ancestors against the page's real origin: a policy
  // naming only the http form would leave the frame blank, so it counts as a
  // refusal and the map opens in its own window.
  const std::vector<std::string_view> origins{build::kPageOrigin};
  // Only build::kPageOrigin is accepted; a header that is missing or that names other origins
  // gives an empty optional.
  if (csp_allows_origins(first_header(head, "Content-Security-Policy"), origins))
    return std::optional<std::string>(address);
  return std::optional<std::string>();
}

NavigationVerdict navigation_guard(std::string_view address, std::string_view site_host) {
  auto url = parse_url(address);
  if (url && (url->scheme == "blob" || url->scheme == "data" || url->scheme == "about"))
    return NavigationVerdict::allow;
  // An empty site_host, which comes from an origin that does not parse, never matches, so no site
  // page stays in the window.
  if (url && url->scheme == "https" && !site_host.empty() && url->host == site_host)
    return NavigationVerdict::allow;
  if (is_http_url(address)) return NavigationVerdict::open_outside;
  return NavigationVerdict::stop;
}

std::string map_style_script(std::string_view selectors) {
  const std::string css = std::string(selectors) +
                          " { display: none !important; }\n"
                          "html, body { background: #140b0d !important; }\n"
                          "body { margin-top: 0 !important; padding-top: 16px !important; }\n";
  // A JSON string is a valid script string literal; "</" is split so the text
  // can never close a script element.
  std::string literal = dump_json(nlohmann::json(css));
  // Each "</" becomes "<\/", which a JSON string reads as "</" again. Adding 3 moves past the
  // replaced text, so "</style>" is changed once, into "<\/style>".
  for (std::size_t at = 0; (at = literal.find("</", at)) != std::string::npos; at += 3)
    literal.replace(at, 2, "<\\/");
  return "(function () {\n"
         "  var style = document.createElement('style');\n"
         "  style.textContent = " + literal + ";\n"
         "  (document.head || document.documentElement).appendChild(style);\n"
         "})();\n";
}

std::optional<SecondWindow> map_window(const SiteConfig& site, std::string_view selectors,
                                       std::function<void(const std::string&)> open_outside) {
  SecondWindow window;
  window.url = site.origin + "/map";
  // The window is refused before anything else is filled in when origin plus "/map" does not
  // parse.
  auto parsed = parse_url(window.url);
  if (!parsed) return std::nullopt;
  window.label = std::string(kMapWindowLabel);
  window.title = std::string(kMapWindowTitle);
  window.width = 1240;
  window.height = 820;
  window.min_width = 800;
  window.min_height = 600;
  window.init_script = map_style_script(selectors);
  window.load_failed_heading = std::string(kMapLoadFailedHeading);
  // The host is taken from the origin, not from the window address, so navigation_guard compares
  // against the site's own host.
  auto site_host = parse_url(site.origin).value_or(UrlParts{}).host;
  window.on_navigation = [site_host, open = std::move(open_outside)](const Navigation& nav) {
    switch (navigation_guard(nav.url, site_host)) {
      case NavigationVerdict::allow:
        return true;
      case NavigationVerdict::open_outside:
        // Only what the player chose: the map page's own scripts and frames
        // cannot open browser tabs.
        if (nav.user_gesture && open) open(nav.url);
        return false;
      case NavigationVerdict::stop:
        return false;
    }
    // Reached only for a value outside the three verdicts; that navigation is refused.
    return false;
  };
  return window;
}

}  // namespace corvane
