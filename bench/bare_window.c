/* The floor of the window benches: a GTK window with one web view, a page served from memory by a
 * custom scheme, and a script message handler that answers. Prints "first page message" on stderr
 * when the page's first message arrives, as the program does in automation builds with
 * ZENTORIA_AUTOMATION_MARK set. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* Measures how soon a bare WebKit page can talk to its host program. Activation registers the
   scheme and the message handler, then creates the view and loads the page; the scheme callback
   serves that page from this static text, and its script posts one message on load. The handler
   marks the first message on stderr and replies, which settles the script's promise and changes
   the paragraph to "ready". */
static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title>"
    "<style>html,body{margin:0;height:100%;background:#0b0d12;color:#e8e8ea;font:14px sans-serif}</style></head>"
    "<body><p id=\"t\">bare</p><script>"
    "window.webkit.messageHandlers.bare.postMessage('hello').then(function (a) {"
    "document.getElementById('t').textContent = a; });"
    "</script></body></html>";

static void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  /* The stream reads straight from kPage, with no copy and no free function, which works because
     the array is static and outlives every request. */
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, (gssize)strlen(kPage), NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(kPage), "text/html");
  g_object_unref(stream);
}

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  (void)manager;
  (void)data;
  /* Static, so a reload or a second message is still answered but prints no second mark. */
  static gboolean marked = FALSE;
  if (!marked) {
    marked = TRUE;
    fputs("first page message\n", stderr);
    fflush(stderr);
  }
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "ready");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  /* TRUE tells WebKit that the reply is taken care of here. */
  return TRUE;
}

static void on_activate(GtkApplication* app, gpointer data) {
  (void)data;
  WebKitWebContext* context = webkit_web_context_get_default();
  /* Scheme and handler must both be in place before the load below, since the page comes through
     one and posts to the other as soon as its script runs. */
  webkit_web_context_register_uri_scheme(context, "bare", on_scheme, NULL, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", NULL);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), NULL);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  /* The view holds its own reference by now; the default context is borrowed and so is not
     released. */
  g_object_unref(content);
  /* The same colour as the page's #0b0d12 (0x0b = 11, 0x0d = 13, 0x12 = 18), so the view does not
     change colour when the page is painted. */
  GdkRGBA bg = {11 / 255.0, 13 / 255.0, 18 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 780);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
}

int main(int argc, char** argv) {
  /* As the program does. */
  if (!getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  /* Non-unique, so each run activates in its own process instead of handing over to an instance
     already running. */
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
