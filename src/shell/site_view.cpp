/*
 * Lays extra WebKit views over the main window's GtkOverlay and cuts the main view down to a strip
 * while one is shown. create_child_view registers a ChildView in g_children before its widget
 * joins the overlay; from then on the GTK and WebKit callbacks find the entry by pointer, and the
 * public calls find it by label. The handlers stored in that entry decide on navigations, new
 * windows and downloads, and follow-up work is put off through post_later. g_children and g_layout
 * have no lock, so whatever touches them must run on the main thread.
 */
#include "shell/site_view.h"

#include "shell/application.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cassert>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace zentoria::shell {

namespace {

struct ChildView {
  std::string label;
  GtkWidget* widget = nullptr;  // owned by the overlay
  WebKitWebView* view = nullptr;
  ChildRect rect;
  ChildViewHandlers handlers;
};

// Child views live as long as the main window: they are hidden, never closed.
std::vector<std::unique_ptr<ChildView>> g_children;

struct MainLayout {
  GtkWidget* overlay = nullptr;
  GtkWidget* scrolled = nullptr;
  bool shown = false;
  // Height last allocated to the overlay, -1 until known.
  int full_height = -1;
};
MainLayout g_layout;

// The pointer stays good when the vector grows, since each ChildView has its own heap block, but
// not past the destroy signal of the widget.
ChildView* find_child(std::string_view label) {
  for (auto& c : g_children)
    if (c->label == label) return c.get();
  return nullptr;
}

std::unexpected<std::string> gone(std::string_view label) {
  return std::unexpected("vue « " + std::string(label) + " » introuvable");
}

// Answers GtkOverlay's question of where a child goes from the rect stored in its entry. FALSE
// leaves a widget that is not in g_children to the overlay's own placement.
gboolean on_child_position_cb(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer) {
  for (auto& c : g_children) {
    if (c->widget != widget) continue;
    allocation->x = static_cast<int>(std::lround(c->rect.x));
    allocation->y = static_cast<int>(std::lround(c->rect.y));
    // At least one pixel: a height of 0.4 rounds to 0 and is allocated as 1.
    allocation->width = std::max(1, static_cast<int>(std::lround(c->rect.width)));
    allocation->height = std::max(1, static_cast<int>(std::lround(c->rect.height)));
    return TRUE;
  }
  return FALSE;
}

GtkWidget* main_view_widget() { return static_cast<GtkWidget*>(main_native_view()); }

// The page of the main view keeps the window's whole height while only its top shows.
void apply_main_height() {
  GtkWidget* view = main_view_widget();
  if (!view) return;
  // With a child shown over a 900 pixel overlay the request is 900. It is -1, no request at all,
  // when no child is shown or the overlay's height is not known yet.
  int want = g_layout.shown && g_layout.full_height > 0 ? g_layout.full_height : -1;
  int w = 0, h = 0;
  gtk_widget_get_size_request(view, &w, &h);
  if (h != want) gtk_widget_set_size_request(view, -1, want);
}

void on_overlay_allocate_cb(GtkWidget*, GdkRectangle* allocation, gpointer) {
  // A layout pass that leaves the height as it was ends here, so the one caused by
  // apply_main_height does not post another.
  if (allocation->height == g_layout.full_height) return;
  g_layout.full_height = allocation->height;
  // Not inside an allocation: a size request made here would restart it.
  if (g_layout.shown) post_later(apply_main_height);
}

// The main view is never scrolled by the wheel inside its wrapper.
void on_wrapper_scrolled_cb(GtkAdjustment* adjustment, gpointer) {
  // Setting 0 emits value-changed again; the test ends that second round.
  if (gtk_adjustment_get_value(adjustment) != 0) gtk_adjustment_set_value(adjustment, 0);
}

// The overlay owns the widget, so its destruction is what drops the entry. A load posted earlier
// for that label then finds no child and does nothing.
void on_child_destroy_cb(GtkWidget* widget, gpointer) {
  std::erase_if(g_children, [widget](const std::unique_ptr<ChildView>& c) { return c->widget == widget; });
}

// Forgets the cached overlay too, so main_overlay looks it up afresh and connects its signals to
// the new one.
void on_overlay_destroy_cb(GtkWidget*, gpointer) { g_layout = MainLayout{}; }

// Caches the overlay on the first success, which also keeps the signals from being connected
// twice. A missing window, or one whose direct child is not a GtkOverlay, gives null and is not
// cached, so a later call tries again.
GtkWidget* main_overlay() {
  if (g_layout.overlay) return g_layout.overlay;
  auto* window = static_cast<GtkWidget*>(main_native_window());
  if (!window) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (!child || !GTK_IS_OVERLAY(child)) return nullptr;
  g_layout.overlay = child;
  g_signal_connect(child, "get-child-position", G_CALLBACK(on_child_position_cb), nullptr);
  g_signal_connect(child, "size-allocate", G_CALLBACK(on_overlay_allocate_cb), nullptr);
  g_signal_connect(child, "destroy", G_CALLBACK(on_overlay_destroy_cb), nullptr);
  GtkAllocation a;
  gtk_widget_get_allocation(child, &a);
  // An overlay that is already realized may have had its size-allocate before the handler was
  // connected, so its height is read here.
  if (gtk_widget_get_realized(child)) g_layout.full_height = a.height;
  return child;
}

ChildView* child_of(WebKitWebView* view) {
  for (auto& c : g_children)
    if (c->view == view) return c.get();
  return nullptr;
}

// Needs a user gesture, no redirect, and a link or form type. A script that sets the location
// inside a click handler has the gesture but not the type, so it counts as not started by the
// user.
bool user_started(WebKitNavigationAction* action) {
  if (webkit_navigation_action_is_redirect(action) || !webkit_navigation_action_is_user_gesture(action)) return false;
  switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return true;
    default:
      return false;
  }
}

// The text is borrowed from the request, so callers copy it into a std::string at once. A missing
// request or address gives an empty string rather than null.
const char* action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// Only the first ten characters count, in either case: `Attachment; filename=a.pdf` matches and
// `inline` does not.
bool attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!value) return false;
  while (*value == ' ' || *value == '\t') ++value;
  return g_ascii_strncasecmp(value, "attachment", 10) == 0;
}

// TRUE means the decision was settled here by use, ignore or download; FALSE leaves it to WebKit's
// default.
gboolean on_decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer) {
  ChildView* child = child_of(view);
  if (!child) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Copied before the decision is ignored, because the handler runs later, when the action may
    // be gone.
    std::string uri = action_uri(action);
    bool started = user_started(action);
    webkit_policy_decision_ignore(decision);
    if (child->handlers.new_window) {
      std::string label = child->label;
      // The posted function holds its own copy of the handler, so it can still run if the child is
      // removed first.
      auto handler = child->handlers.new_window;
      post_later([handler, uri, started] { handler(uri, started); });
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // With no navigation handler the answer is deny, so a view without rules loads nothing.
    ChildNavigation answer = child->handlers.navigation ? child->handlers.navigation(action_uri(action), user_started(action))
                                                        : ChildNavigation{ChildNavigation::Kind::deny, {}};
    if (answer.kind == ChildNavigation::Kind::allow) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
      // The replacement starts after this callback returns and goes by label, so it is dropped
      // quietly if the view has gone. It comes back here as a navigation of its own: the handler
      // must allow the address it gave, or the two would go round without end.
      if (answer.kind == ChildNavigation::Kind::load) {
        std::string label = child->label;
        post_later([label, url = answer.url] { (void)navigate_child_view(label, url); });
      }
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(r);
    const char* uri = webkit_uri_response_get_uri(response);
    // An attachment is saved whatever its address; otherwise always_download is asked, provided
    // that the response has an address. FALSE below lets WebKit go on with the response as usual.
    bool save = attachment(response) || (uri && child->handlers.always_download && child->handlers.always_download(uri));
    if (!save) return FALSE;
    // Saved, never shown; a frame does not start downloads of its own.
    if (webkit_response_policy_decision_is_main_frame_main_resource(r))
      webkit_policy_decision_download(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A storage download that cannot start (no network, host unknown) fails as a page load: the view
// keeps the page it shows instead of the engine's error page, and the failure is told as a download's.
gboolean on_load_failed_cb(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  ChildView* child = child_of(view);
  // FALSE lets WebKit show its error page, as for an address that always_download does not claim.
  if (!child || !uri || !child->handlers.always_download || !child->handlers.always_download(uri)) return FALSE;
  // Handed over to a download, or left for another page: nothing failed.
  const bool handed_over = g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  // The two excluded errors still return TRUE, so no error page appears, but finished is not told
  // of a failure. No download was started here, hence no path.
  if (!handed_over && !cancelled && child->handlers.finished) child->handlers.finished(false, std::nullopt);
  return TRUE;
}

// Null refuses the window, while the handler still hears of the request once this signal is over.
// Address and gesture are captured by value because the action is not kept.
GtkWidget* on_create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  if (ChildView* child = child_of(view); child && child->handlers.new_window) {
    auto handler = child->handlers.new_window;
    post_later([handler, uri = std::string(action_uri(action)), started = user_started(action)] { handler(uri, started); });
  }
  return nullptr;
}

// The kind of request is not looked at: location, camera and notifications are refused alike,
// without a prompt.
gboolean on_permission_cb(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Carries what one download's signals tell each other. WebKit emits finished after failed as well,
// so only the `failed` flag separates a failure from a success.
struct DownloadState {
  ChildView* child = nullptr;
  bool failed = false;
  bool reported = false;
};

// No destination handler, or one that returns nothing, cancels the download. WebKit then emits
// failed and finished, so the outcome still reaches the finished handler, with false.
gboolean on_decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  std::string url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  std::optional<std::filesystem::path> path;
  if (state->child->handlers.destination) path = state->child->handlers.destination(url, suggested ? suggested : "");
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // WebKit takes the destination as a file URI. The conversion gives null for a relative path,
  // which cancels the download too.
  GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // A download whose target already exists fails instead of replacing it, so the destination
  // handler must pick a free name.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_download_failed_cb(WebKitDownload*, GError*, gpointer data) { static_cast<DownloadState*>(data)->failed = true; }

// Turns the destination URI back into a path for the handler. After a cancel in
// on_decide_destination_cb no destination was set, so the path stays empty.
void on_download_finished_cb(WebKitDownload* download, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  if (state->reported) return;
  state->reported = true;
  std::optional<std::filesystem::path> path;
  if (const char* dest = webkit_download_get_destination(download)) {
    GCharPtr file(g_filename_from_uri(dest, nullptr, nullptr));
    if (file) path = std::filesystem::path(file.get());
  }
  if (state->child->handlers.finished) state->child->handlers.finished(!state->failed, path);
}

void on_download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer) {
  ChildView* child = child_of(webkit_download_get_web_view(download));
  if (!child) {
    // Only the view's own downloads are taken.
    webkit_download_cancel(download);
    return;
  }
  // Attached to the download object, which frees it when it is finalized; the three signal
  // handlers only borrow it.
  auto* state = new DownloadState{child};
  g_object_set_data_full(G_OBJECT(download), "zentoria-download", state,
                         [](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination_cb), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed_cb), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished_cb), state);
}

// Applies to this one context. With no certificate configured, or a file that cannot be read,
// nothing is added and the strict policy stays in force.
void trust_test_certificate(WebKitWebContext* context, const ChildViewConfig& config) {
  if (!config.test_certificate) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(config.test_certificate->c_str(), &error);
  if (!cert) {
    if (error) g_error_free(error);
    return;
  }
  for (const auto& host : config.test_certificate_hosts)
    webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
  g_object_unref(cert);
}

}  // namespace

// A duplicate label or a missing overlay is refused before any WebKit object is made.
std::expected<void, std::string> create_child_view(const ChildViewConfig& config) {
  assert(on_main_thread());
  if (find_child(config.label)) return std::unexpected("la vue « " + config.label + " » existe déjà");
  GtkWidget* overlay = main_overlay();
  if (!overlay) return std::unexpected("fenêtre principale introuvable");

  auto data = adopt(webkit_website_data_manager_new("base-data-directory", config.data_dir.c_str(),
                                                    "base-cache-directory", config.cache_dir.c_str(), nullptr));
  // A certificate error fails the load; trust_test_certificate makes the exceptions for its hosts.
  webkit_website_data_manager_set_tls_errors_policy(data.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  auto context = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  trust_test_certificate(context.get(), config);
  g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started_cb), nullptr);

  // The context can only be given at construction. The view takes a reference of its own, so the
  // local one may go when this function returns.
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr));
  auto child = std::make_unique<ChildView>();
  child->label = config.label;
  child->widget = widget;
  child->view = WEBKIT_WEB_VIEW(widget);
  child->rect = config.rect;
  child->handlers = config.handlers;

  WebKitSettings* settings = webkit_web_view_get_settings(child->view);
  webkit_settings_set_user_agent(settings, config.user_agent.c_str());
  // Scripts may ask for a window only after a user action, and on_create_cb or on_decide_policy_cb
  // then refuses it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Bytes become fractions of one: 255 gives 1.0 and 51 gives 0.2.
  GdkRGBA bg{config.background[0] / 255.0, config.background[1] / 255.0, config.background[2] / 255.0,
             config.background[3] / 255.0};
  webkit_web_view_set_background_color(child->view, &bg);
  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy_cb), nullptr);
  g_signal_connect(widget, "create", G_CALLBACK(on_create_cb), nullptr);
  g_signal_connect(widget, "load-failed", G_CALLBACK(on_load_failed_cb), nullptr);
  g_signal_connect(widget, "permission-request", G_CALLBACK(on_permission_cb), nullptr);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_child_destroy_cb), nullptr);

  // The child must be in g_children before it joins the overlay and starts loading, as
  // on_child_position_cb and on_decide_policy_cb look it up there. `raw` outlives the move, which
  // changes the owner and not the object.
  ChildView* raw = child.get();
  g_children.push_back(std::move(child));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget);
  gtk_widget_show(widget);
  webkit_web_view_load_uri(raw->view, config.url.c_str());
  return {};
}

bool child_view_exists(std::string_view label) { return find_child(label) != nullptr; }

void* child_view_native(std::string_view label) {
  ChildView* c = find_child(label);
  return c ? c->view : nullptr;
}

namespace {

// Gives the public calls one lookup and one error for an unknown label. The reference passed to
// `f` is meant for the length of the call.
template <typename F>
std::expected<void, std::string> with_child(std::string_view label, F&& f) {
  ChildView* c = find_child(label);
  if (!c) return gone(label);
  f(*c);
  return {};
}

}  // namespace

std::expected<void, std::string> set_child_view_bounds(std::string_view label, const ChildRect& rect) {
  return with_child(label, [&](ChildView& c) {
    // Stored before the resize is queued, because the layout pass reads it in
    // on_child_position_cb.
    c.rect = rect;
    gtk_widget_queue_resize(c.widget);
  });
}

std::expected<void, std::string> navigate_child_view(std::string_view label, const std::string& url) {
  return with_child(label, [&](ChildView& c) { webkit_web_view_load_uri(c.view, url.c_str()); });
}

std::expected<void, std::string> show_child_view(std::string_view label) {
  return with_child(label, [](ChildView& c) { gtk_widget_show(c.widget); });
}

std::expected<void, std::string> hide_child_view(std::string_view label) {
  return with_child(label, [](ChildView& c) { gtk_widget_hide(c.widget); });
}

std::expected<void, std::string> focus_child_view(std::string_view label) {
  return with_child(label, [](ChildView& c) { gtk_widget_grab_focus(c.widget); });
}

// The limits are tested before the cast, since converting a double outside the range of int is
// undefined, and NaN would slip past both tests. 2.5 gives 3, -2.5 gives -3 and 1e12 gives
// INT_MAX.
int layout_height(double top) {
  if (std::isnan(top)) return 0;
  double r = std::round(top);
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(r);
}

// Wraps the main view in a scrolled window the first time a child is shown, and afterwards only
// adjusts that wrapper. With `top` at 80 in a 900 pixel overlay the wrapper is 80 high while the
// view inside asks for 900, so the page keeps its height and is merely cut off.
void main_view_layout(bool shown, double top) {
  GtkWidget* view = main_view_widget();
  if (!view) return;
  // Called for its effects: it connects the overlay's signals and may learn full_height, which
  // apply_main_height needs below.
  main_overlay();
  // The nearest box or scrolled window above the view tells the state: a box means not wrapped
  // yet, a scrolled window means already wrapped. Other parents, such as the viewport GTK may put
  // between, are stepped over.
  GtkWidget* holder = gtk_widget_get_parent(view);
  while (holder && !GTK_IS_SCROLLED_WINDOW(holder) && !GTK_IS_BOX(holder)) holder = gtk_widget_get_parent(holder);
  if (!holder) return;
  GtkWidget* scrolled = nullptr;
  if (GTK_IS_BOX(holder)) {
    if (!shown) return;  // never shrunk
    GList* children = gtk_container_get_children(GTK_CONTAINER(holder));
    // Read before the view leaves the box, so the wrapper can take its place among the siblings.
    int index = g_list_index(children, view);
    g_list_free(children);
    if (index < 0) index = 0;
    scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    // EXTERNAL lets the content be taller than the wrapper without a scrollbar; NEVER would make
    // the wrapper as tall as the page.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), FALSE);
    // The box may hold the last reference, and removing the view would then destroy it; this one
    // carries it over to the new parent.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(holder), view);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    g_object_unref(view);
    gtk_box_pack_start(GTK_BOX(holder), scrolled, TRUE, TRUE, 0);
    gtk_box_reorder_child(GTK_BOX(holder), scrolled, index);
    g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)), "value-changed",
                     G_CALLBACK(on_wrapper_scrolled_cb), nullptr);
    gtk_widget_show_all(scrolled);
  } else {
    scrolled = holder;
  }
  g_layout.scrolled = scrolled;
  g_layout.shown = shown;
  GtkWidget* box = gtk_widget_get_parent(scrolled);
  if (!box || !GTK_IS_BOX(box)) return;
  // -1 lifts the height limits when no child is shown. A negative `top` is raised to 0, since -1
  // would be taken for no limit.
  int height = shown ? std::max(0, layout_height(top)) : -1;
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled), height);
  gtk_widget_set_size_request(scrolled, -1, height);
  // Without expansion the wrapper stays at `height` and leaves the rest of the box free; when
  // nothing is shown it expands to fill the box again.
  gtk_box_set_child_packing(GTK_BOX(box), scrolled, !shown, TRUE, 0, GTK_PACK_START);
  // Reads g_layout.shown, so it must come after the assignment above.
  apply_main_height();
  gtk_widget_queue_resize(box);
}

}  // namespace zentoria::shell
