#pragma once
// The world map: the embed probe, the map window and the window's navigation rule.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell_api.hpp"
#include "site/request.hpp"

namespace corvane {

inline constexpr std::string_view kMapWindowLabel = "site-map";
inline constexpr std::string_view kMapWindowTitle = "Corvane: карта";
inline constexpr std::string_view kBadMapAddressText = "Неверный адрес карты";
inline constexpr std::string_view kMapLoadFailedHeading = "Не удалось открыть карту";

// True when a "frame-ancestors" directive of the policy names one of origins
// exactly.
bool csp_allows_origins(std::string_view policy, const std::vector<std::string_view>& origins);

// The value of the first header of that name (case-insensitive), else "".
std::string first_header(const HttpResponse& response, std::string_view name);

// The probe address when the site lets the launcher frame its map, nothing when
// it does not; the failure text when the request failed.
std::expected<std::optional<std::string>, std::string> probe_map_embed(
    const SiteConfig& site);

enum class NavigationVerdict { allow, open_outside, stop };

// What the map window does with a navigation to address: stay on the site (https
// on its host, any port) and inner documents, hand web addresses to the browser,
// stop everything else.
NavigationVerdict navigation_guard(std::string_view address, std::string_view site_host);

// Hides the site's own frame around the map and paints the launcher's ground;
// selectors: one CSS selector list.
std::string map_style_script(std::string_view selectors);

// The map window for the site; nothing when its address does not parse.
// open_outside runs for web addresses the player chose to leave by.
std::optional<SecondWindow> map_window(const SiteConfig& site, std::string_view selectors,
                                       std::function<void(const std::string&)> open_outside);

}  // namespace corvane
