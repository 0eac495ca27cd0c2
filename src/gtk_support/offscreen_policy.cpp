/*
 * Implements the decide-policy rule for program-only views. New-window requests are always
 * ignored, and navigations follow the owner's rule. Responses are ignored only when WebKit would
 * save them as a download; all other responses are left to WebKit.
 */
#include "gtk_support/offscreen_policy.hpp"

namespace gtk_support {
namespace {

bool allowed_navigation(WebKitNavigationPolicyDecision* decision, NavigationRule may_navigate) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // A decision with no action, request or URI is refused, whatever the rule would say.
    return uri && may_navigate(uri);
}

// WebKit saves an attachment, and may save a type it cannot show, as a
// download into the user's folders; these views must not leave files there.
bool would_download(WebKitResponsePolicyDecision* decision) {
    // An unsupported MIME type counts as a download even without a Content-Disposition header.
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return true;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    // Compares the first 10 characters case-insensitively, so "attachment" and "Attachment;
    // filename=a.pdf" match, while "inline" does not.
    return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

}  // namespace

gboolean decide_offscreen_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 NavigationRule may_navigate) noexcept {
    // TRUE means the decision was made here; FALSE lets WebKit apply its own default.
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        if (allowed_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision), may_navigate)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!would_download(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;  // WebKit decides
        webkit_policy_decision_ignore(decision);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace gtk_support
