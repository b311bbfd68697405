// The window side of the GTK/WebKitGTK backend (platform/window.h): the
// instance claim, the window and its web view, the ordered main-loop queue.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <memory>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/capture.h"
#include "app/instance.h"
#include "app/paths.h"
#include "app/zoom.h"
#include "commands/host_commands.h"
#include "platform/window.h"
#include "shell/helper_guard.h"
#include "shell/internal.h"
#include "shell/xdg.h"

namespace falavia::shell {

using platform::Claim;
using platform::Options;

namespace {

// --- ordered main-loop queue ---------------------------------------------
struct MainQueue {
  std::mutex lock;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static auto* queue = new MainQueue;  // outlives every thread that posts
  return *queue;
}

gboolean drain_main_queue(gpointer) {
  MainQueue& q = main_queue();
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard guard(q.lock);
      if (q.tasks.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
  }
}

// --- the window ------------------------------------------------------------
struct Shell {
  const app::AppDescription* description;
  Options options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  Bridge* bridge = nullptr;
  std::vector<gint64> page_reloads{};  // when the page was reloaded after its process ended
};

Shell* g_shell = nullptr;  // the one window of the process, main thread only
// The application this process claimed for its data folder; main thread only.
GtkApplication* g_application = nullptr;

// The window class and the application id match the desktop entry's name, so
// desktops group the window with its launcher.
bool init_gtk() {
  g_set_prgname(app::kIdentifier);
  gdk_set_program_class(app::kIdentifier);
  return gtk_init_check(nullptr, nullptr);
}

// A later start of the app (on the session bus) asks for the window.
void on_activate(GApplication*, gpointer) {
  if (g_shell != nullptr && g_shell->window != nullptr) gtk_window_present(GTK_WINDOW(g_shell->window));
}

// The view shows the app's own pages, in its top-level frame only: the page
// uses no frames, and a frame's document (a srcdoc one, or a page of the
// app's origin) could reach the page's bridge through `parent`. A frame's
// document that is fetched shows itself at its response, one written into
// the frame (about:srcdoc, about:blank) at its navigation; both are refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto* shell = static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    if (webkit_response_policy_decision_is_main_frame_main_resource(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view u = uri != nullptr ? uri : "";
  if (is_app_uri(*shell->description, u))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Every request for a permission is answered here, at once: the page's own
// microphone capture is allowed (the learner pressed record; the engine
// asks only then), everything else denied. A view driven by automation is
// not asked: the engine answers its requests itself.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto* shell = static_cast<Shell*>(data);
  bool allow = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    const app::CaptureRequest asked{
        .audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE,
        .video = webkit_user_media_permission_is_for_video_device(media) != FALSE,
        .display = webkit_user_media_permission_is_for_display_device(media) != FALSE,
        .from_app_page = uri != nullptr && is_app_uri(*shell->description, uri),
    };
    allow = app::may_capture(asked);
  }
  if (allow) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) bridge_page_changed(shell->bridge);
}

// The page process can end under the app (a fault in the engine, the
// system's memory pressure): a view left on its last frame is a frozen
// window. Everything learned is on disk already, so the page is loaded
// afresh where it was, marked so that it tells the learner. A page that
// keeps dying is not reloaded more than a few times a minute.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* shell = static_cast<Shell*>(data);
  const gint64 now = g_get_monotonic_time();
  auto& times = shell->page_reloads;
  std::erase_if(times, [now](gint64 t) { return now - t > 60 * G_USEC_PER_SEC; });
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
  if (times.size() >= 3) {
    g_printerr("falavia: the page process %s again; not reloading it\n", why);
    return;
  }
  times.push_back(now);
  std::string at = shell->description->origin + shell->description->start_path;
  if (const char* uri = webkit_web_view_get_uri(view); uri != nullptr && g_str_has_prefix(uri, at.c_str())) {
    const std::string current = uri;
    const auto hash = current.find('#');
    at += "?reloaded=1";
    if (hash != std::string::npos) at += current.substr(hash);
  } else {
    at += "?reloaded=1";
  }
  g_printerr("falavia: the page process %s; reloading the page\n", why);
  webkit_web_view_load_uri(view, at.c_str());
}

// The page's sound goes out through GStreamer's automatic choice of output.
// Where no sound server answers, that choice tries the JACK output, whose
// client opens a registry guarded by a lock in shared memory: a program
// killed while holding it (any JACK client, at any time) leaves it locked,
// and every later try waits on it for good, on the page's own thread, which
// freezes the window. A JACK desktop reaches the app through PipeWire's
// PulseAudio side. A rank the learner set for that output is kept.
void keep_page_sound_off_jack() {
  const char* ranks = g_getenv("GST_PLUGIN_FEATURE_RANK");
  std::string value = "jackaudiosink:NONE";
  if (ranks != nullptr && *ranks != '\0') {
    if (std::string(ranks).find("jackaudiosink") != std::string::npos) return;
    value = std::string(ranks) + "," + value;
  }
  g_setenv("GST_PLUGIN_FEATURE_RANK", value.c_str(), TRUE);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window != nullptr) gtk_widget_destroy(shell->window);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* d = static_cast<Shell*>(data)->description;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, d->product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(d->version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// The id this process claims on the session bus, for its data folder.
std::string instance_id() {
  const auto dir = app::data_dir();
  const auto usual = usual_data_home();
  if (!dir || !usual) return app::kIdentifier;
  return app::instance_id(*dir, *usual / app::kIdentifier);
}

WebKitWebsiteDataManager* make_data_manager() {
  const auto data = app::data_dir();
  const auto cache = cache_home();
  if (!data || !cache) return webkit_website_data_manager_new_ephemeral();
  const std::string base = (*data / "webkit").string();
  const std::string cache_base = (*cache / app::kIdentifier / "webkit").string();
  return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
                                                  "base-data-directory", base.c_str(),
                                                  "base-cache-directory", cache_base.c_str(),
                                                  nullptr));
}

// --- the page's size and first colour -------------------------------------
// WebKit already draws the page larger by the factor GTK draws the desktop's
// text at (the screen's resolution / 96); GNOME's text scaling reaches GTK
// only through a settings daemon. The zoom the learner sees and keeps is the
// whole factor; the view's own zoom level is that divided by WebKit's part.

// What WebKit applies by itself.
double webkit_text_factor() {
  gtk_settings_get_default();  // sets the screen's resolution from the desktop
  GdkScreen* screen = gdk_screen_get_default();
  const double dpi = screen != nullptr ? gdk_screen_get_resolution(screen) : 0.0;
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

// GNOME's text scaling, where its settings are installed.
double gnome_text_scaling() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source != nullptr ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
  if (schema == nullptr) return 1.0;
  double factor = 1.0;
  if (g_settings_schema_has_key(schema, "text-scaling-factor")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    factor = g_settings_get_double(settings, "text-scaling-factor");
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return factor;
}

// The desktop's text scaling as a zoom: whichever of the two asks for more.
double desktop_text_zoom() {
  return app::clamp_zoom(std::max(app::desktop_zoom(96.0 * gnome_text_scaling()), app::desktop_zoom(96.0 * webkit_text_factor())));
}

double page_zoom(WebKitWebView* view) {
  return webkit_web_view_get_zoom_level(view) * webkit_text_factor();
}

void show_zoom(WebKitWebView* view, double zoom) {
  webkit_web_view_set_zoom_level(view, app::clamp_zoom(zoom) / webkit_text_factor());
}

// The learner's zoom when one is kept, else the desktop's text scaling.
double starting_zoom() {
  const auto dir = app::data_dir();
  const auto stored = dir ? app::stored_zoom(*dir) : std::nullopt;
  return stored ? *stored : desktop_text_zoom();
}

// A zoom the learner chose is kept for the next start; Ctrl+0 forgets it.
void set_zoom(WebKitWebView* view, double zoom, bool keep) {
  show_zoom(view, zoom);
  const auto dir = app::data_dir();
  if (!dir) return;
  if (keep) (void)app::store_zoom(*dir, app::clamp_zoom(zoom));  // best effort
  else app::forget_zoom(*dir);
}

// Ctrl+Plus, Ctrl+Minus and Ctrl+0 (main row or keypad, any layout that has
// the keys) zoom the whole page, before the page sees the keys.
gboolean on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  if ((mods & ~GDK_SHIFT_MASK) != GDK_CONTROL_MASK) return FALSE;
  const double now = page_zoom(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      set_zoom(view, app::zoom_in(now), true);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      set_zoom(view, app::zoom_out(now), true);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      set_zoom(view, desktop_text_zoom(), false);
      return TRUE;
    default:
      return FALSE;
  }
}

// The desktop's text scaling changed: followed while the learner keeps no
// zoom of their own, and a kept zoom stays the size it was.
void on_desktop_text(gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  show_zoom(view, starting_zoom());
}

GdkRGBA rgba_of(std::uint32_t rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

// The window and the view wear the page's starting background until the
// page's first frame, instead of the toolkit's light grey and a white view.
void paint_background(GtkWidget* window, WebKitWebView* view, std::uint32_t rgb) {
  const GdkRGBA colour = rgba_of(rgb);
  webkit_web_view_set_background_color(view, &colour);
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", static_cast<unsigned>(rgb & 0xffffff));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void set_icon(GtkWindow* window, const app::AppDescription& d) {
  GBytes* bytes = g_bytes_new_static(d.icon_rgba.data(), d.icon_rgba.size());
  GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, d.icon_size,
                                              d.icon_size, d.icon_size * 4);
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

// Says why the app does not start in a window of its own: started from a
// launcher, the learner sees no standard error.
void show_refusal(const std::string& reason) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "%s", "Falavia cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", reason.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Falavia");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// --- the save dialog --------------------------------------------------------
// A native chooser: inside a sandbox it is the portal's dialog. It answers
// later, on the main loop, so the page and its other calls go on meanwhile.
struct SaveRequest {
  GtkFileChooserNative* chooser;
  platform::ViewControls::SavePathDone done;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<SaveRequest> request(static_cast<SaveRequest*>(data));
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); file != nullptr) {
      path = file;
      g_free(file);
    }
  }
  auto done = std::move(request->done);
  g_object_unref(request->chooser);
  request.reset();
  done(path);
}

void choose_save_path(Shell& shell, const std::string& suggested, const std::string& title,
                      platform::ViewControls::SavePathDone done) {
  // Tests save without a dialog, into a folder they name.
  if (const char* dir = std::getenv("FALAVIA_TEST_SAVE_DIR"); shell.options.automation && dir != nullptr && *dir == '/')
    return done(std::filesystem::path(dir) / suggested);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), GTK_WINDOW(shell.window), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested.c_str());
  // The learner's documents, else the home folder: never the folder the app
  // happened to be started from.
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (folder == nullptr || !g_file_test(folder, G_FILE_TEST_IS_DIR)) folder = g_get_home_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder);
  // Owned by the response handler from here on.
  auto request = std::make_unique<SaveRequest>(SaveRequest{chooser, std::move(done)});
  g_signal_connect(chooser, "response", G_CALLBACK(on_save_response), request.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void post_to_main(std::function<void()> task) {
  MainQueue& q = main_queue();
  const std::lock_guard guard(q.lock);
  q.tasks.push_back(std::move(task));
  if (!q.scheduled) {
    q.scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
  }
}

}  // namespace falavia::shell

namespace falavia::platform {

Claim claim_instance(std::ostream& err) {
  using namespace shell;
  // Without a display run() reports the failure; nothing to claim.
  if (!init_gtk()) return {};
  const std::string id = instance_id();
  GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // Without a session bus this registers a local app that claims nothing;
  // the folder lock below is then the only guard.
  if (!g_application_register(G_APPLICATION(application), nullptr, nullptr)) {
    g_object_unref(application);
    application = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(application), nullptr, nullptr)) {
      g_object_unref(application);
      return {};  // run() tries again and reports it
    }
  }
  if (g_application_get_is_remote(G_APPLICATION(application))) {
    // Sends the activation (with the launcher's startup id) to the running
    // app, which brings its window to the front.
    const int status = g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
    return {false, status};
  }
  if (const auto dir = app::data_dir()) {
    static auto* lock = new app::FolderLock(*dir);  // held for the process's life
    if (lock->state() == app::FolderLock::State::busy) {
      err << "Falavia is already running: another process is using its data folder "
          << commands::quoted_path(dir->string()) << "." << std::endl;
      g_object_unref(application);
      return {false, 1};
    }
    // Without the lock a second copy (another login on a shared home) would
    // replace the learner's files with its own: none of them is touched.
    if (lock->state() == app::FolderLock::State::unavailable) {
      const std::string why = "data folder " + commands::quoted_path(dir->string()) + " cannot be locked (" +
                              lock->error() +
                              "). Without the lock another copy of the app could overwrite your progress, "
                              "so Falavia leaves your files as they are.";
      err << "Falavia cannot start: the " << why << std::endl;
      show_refusal("The " + why);
      g_object_unref(application);
      return {false, 1};
    }
  }
  g_application = application;
  return {};
}

Result<void> run(const app::AppDescription& d, commands::Registry& registry, const Options& options) {
  using namespace shell;
  if (!init_gtk()) return fail("failed to initialise GTK: no display available");
  // Before the page's process is started: it inherits the environment.
  keep_page_sound_off_jack();
  g_set_application_name(d.product_name.c_str());
  if (g_application == nullptr) {
    g_application = gtk_application_new(instance_id().c_str(), G_APPLICATION_NON_UNIQUE);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(g_application), nullptr, &error)) {
      std::string reason = error->message;
      g_error_free(error);
      return fail("failed to register the application: " + reason);
    }
  }

  Shell shell{.description = &d, .options = options};
  WebKitWebsiteDataManager* data_manager = make_data_manager();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  register_app_scheme(context, d);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  // The page has no 3D, video or canvas. Composited drawing would bring up
  // GL in the web process (software GL on many desktops): tens of MB more
  // and a later first frame, for nothing this page shows.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, options.automation);
  // Lets the test harness see the page's console on the driver's output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.automation);
  // The learner's own take of a card is captured from the microphone in the
  // page (Web Audio); on_permission_request decides what the page may use.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  shell.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "website-policies", policies, "is-controlled-by-automation", options.automation,
      nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  if (shell.view == nullptr) return fail("failed to create the web view");

  shell.bridge = install_bridge(webkit_web_view_get_user_content_manager(shell.view), shell.view,
                                d, registry);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), &shell);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, d.window.title.c_str());
  gtk_window_set_default_size(window, d.window.width, d.window.height);
  gtk_window_set_role(window, d.window.label.c_str());
  set_icon(window, d);
  paint_background(shell.window, shell.view, d.window.background);
  show_zoom(shell.view, starting_zoom());
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_zoom_key), shell.view);
  if (GtkSettings* settings = gtk_settings_get_default())
    g_signal_connect_object(settings, "notify::gtk-xft-dpi", G_CALLBACK(on_desktop_text), shell.view,
                            static_cast<GConnectFlags>(G_CONNECT_SWAPPED | G_CONNECT_AFTER));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  // The application runs while its window exists.
  gtk_application_add_window(g_application, window);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Shell*>(data)->window = nullptr;
                     g_shell = nullptr;
                   }),
                   &shell);
  g_signal_connect(g_application, "activate", G_CALLBACK(on_activate), nullptr);
  if (d.window.maximized) gtk_window_maximize(window);
  g_shell = &shell;

  const std::string start = d.origin + d.start_path;
  webkit_web_view_load_uri(shell.view, start.c_str());
  gtk_widget_show_all(shell.window);
  gtk_widget_grab_focus(GTK_WIDGET(shell.view));
  g_application_run(G_APPLICATION(g_application), 0, nullptr);
  return {};
}

// The engine's page, network and graphics processes.
Result<void> guard_engine_helpers() {
  return shell::start_helper_guard({"WebKitWebProcess", "WebKitNetworkProcess", "WebKitGPUProcess"});
}

Windows windows() {
  using namespace shell;
  Windows w;
  w.exists = [](std::string_view label) {
    return g_shell != nullptr && g_shell->window != nullptr && label == g_shell->description->window.label;
  };
  w.resize = [](std::string_view label, std::uint32_t width, std::uint32_t height) -> Result<void> {
    if (g_shell == nullptr || g_shell->window == nullptr || label != g_shell->description->window.label)
      return fail("no window " + std::string(label));
    // The request is in device pixels; GTK sizes windows in logical units.
    const int scale = std::max(1, gtk_widget_get_scale_factor(g_shell->window));
    const int cw = static_cast<int>(width / static_cast<std::uint32_t>(scale));
    const int ch = static_cast<int>(height / static_cast<std::uint32_t>(scale));
    if (cw <= 0 || ch <= 0 || width > 1u << 20 || height > 1u << 20)
      return fail("invalid window size " + std::to_string(width) + "x" + std::to_string(height));
    gtk_window_resize(GTK_WINDOW(g_shell->window), cw, ch);
    return {};
  };
  return w;
}

ViewControls view_controls() {
  using namespace shell;
  ViewControls w;
  w.exists = windows().exists;
  w.zoom = [](std::string_view label, std::optional<double> zoom) -> Result<void> {
    if (g_shell == nullptr || g_shell->window == nullptr || label != g_shell->description->window.label)
      return fail("no window " + std::string(label));
    if (zoom) set_zoom(g_shell->view, *zoom, true);
    else set_zoom(g_shell->view, desktop_text_zoom(), false);
    return {};
  };
  w.choose_save_path = [](std::string_view label, const std::string& suggested, const std::string& title,
                          ViewControls::SavePathDone done) {
    if (g_shell == nullptr || g_shell->window == nullptr || label != g_shell->description->window.label)
      return done(std::nullopt);
    choose_save_path(*g_shell, suggested, title, std::move(done));
  };
  return w;
}

}  // namespace falavia::platform
