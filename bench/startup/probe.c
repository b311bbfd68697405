/* Bench-only probe, loaded with LD_PRELOAD into the app and into the floor
 * alike, so both are timed by the same means and neither carries code for it.
 *
 * It wraps webkit_web_view_load_uri(): from the first load on it asks the
 * page every few milliseconds whether the awaited elements exist; once they
 * do it waits for the frame that shows them (requestAnimationFrame, then a
 * task after it) and writes "drawn <CLOCK_MONOTONIC microseconds>" to the
 * file descriptor in BENCH_PROBE_FD. Optionally it then runs the body of an
 * async function from the file BENCH_PAGE_SCRIPT in the page and writes
 * "script <JSON result>".
 *
 *   BENCH_PROBE_SELECTOR  CSS selector to count (default "body *")
 *   BENCH_PROBE_COUNT     how many must exist (default 1)
 *   BENCH_PROBE_INTERVAL  poll interval in ms (default 4)
 *   BENCH_TRACE_SCRIPT    a script to add at document start (analysis only)
 *   BENCH_TRACE_SCHEME    set: every custom-scheme request, when the program
 *                         was asked and when it answered, on standard error
 *                         (analysis only)
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

typedef void (*load_uri_fn)(WebKitWebView*, const gchar*);

static WebKitWebView* g_view;
static guint g_timer;
static gboolean g_in_flight;
static int g_fd = -1;

static const char kReadyBody[] =
    "if (document.querySelectorAll(selector).length < count) return false;"
    "await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));"
    "return true;";

static void emit(const char* kind, const char* text) {
  if (g_fd < 0) return;
  GString* line = g_string_new(kind);
  g_string_append_c(line, ' ');
  g_string_append(line, text);
  g_string_append_c(line, '\n');
  ssize_t off = 0;
  while (off < (ssize_t)line->len) {
    ssize_t n = write(g_fd, line->str + off, line->len - off);
    if (n <= 0) break;
    off += n;
  }
  g_string_free(line, TRUE);
}

static void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == NULL) {
    emit("script-error", error ? error->message : "unknown");
    g_clear_error(&error);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  emit("script", json ? json : "null");
  g_free(json);
  g_object_unref(value);
}

static void run_page_script(void) {
  const char* path = getenv("BENCH_PAGE_SCRIPT");
  if (path == NULL || *path == '\0') return;
  char* body = NULL;
  if (!g_file_get_contents(path, &body, NULL, NULL)) {
    emit("script-error", "cannot read BENCH_PAGE_SCRIPT");
    return;
  }
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  const char* params = getenv("BENCH_PAGE_PARAMS");
  g_variant_builder_add(&args, "{sv}", "params", g_variant_new_string(params ? params : "{}"));
  webkit_web_view_call_async_javascript_function(g_view, body, -1, g_variant_builder_end(&args),
                                                 NULL, "bench://page-script", NULL, script_done,
                                                 NULL);
  g_free(body);
}

static void ready_checked(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  g_in_flight = FALSE;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, NULL);
  gboolean ready = value != NULL && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  if (!ready || g_timer == 0) return;
  gint64 now = g_get_monotonic_time();
  g_source_remove(g_timer);
  g_timer = 0;
  char text[32];
  snprintf(text, sizeof text, "%" G_GINT64_FORMAT, now);
  emit("drawn", text);
  run_page_script();
}

static gboolean poll_page(gpointer data) {
  (void)data;
  if (g_in_flight) return G_SOURCE_CONTINUE;
  const char* selector = getenv("BENCH_PROBE_SELECTOR");
  const char* count = getenv("BENCH_PROBE_COUNT");
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "selector",
                        g_variant_new_string(selector && *selector ? selector : "body *"));
  g_variant_builder_add(&args, "{sv}", "count", g_variant_new_int32(count ? atoi(count) : 1));
  g_in_flight = TRUE;
  webkit_web_view_call_async_javascript_function(g_view, kReadyBody, -1,
                                                 g_variant_builder_end(&args), NULL,
                                                 "bench://probe", NULL, ready_checked, NULL);
  return G_SOURCE_CONTINUE;
}

/* Only when looking for where start-up time goes, never while timing: a
 * document-start script from the file BENCH_TRACE_SCRIPT. */
static void add_trace_script(WebKitWebView* view) {
  const char* path = getenv("BENCH_TRACE_SCRIPT");
  char* source = NULL;
  if (g_view != NULL || path == NULL || !g_file_get_contents(path, &source, NULL, NULL)) return;
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                    NULL, NULL);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
  g_free(source);
}

/* Only when looking for where start-up time goes: each custom-scheme request
 * as "scheme-trace <uri> <asked> <answered>", wall-clock microseconds (the
 * clock of the page's performance.timeOrigin), on standard error. The
 * handler is wrapped at registration; the answer is seen at finish. */
typedef void (*register_scheme_fn)(WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback,
                                   gpointer, GDestroyNotify);
typedef void (*finish_response_fn)(WebKitURISchemeRequest*, WebKitURISchemeResponse*);
typedef void (*finish_fn)(WebKitURISchemeRequest*, GInputStream*, gint64, const gchar*);

struct TracedScheme {
  WebKitURISchemeRequestCallback callback;
  gpointer data;
};
static GHashTable* g_asked; /* request -> asked time, main thread only */

static void traced_request(WebKitURISchemeRequest* request, gpointer data) {
  struct TracedScheme* scheme = data;
  if (g_asked == NULL) g_asked = g_hash_table_new(NULL, NULL);
  gint64* at = g_new(gint64, 1);
  *at = g_get_real_time();
  g_hash_table_insert(g_asked, request, at);
  scheme->callback(request, scheme->data);
}

static void trace_answer(WebKitURISchemeRequest* request) {
  gint64* at = g_asked ? g_hash_table_lookup(g_asked, request) : NULL;
  if (at == NULL) return;
  fprintf(stderr, "scheme-trace %s %" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n",
          webkit_uri_scheme_request_get_uri(request), *at, g_get_real_time());
  g_hash_table_remove(g_asked, request);
  g_free(at);
}

void webkit_web_context_register_uri_scheme(WebKitWebContext* context, const gchar* scheme,
                                            WebKitURISchemeRequestCallback callback,
                                            gpointer data, GDestroyNotify destroy) {
  static register_scheme_fn real;
  if (real == NULL) real = (register_scheme_fn)dlsym(RTLD_NEXT, "webkit_web_context_register_uri_scheme");
  if (getenv("BENCH_TRACE_SCHEME") == NULL) {
    real(context, scheme, callback, data, destroy);
    return;
  }
  struct TracedScheme* traced = g_new(struct TracedScheme, 1); /* lives as long as the context */
  traced->callback = callback;
  traced->data = data;
  real(context, scheme, traced_request, traced, NULL);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request,
                                                    WebKitURISchemeResponse* response) {
  static finish_response_fn real;
  if (real == NULL)
    real = (finish_response_fn)dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish_with_response");
  trace_answer(request);
  real(request, response);
}

void webkit_uri_scheme_request_finish(WebKitURISchemeRequest* request, GInputStream* stream,
                                      gint64 length, const gchar* type) {
  static finish_fn real;
  if (real == NULL) real = (finish_fn)dlsym(RTLD_NEXT, "webkit_uri_scheme_request_finish");
  trace_answer(request);
  real(request, stream, length, type);
}

static gint64 g_started; /* wall clock when the program was loaded */

/* The web view's helper processes must start as they always do. */
__attribute__((constructor)) static void keep_children_clean(void) {
  unsetenv("LD_PRELOAD");
  g_started = g_get_real_time();
}

/* With the scheme trace: every stretch of 8 ms or more in which the main
 * loop did not come round, as "busy-trace <from> <to>" (wall clock, µs). */
static gint64 g_last_tick;
static gboolean watch_main_loop(gpointer data) {
  (void)data;
  const gint64 now = g_get_real_time();
  if (g_last_tick != 0 && now - g_last_tick >= 8000)
    fprintf(stderr, "busy-trace %" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n", g_last_tick, now);
  g_last_tick = now;
  return G_SOURCE_CONTINUE;
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static load_uri_fn real;
  if (real == NULL) real = (load_uri_fn)dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
  add_trace_script(view);
  if (g_view == NULL && getenv("BENCH_TRACE_SCHEME") != NULL)
  {
    fprintf(stderr, "start-trace %" G_GINT64_FORMAT " %" G_GINT64_FORMAT "\n", g_started,
            g_get_real_time());
    g_timeout_add_full(G_PRIORITY_HIGH, 1, watch_main_loop, NULL, NULL);
  }
  real(view, uri);
  if (g_view != NULL) return;
  const char* fd = getenv("BENCH_PROBE_FD");
  g_fd = fd ? atoi(fd) : -1;
  g_view = g_object_ref(view);
  const char* interval = getenv("BENCH_PROBE_INTERVAL");
  g_timer = g_timeout_add(interval ? (guint)atoi(interval) : 4, poll_page, NULL);
}
