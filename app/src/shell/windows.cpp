// Web-view windows by label: their navigation decisions, load failures and lifetime.
#include "shell/runtime.h"

namespace shell::detail {
namespace {

bool is_new_window_click(WebKitNavigationAction* action, bool target_blank) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      !webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_mouse_button(action) != 1)
    return false;
  guint mods = webkit_navigation_action_get_modifiers(action);
  if (mods & (GDK_MOD1_MASK | GDK_META_MASK)) return false;
  return target_blank || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Links meant for another window go to the default browser when it may open them; pages
  // never open windows. A modified click on any other link is an ordinary navigation.
  bool taken = rt().opener && openable(url) && is_new_window_click(action, new_window);
  if (taken) (void)open_url(url);
  if (new_window || taken) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!w->on_navigation || w->on_navigation(url))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// WebKit's own error page puts the failure's message into the page as markup, and a message
// may hold text of the address; this one shows it as text.
gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* failing_uri,
                        GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
    return FALSE;  // nothing to show
  g_autofree char* text = g_markup_escape_text(error->message, -1);
  std::string html = std::string("<html><body>") + text + "</body></html>";
  webkit_web_view_load_alternate_html(view, html.c_str(), failing_uri, nullptr);
  return TRUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  Runtime& r = rt();
  auto it = r.windows.find(w->label);
  if (it != r.windows.end() && it->second == w) r.windows.erase(it);
  // The view may outlive its window for a moment; nothing may reach `w` after this.
  g_signal_handlers_disconnect_by_data(w->view, w);
  delete w;
  if (r.windows.empty() && r.running) gtk_main_quit();
}

void on_view_close(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(static_cast<Window*>(data)->window);
}

}  // namespace

Result<void> build_window(WindowSpec spec) {
  Runtime& r = rt();
  if (r.windows.count(spec.label)) return fail("a window labelled " + spec.label + " exists already");
  g_autoptr(WebKitUserContentManager) scripts = webkit_user_content_manager_new();
  for (const std::string& source : spec.init_scripts) {
    g_autoptr(WebKitUserScript) s = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, s);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", r.web,
                                            "user-content-manager", scripts, nullptr));

  auto* w = new Window{spec.label, gtk_window_new(GTK_WINDOW_TOPLEVEL), view,
                       std::move(spec.on_navigation)};
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_role(win, spec.label.c_str());  // WM_WINDOW_ROLE names the window's label
  gtk_window_set_default_size(win, spec.width, spec.height);
  if (spec.min_size) gtk_widget_set_size_request(GTK_WIDGET(view), spec.min_size->first, spec.min_size->second);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_page_message), w);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  if (!r.context.extra_roots_pem.empty()) trust_extra_roots(view);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroyed), w);
  r.windows[w->label] = w;

  webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show_all(w->window);
  gtk_window_present(win);
  return {};
}

}  // namespace shell::detail
