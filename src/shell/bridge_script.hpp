#pragma once
// The script the shell puts into the page before the page's own scripts: the
// global `window.shell` interface and the drag regions.

#include <string>
#include <string_view>

namespace corvane {

// The script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "corvane";
// The page-side function the shell calls to deliver an event.
inline constexpr std::string_view kEventReceiver = "__corvaneEvent";

// secret: the per-run token every bridge message must carry; file_token: the
// per-run token that the local-file URLs of fileUrl carry.
std::string bridge_script(std::string_view secret, std::string_view file_token);

}  // namespace corvane
