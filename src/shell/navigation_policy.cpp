// Where the views may go: "main" keeps to the page and the site's map frame;
// a second window asks its own navigation rule.

#include "shell/gtk_shell_impl.hpp"

#include "shell/page_policy.hpp"

namespace corvane {

gboolean GtkShell::Impl::on_main_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    // The page itself, blank frames, and the site's map page in its frame.
    bool allowed = is_page_uri(target) || target == "about:blank" || target == "about:srcdoc" ||
                   is_below_origin(target, self->context->site_origin);
    if (allowed)
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded from the page.
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkShell::Impl::on_second_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  View* view = self->find_view(web_view);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  Navigation navigation{target, new_window,
                        webkit_navigation_action_is_user_gesture(action) != FALSE};
  bool allowed = view != nullptr && view->on_navigation ? view->on_navigation(navigation)
                                                        : !new_window;
  if (allowed && !new_window) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (allowed) webkit_web_view_load_uri(web_view, target.c_str());  // one window: open it here
  else if (view != nullptr && !new_window && webkit_navigation_action_is_redirect(action))
    view->refused_redirect = target;  // the load fails next; see on_second_load_failed
  return TRUE;
}

}  // namespace corvane
