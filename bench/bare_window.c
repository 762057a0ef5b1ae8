// The yardsticks of bench/first_paint.sh: the plainest WebKitGTK window that
// shows a built front end, and the same window showing an empty page (the
// least any page costs: the toolkit's own floor). It serves the files of a
// dist folder from disk on the same scheme and origin the application uses
// (tarnwick://localhost), with the same history-mode fallback to the entry
// page, in a window of the same size, with the web process in its bubblewrap
// sandbox and with the application's rule for compositing (on the GPU where
// there is a render node, else painted on the CPU and handed to the window
// without WebKit's DMA-BUF renderer). There is no bridge: the
// page runs without a back end. With DIST "-" every address is answered with
// a page of one line of text, no script and no style sheet.
// BARE_SANDBOX=0 runs the web process outside the sandbox (to measure what
// the sandbox costs); BARE_COMPOSITING=1 or 0 overrides the compositing rule.
//
//   bare_window DIST|- [WIDTH HEIGHT]
//
// Build: cc -O2 bare_window.c $(pkg-config --cflags --libs webkit2gtk-4.1)
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* dist_dir;
static const char kEmptyPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>empty</title></head>"
    "<body><p>Empty page</p></body></html>";

static const char* content_type(const char* path) {
  static const char* const types[][2] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
  };
  size_t n = strlen(path);
  for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
    size_t e = strlen(types[i][0]);
    if (n >= e && strcmp(path + n - e, types[i][0]) == 0) return types[i][1];
  }
  return "application/octet-stream";
}

static void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* served);

static void on_scheme(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  if (strcmp(dist_dir, "-") == 0) {
    finish(request, g_bytes_new_static(kEmptyPage, sizeof kEmptyPage - 1), "/index.html");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || strcmp(path, "/") == 0 || strstr(path, "..")) path = "/index.html";
  gchar* file = g_build_filename(dist_dir, path, NULL);
  gchar* data = NULL;
  gsize len = 0;
  const char* served = path;
  if (!g_file_get_contents(file, &data, &len, NULL)) {
    g_free(file);
    file = g_build_filename(dist_dir, "index.html", NULL);
    served = "/index.html";
    if (!g_file_get_contents(file, &data, &len, NULL)) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no entry page");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      g_free(file);
      return;
    }
  }
  g_free(file);
  finish(request, g_bytes_new_take(data, len), served);
}

static void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* served) {
  gsize len = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)len);
  const char* type = content_type(served);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A GPU this process may render on: a DRM render node it can open.
static int has_render_node(void) {
  GDir* dir = g_dir_open("/dev/dri", 0, NULL);
  if (!dir) return 0;
  int found = 0;
  const char* name;
  while (!found && (name = g_dir_read_name(dir))) {
    if (strncmp(name, "renderD", 7) != 0) continue;
    gchar* path = g_build_filename("/dev/dri", name, NULL);
    found = g_access(path, R_OK | W_OK) == 0;
    g_free(path);
  }
  g_dir_close(dir);
  return found;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DIST [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  dist_dir = argv[1];
  int width = argc > 3 ? atoi(argv[2]) : 1200;
  int height = argc > 3 ? atoi(argv[3]) : 900;
  // The application's rule for a window painted on the CPU: no DMA-BUF
  // renderer (src/shell/gtk_shell.cpp, run()).
  const char* gl = getenv("BARE_COMPOSITING");
  const int on_cpu = gl ? strcmp(gl, "0") == 0 : !has_render_node();
  if (on_cpu) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);

  gchar* data_dir = g_build_filename(g_get_user_data_dir(), "bare-window", NULL);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), "bare-window", NULL);
  WebKitWebsiteDataManager* mgr =
      webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, NULL);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);
  const char* sandbox = getenv("BARE_SANDBOX");
  webkit_web_context_set_sandbox_enabled(ctx, !sandbox || strcmp(sandbox, "0") != 0);
  webkit_web_context_register_uri_scheme(ctx, "tarnwick", on_scheme, NULL, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitSettings* settings = webkit_settings_new();
  if (on_cpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, NULL));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(view, "tarnwick://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  g_free(data_dir);
  g_free(cache_dir);
  return 0;
}
