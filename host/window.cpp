/*
 * Builds the editor's main window around a WebKit view and limits what the page in it may do.
 * create() assembles the engine context, settings, view and GTK window in that order, then hooks
 * up the guards and the drop layer before showing anything; navigate() and run() follow. Secondary
 * windows opened by the page pass through the same guardView(), so both kinds obey one URL prefix.
 * GTK may destroy a window at any moment, so "destroy" handlers keep window_, view_ and secondary_
 * in step with the widgets still alive.
 */
#include "host/window.h"

#include <cstring>

namespace sorvinta::host {

namespace {

// The icon from its PNG bytes; none when they do not decode (the window then has no icon).
GRef<GdkPixbuf> iconFrom(std::span<const unsigned char> png) {
  if (png.empty()) return {};
  auto loader = GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return {};
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  // Closing marks the end of the data, so a truncated PNG may fail only here; both results must be
  // true.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return {};
  // The loader owns the pixbuf it hands out, so a reference is taken before the loader goes at
  // return.
  return GRef<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// Every permission the page could ask for is refused: it needs none.
gboolean denyPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

}  // namespace

void enableSharedMemory() { g_setenv("JSC_useSharedArrayBuffer", "1", FALSE); }

std::unique_ptr<Window> Window::create(const ViewOptions& options, const std::string& pinnedPrefix) {
  // Without a display no widget can be made, so this must come before any GTK call below.
  if (!gdk_display_get_default()) return nullptr;
  std::unique_ptr<Window> w(new Window);
  w->prefix_ = pinnedPrefix;
  w->english_ = options.english;
  w->loop_.reset(g_main_loop_new(nullptr, FALSE));

  const std::string cache = options.dataPath + "/cache";
  auto data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", options.dataPath.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  if (!data) return nullptr;
  w->context_ = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  w->content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  if (!w->context_ || !w->content_) return nullptr;

  if (!options.bridgeScript.empty()) {
    WebKitUserScript* script =
        webkit_user_script_new(options.bridgeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    // The manager keeps its own reference, so ours is dropped right after.
    webkit_user_content_manager_add_script(w->content_.get(), script);
    webkit_user_script_unref(script);
  }

  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  // The context and content manager can be set only at construction, hence g_object_new instead of
  // setters afterwards.
  auto* view = static_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", w->context_.get(), "user-content-manager",
                   w->content_.get(), "settings", settings.get(), nullptr));
  if (!view) return nullptr;
  w->view_ = view;

  w->window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window_, options.title.c_str());
  gtk_window_set_default_size(w->window_, options.width, options.height);
  GdkGeometry least{};
  least.min_width = options.minWidth;
  least.min_height = options.minHeight;
  gtk_window_set_geometry_hints(w->window_, nullptr, &least, GDK_HINT_MIN_SIZE);
  if (options.centre) gtk_window_set_position(w->window_, GTK_WIN_POS_CENTER);
  if (auto icon = iconFrom(options.icon)) {
    gtk_window_set_icon(w->window_, icon.get());
    gtk_window_set_default_icon(icon.get());  // the notices windows carry it too
  }
  gtk_container_add(GTK_CONTAINER(w->window_), GTK_WIDGET(view));  // the window owns the view
  // Closing the window ends run() and clears both pointers, so navigate() does nothing afterwards
  // and ~Window does not destroy the window twice. The raw pointer stays valid when the unique_ptr
  // is moved, as the object itself keeps its address.
  g_signal_connect_swapped(w->window_, "destroy", G_CALLBACK(+[](Window* self) {
                             self->window_ = nullptr;
                             self->view_ = nullptr;
                             g_main_loop_quit(self->loop_.get());
                           }),
                           w.get());
  w->guardView(view);
  w->drop_ = std::make_unique<DropLayer>(view, w->content_.get(), options.tonvaleDropSource,
                                         options.tonvaleDroppedFiles, options.startFiles);

  gtk_widget_show_all(GTK_WIDGET(w->window_));
  gtk_window_present(w->window_);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return w;
}

Window::~Window() {
  // The drop layer was built on the view, so it goes before the window takes the view down.
  drop_.reset();
  // Iterates over a copy: each destroy runs the handler from onCreate, which removes that window
  // from secondary_ and would invalidate the loop's iterator.
  for (GtkWidget* s : std::list<GtkWidget*>(secondary_)) gtk_widget_destroy(s);
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

// The handlers receive `this`, so the Window must outlive the views it guards; ~Window destroys
// the remaining windows while its members still exist.
void Window::guardView(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(denyPermission), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Window::onDecidePolicy), this);
  g_signal_connect(view, "create", G_CALLBACK(&Window::onCreate), this);
  answerScriptDialogs(view, english_);
}

bool Window::pinned(const char* uri) const {
  return uri && !prefix_.empty() && std::strncmp(uri, prefix_.c_str(), prefix_.size()) == 0;
}

gboolean Window::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: the engine's own handling
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window shows the page and its own documents only; anything else is refused, never opened.
  if (static_cast<Window*>(self)->pinned(uri))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  // TRUE tells the engine the decision is already made, whether used or ignored.
  return TRUE;
}

GtkWidget* Window::onCreate(WebKitWebView* related, WebKitNavigationAction* action, gpointer selfp) {
  auto* self = static_cast<Window*>(selfp);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Null means no window is opened for the request.
  if (!self->pinned(uri)) return nullptr;
  // The notices link: a second window of the editor, under the same rules as the first.
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
  self->guardView(view);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "Tonvale Sorvinta");
  gtk_window_set_default_size(GTK_WINDOW(win), 800, 600);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  // Listed so that ~Window can close it; the handler below takes it out again when the user closes
  // it first.
  self->secondary_.push_back(win);
  g_signal_connect(
      win, "destroy",
      G_CALLBACK(+[](GtkWidget* w, gpointer s) { static_cast<Window*>(s)->secondary_.remove(w); }), self);
  // The window stays hidden until the engine reports the view ready.
  g_signal_connect_swapped(view, "ready-to-show", G_CALLBACK(gtk_widget_show_all), win);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), win);
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                     const char* t = webkit_web_view_get_title(v);
                     // An empty title is skipped, so the caption set above stays until the
                     // document has one.
                     if (t && *t) gtk_window_set_title(GTK_WINDOW(w), t);
                   }),
                   win);
  // The engine loads the requested address into the returned view itself, so nothing is loaded
  // here.
  return GTK_WIDGET(view);
}

void Window::navigate(const std::string& url) {
  if (view_) webkit_web_view_load_uri(view_, url.c_str());
}

void Window::run() {
  // A quit sent before the loop runs is not remembered, so if the window is already gone, entering
  // the loop would block with nothing left to end it.
  if (window_) g_main_loop_run(loop_.get());
}

void Window::terminate() { g_main_loop_quit(loop_.get()); }

}  // namespace sorvinta::host
