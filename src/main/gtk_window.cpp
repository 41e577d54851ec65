// WebKitGTK 4.1 (GTK 3) backend of the web-view window.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <libayatana-appindicator/app-indicator.h>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/logger.h"
#include "base/registry.h"
#include "base/settings.h"
#include "base/thread_name.h"
#include "base/worker_pool.h"
#include "commands/service/background.h"
#include "commands/service/changes.h"
#include "commands/service/crash_notices.h"
#include "commands/service/history.h"
#include "commands/service/service.h"
#include "main/assets.h"
#include "main/bridge.h"
#include "main/hosts.h"
#include "main/window.h"

namespace ravlin {
namespace {

constexpr const char* kScheme = "ravlin";
constexpr auto log_target = log::target::main;

// Commands come as a POST to this path, answered when they are done. A
// script message would do too, but WebKit builds a whole script engine in
// this process to read one after a quiet spell (and drops it again ten
// seconds later): ~10 ms of work for each call of an idle page.
constexpr const char* kInvokePath = "/api/invoke";
// Sent by the page's bridge: a request from another origin with it needs a
// preflight that is never granted.
constexpr const char* kBridgeHeader = "X-Ravlin-Bridge";
// The largest call a page makes (a whole document saved).
constexpr std::size_t kMaxCallBody = std::size_t{64} << 20;

// An address as the log may show it: the query and fragment can carry the
// gateway token.
std::string redacted(const std::string& uri) {
    const auto cut = uri.find_first_of("?#");
    return cut == std::string::npos ? uri : uri.substr(0, cut) + "?***";
}

void serve_asset(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const assets::Asset* asset = assets::find(path ? path : "");
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
    const std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The user's Downloads folder (made when missing).
std::string downloads_dir() {
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    std::string dir = special && *special ? special : std::string(g_get_home_dir()) + "/Downloads";
    g_mkdir_with_parents(dir.c_str(), 0700);
    return dir;
}

// A page-suggested name as a plain file name in that folder: no folders, no "..".
std::string plain_file_name(const char* suggested) {
    char* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
    std::string name = base;
    g_free(base);
    if (name == "." || name == "/" || name == "..") name = "download";
    return name;
}

// "name.txt", then "name (1).txt", "name (2).txt", ...
std::string numbered(const std::string& dir, const std::string& name, int n) {
    if (n == 0) return dir + "/" + name;
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    return dir + "/" + stem + " (" + std::to_string(n) + ")" + ext;
}

// Writes `text` to a new file in the Downloads folder under the first free
// numbered name; created exclusively, so an existing file or link is never
// written through. Private: an exported log can hold values the user typed.
Result<std::string> save_download(const std::string& suggested, const std::string& text) {
    const std::string dir = downloads_dir();
    const std::string name = plain_file_name(suggested.c_str());
    for (int n = 0; n < 10000; ++n) {
        const std::string path = numbered(dir, name, n);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return fail(std::string("无法保存文件: ") + std::strerror(errno));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                const std::string reason = std::strerror(errno);
                ::close(fd);
                ::unlink(path.c_str());
                return fail("无法保存文件: " + reason);
            }
            done += static_cast<std::size_t>(w);
        }
        if (::close(fd) != 0) return fail(std::string("无法保存文件: ") + std::strerror(errno));
        return path;
    }
    return fail("无法保存文件: 同名文件过多");
}

void finish_call(WebKitURISchemeRequest* request, const Json& answer) {
    auto* body = new std::string(to_page_json(answer));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer b) { delete static_cast<std::string*>(b); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, "application/json; charset=utf-8");
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The body of a call; nothing when it cannot be read or is too large.
std::optional<std::string> call_body(WebKitURISchemeRequest* request) {
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) return std::string();
    std::string out;
    char buf[16384];
    for (;;) {
        const gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
        if (n == 0) break;
        if (n < 0 || out.size() + static_cast<std::size_t>(n) > kMaxCallBody) {
            g_object_unref(body);
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(body);
    return out;
}

struct FinishedCall {
    WebKitURISchemeRequest* request;  // referenced until it is answered
    Json answer;
};

gboolean deliver_call(gpointer data) {
    auto* done = static_cast<FinishedCall*>(data);
    finish_call(done->request, done->answer);
    g_object_unref(done->request);
    delete done;
    return G_SOURCE_REMOVE;
}

struct PendingReply {
    WebKitWebView* view;  // referenced until the reply is delivered
    std::string script;
};

gboolean deliver_reply(gpointer data) {
    auto* reply = static_cast<PendingReply*>(data);
    webkit_web_view_evaluate_javascript(reply->view, reply->script.c_str(), static_cast<gssize>(reply->script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    g_object_unref(reply->view);
    delete reply;
    return G_SOURCE_REMOVE;
}

// The tray icon (StatusNotifierItem) while "close to tray" is on and a tray
// host is there: the gateway's state, Start / Stop, Open window, Quit.
class Tray {
public:
    Tray(const Registry& registry, GtkWidget* window) : registry_(registry), window_(window) {}

    bool shown() const { return indicator_ && app_indicator_get_status(indicator_) == APP_INDICATOR_STATUS_ACTIVE; }

    void show() {
        if (!indicator_) create();
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }

    void hide() {
        if (indicator_) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    }

    void set_status(const service::ServiceStatus& status) {
        if (!indicator_ || busy_) return;
        const std::string text = status.running ? "网关：运行中（PID " + std::to_string(status.pid.value_or(0)) + "）"
                                                : std::string("网关：未运行");
        gtk_menu_item_set_label(GTK_MENU_ITEM(state_item_), text.c_str());
        gtk_widget_set_sensitive(start_item_, !status.running);
        gtk_widget_set_sensitive(stop_item_, status.running);
    }

private:
    void create() {
        // The page's icon, written where the tray host can read it by name.
        const std::string dir = std::string(g_get_user_cache_dir()) + "/ravlin-manager/icons";
        if (const assets::Asset* icon = assets::find("ravl.svg"))
            (void)files::write_atomic(dir + "/ravlin-manager-tray.svg",
                                      std::string_view(reinterpret_cast<const char*>(icon->data), icon->size), 0644);
        // The session bus first: the indicator library asks for the bus and for
        // the tray host's name at once, and when the name's answer comes first
        // it never registers its icon (seen on loaded machines).
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        indicator_ =
            app_indicator_new("app.ravlin.Manager", "ravlin-manager-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_icon_theme_path(indicator_, dir.c_str());
        app_indicator_set_title(indicator_, "Ravlin Manager");

        GtkWidget* menu = gtk_menu_new();
        state_item_ = gtk_menu_item_new_with_label("网关：正在检查…");
        gtk_widget_set_sensitive(state_item_, FALSE);
        start_item_ = gtk_menu_item_new_with_label("启动网关");
        stop_item_ = gtk_menu_item_new_with_label("停止网关");
        GtkWidget* open = gtk_menu_item_new_with_label("打开窗口");
        GtkWidget* quit = gtk_menu_item_new_with_label("退出");
        for (GtkWidget* item : {state_item_, gtk_separator_menu_item_new(), start_item_, stop_item_,
                                gtk_separator_menu_item_new(), open, quit})
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        g_signal_connect(start_item_, "activate", G_CALLBACK(on_start), this);
        g_signal_connect(stop_item_, "activate", G_CALLBACK(on_stop), this);
        g_signal_connect(open, "activate", G_CALLBACK(on_open), this);
        g_signal_connect(quit, "activate", G_CALLBACK(gtk_main_quit), nullptr);
        gtk_widget_show_all(menu);
        app_indicator_set_menu(indicator_, GTK_MENU(menu));
        app_indicator_set_secondary_activate_target(indicator_, open);
    }

    struct Outcome {
        Tray* tray;
        std::string command;
        bool ok;
        std::string message;
    };

    // Runs a lifecycle command off the main thread; the menu says what is
    // happening, and a failure becomes a desktop notice.
    void run(const char* command, const char* doing) {
        busy_ = true;
        gtk_menu_item_set_label(GTK_MENU_ITEM(state_item_), doing);
        gtk_widget_set_sensitive(start_item_, FALSE);
        gtk_widget_set_sensitive(stop_item_, FALSE);
        log::info(log_target, "[托盘] {}", command);
        const Registry* registry = &registry_;
        const std::string name = command;
        WorkerPool::shared().submit([this, registry, name] {
            const service::CallerScope from_tray(service::Caller::tray);
            auto outcome = registry->invoke(name, Json::object());
            auto* done = new Outcome{this, name, outcome.ok(),
                                     outcome.ok() ? outcome.value().get<std::string>() : outcome.error()};
            g_main_context_invoke(nullptr, on_done, done);
        });
    }

    static gboolean on_done(gpointer data) {
        auto* done = static_cast<Outcome*>(data);
        done->tray->busy_ = false;
        if (done->ok) {
            log::info(log_target, "[托盘] ✓ {}", done->message);
        } else {
            log::warn(log_target, "[托盘] ✗ {}", done->message);
            service::send_desktop_notice(
                {done->command == "start_service" ? "Ravlin 网关启动失败" : "Ravlin 网关停止失败", done->message});
        }
        gtk_menu_item_set_label(GTK_MENU_ITEM(done->tray->state_item_), "网关：正在检查…");
        delete done;
        return G_SOURCE_REMOVE;
    }

    static void on_start(GtkMenuItem*, gpointer self) {
        static_cast<Tray*>(self)->run("start_service", "网关：正在启动…");
    }
    static void on_stop(GtkMenuItem*, gpointer self) {
        static_cast<Tray*>(self)->run("stop_service", "网关：正在停止…");
    }
    static void on_open(GtkMenuItem*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        gtk_widget_show(tray->window_);
        gtk_window_present(GTK_WINDOW(tray->window_));
    }

    const Registry& registry_;
    GtkWidget* window_;
    AppIndicator* indicator_ = nullptr;
    GDBusConnection* bus_ = nullptr;  // held for the process's life
    GtkWidget *state_item_ = nullptr, *start_item_ = nullptr, *stop_item_ = nullptr;
    bool busy_ = false;
};

class GtkWebWindow final : public WebWindow {
public:
    GtkWebWindow(const WindowConfig& config, const Registry& registry) : config_(config), registry_(registry) {}

    int run() override {
        // Blank windows on machines without GPU access; only when the user chose nothing.
        struct stat st;
        if (stat("/dev/dri", &st) != 0) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        // The application id the menu entry and the icon are installed under.
        g_set_prgname("app.ravlin.Manager");
        if (!gtk_init_check(nullptr, nullptr)) {
            std::fprintf(stderr, "运行应用失败: 无法连接到图形显示 (DISPLAY=%s)\n",
                         std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
            return 1;
        }
        build();
        start_probe();
        // Crash notices for as long as the window (or its tray icon) lives.
        service::start_gateway_watch();
        tray_.emplace(registry_, window_);
        start_tray_watch();
        start_test_close();
        gtk_main();
        return status_;
    }

private:
    void build() {
        WebKitWebContext* context = webkit_web_context_get_default();
        // One local page and no browsing: the smallest caches are enough.
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
        webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const std::string script(bridge_script());
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
        g_signal_connect(content, "script-message-received::ravlin", G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler(content, "ravlin");

        view_ = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        g_object_unref(content);
        // The console hint names Ctrl+Shift+I: the inspector is there for it.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_set_name(window_, config_.label.c_str());
        gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
        GdkGeometry hints{};
        hints.min_width = config_.min_width;
        hints.min_height = config_.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
        set_icon();
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);

        const std::string uri = std::string(kScheme) + "://app/" + config_.page;
        webkit_web_view_load_uri(view_, uri.c_str());
        gtk_widget_show_all(window_);
    }

    // The page's own icon, for the task bar and window switcher. A PNG: an
    // SVG would make GdkPixbuf load librsvg for the life of the window.
    void set_icon() {
        const assets::Asset* icon = assets::find("ravl-128.png");
        if (!icon) return;
        GInputStream* stream =
            g_memory_input_stream_new_from_data(icon->data, static_cast<gssize>(icon->size), nullptr);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream_at_scale(stream, 128, 128, TRUE, nullptr, nullptr);
        g_object_unref(stream);
        if (!pixbuf) return;  // no PNG loader: the default icon stays
        gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
        g_object_unref(pixbuf);
    }

    // Messages come from page scripts: anything malformed is answered or
    // dropped, never allowed to take the process down.
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
        auto* self = static_cast<GtkWebWindow*>(self_ptr);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        char* raw = jsc_value_to_string(value);
        auto parsed = read_json<Json>(raw ? raw : "");
        g_free(raw);
        if (!parsed || !parsed->is_object()) {
            log::warn(log_target, "[窗口] 忽略无法解析的页面消息: {}", parsed ? "not an object" : parsed.error());
            return;
        }
        const Json& message = *parsed;
        const Json* id = message.contains("id") ? &message["id"] : nullptr;
        if (id && !id->is_number_unsigned()) id = nullptr;
        if (auto open = message.find("open"); open != message.end()) {
            const bool opened = open->is_string() && open_external(open->get<std::string>());
            if (!opened)
                log::warn(log_target, "[窗口] 无法打开: {}",
                          open->is_string() ? redacted(open->get<std::string>()) : "?");
            if (id) self->answer(id->get<unsigned long long>(), opened, opened ? Json(true) : Json("无法打开该地址"));
            return;
        }
        if (!id) {
            log::warn(log_target, "[窗口] 忽略没有有效 id 的页面消息");
            return;
        }
        if (auto save = message.find("save"); save != message.end()) {
            const auto call_id = id->get<unsigned long long>();
            const bool well_formed = save->is_object() && save->contains("name") && (*save)["name"].is_string() &&
                                     save->contains("text") && (*save)["text"].is_string();
            if (!well_formed) {
                self->answer(call_id, false, Json("invalid message: `save` needs a name and a text"));
                return;
            }
            const auto saved = save_download((*save)["name"].get<std::string>(), (*save)["text"].get<std::string>());
            if (saved)
                log::info(log_target, "[窗口] 已保存文件: {}", *saved);
            else
                log::warn(log_target, "[窗口] {}", saved.error());
            self->answer(call_id, saved.ok(), saved ? Json(*saved) : Json(saved.error()));
            return;
        }
        self->answer(id->get<unsigned long long>(), false, Json("invalid message: `open` or `save` expected"));
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (path && std::strcmp(path, kInvokePath) == 0)
            static_cast<GtkWebWindow*>(self_ptr)->invoke(request);
        else
            serve_asset(request);
    }

    // A command call from the page: {cmd, args?, host?}, answered as
    // browser mode answers (page_answer). Anything malformed is answered
    // with the reason, never allowed to take the process down.
    void invoke(WebKitURISchemeRequest* request) {
        const auto refuse = [&](const std::string& why) {
            log::warn(log_target, "[窗口] 忽略无效的命令调用: {}", why);
            finish_call(request, page_answer(fail("invalid call: " + why)));
        };
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        if (!method || std::strcmp(method, "POST") != 0) return refuse("POST expected");
        if (!headers || !soup_message_headers_get_one(headers, kBridgeHeader)) return refuse("not from the bridge");
        const auto body = call_body(request);
        if (!body) return refuse("the body cannot be read or is too large");
        auto parsed = read_json<Json>(*body);
        if (!parsed || !parsed->is_object()) return refuse(parsed ? "not an object" : parsed.error());
        Json& message = *parsed;
        const auto cmd = message.find("cmd");
        if (cmd == message.end() || !cmd->is_string()) return refuse("`cmd` must be a string");
        const std::string command = cmd->get<std::string>();
        Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
        // The machine the page had chosen when it made the call.
        const auto host_member = message.find("host");
        const std::string host =
            host_member != message.end() && host_member->is_string() ? host_member->get<std::string>() : "";
        const Registry* registry = &registry_;
        g_object_ref(request);
        WorkerPool::shared().submit([=, args = std::move(args)] {
            auto outcome = hosts::invoke_on(*registry, host, command, args);
            g_main_context_invoke(nullptr, deliver_call, new FinishedCall{request, page_answer(outcome)});
        });
    }

    // Settles call `id` on the page (from the main thread).
    void answer(unsigned long long id, bool ok, const Json& payload) {
        deliver_reply(new PendingReply{WEBKIT_WEB_VIEW(g_object_ref(view_)),
                                       reply_script(id, ok, to_page_json(payload), reply_texts(payload))});
    }

    // Files the page saves (the log export) go to the user's Downloads folder
    // under the suggested name, never over an existing file.
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
    }

    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
        const std::string dir = downloads_dir();
        const std::string name = plain_file_name(suggested);
        std::string path = numbered(dir, name, 0);
        for (int n = 1; g_file_test(path.c_str(), G_FILE_TEST_EXISTS); ++n) path = numbered(dir, name, n);
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, path.c_str());
        return TRUE;
    }

    static void on_download_finished(WebKitDownload* download, gpointer) {
        const char* destination = webkit_download_get_destination(download);
        log::info(log_target, "[窗口] 已保存文件: {}", destination ? destination : "");
    }

    // Links and window.open to anything but the page's own scheme open in the
    // default browser, never inside the window.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // The page's own scheme, and blob:/data: (files the page saves), stay in WebKit.
        if (uri && (g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:"))) return FALSE;
        if (uri && g_str_has_prefix(uri, "ravlin:") && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        if (uri) open_external(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri) open_external(uri);
        return nullptr;
    }

    // Closing the window: hidden to the tray when that is switched on and a
    // tray host is there to bring it back; otherwise the process ends.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
        auto* self = static_cast<GtkWebWindow*>(self_ptr);
        if (!settings::close_to_tray()) return FALSE;
        if (auto why = service::tray_unavailable()) {
            log::info(log_target, "[窗口] 关闭窗口即退出: {}", why->message);
            return FALSE;
        }
        self->tray_->show();
        gtk_widget_hide(self->window_);
        log::info(log_target, "[窗口] 窗口已隐藏到托盘，可从托盘图标重新打开或退出");
        return TRUE;
    }

    struct TrayLook {
        GtkWebWindow* self;
        bool wanted = false;  // the switch, and a tray host to show the icon
        std::optional<service::ServiceStatus> status;
    };

    // While the switch is on, the bus is asked for a tray host again this
    // often (one may come or go); closing the window asks afresh.
    static constexpr auto kHostCheck = std::chrono::seconds(30);

    // Whether the icon should be there (the switch may change on the page)
    // and the gateway's state for its menu: looked at off the main thread
    // whenever the core sees the gateway or the switches' files change, so
    // nothing runs while nothing changes.
    void start_tray_watch() {
        std::thread([this] {
            name_this_thread("rm-tray");
            auto& changes = service::ChangeWatcher::shared();
            auto version = changes.wait(std::nullopt, {}).version;
            std::optional<bool> host;  // the bus's last answer, while the switch is on
            for (;;) {
                auto* look = new TrayLook{this, false, std::nullopt};
                const bool on = settings::close_to_tray();
                if (!on) host.reset();  // switching on asks at once
                if (on && !host) host = !service::tray_unavailable();
                look->wanted = on && *host;
                if (look->wanted) look->status = service::get_service_status(service::UnitLook::recent);
                g_main_context_invoke(nullptr, on_tray_look, look);
                for (;;) {
                    const auto news = changes.wait(version, on ? kHostCheck : std::chrono::minutes(10));
                    if (changes.closed()) return;  // the process is ending
                    if (news.version == version) {  // quiet: time for the bus
                        host.reset();
                        break;
                    }
                    version = news.version;
                    const auto& what = news.changed;
                    if (std::find(what.begin(), what.end(), "logs") == what.end() || what.size() > 1) break;
                }
            }
        }).detach();
    }

    static gboolean on_tray_look(gpointer data) {
        auto* look = static_cast<TrayLook*>(data);
        auto* self = look->self;
        if (look->wanted) {
            self->tray_->show();
            if (look->status) self->tray_->set_status(*look->status);
        } else {
            self->tray_->hide();
            // No way back from the tray: a hidden window comes back.
            if (!gtk_widget_get_visible(self->window_)) gtk_widget_show(self->window_);
        }
        delete look;
        return G_SOURCE_REMOVE;
    }

    // RAVLIN_MANAGER_TEST_CLOSE_MS: closes the window that long after start,
    // as its close button does (tests of the tray).
    void start_test_close() {
        const char* ms = std::getenv("RAVLIN_MANAGER_TEST_CLOSE_MS");
        if (!ms || !*ms) return;
        g_timeout_add(
            static_cast<guint>(std::atoi(ms)),
            [](gpointer w) -> gboolean {
                gtk_window_close(GTK_WINDOW(w));
                return G_SOURCE_REMOVE;
            },
            window_);
    }

    // RAVLIN_MANAGER_PROBE holds a JavaScript expression: once the page has
    // loaded it is evaluated every 100 ms; the first non-empty answer is
    // printed on stdout and the window closes (exit 0), or after 60 s the
    // window closes with status 3. Used by automated checks and benchmarks.
    void start_probe() {
        const char* probe = std::getenv("RAVLIN_MANAGER_PROBE");
        if (!probe || !*probe) return;
        probe_script_ =
            std::string("(() => { try { const v = (") + probe +
            "); return v === undefined || v === null || v === false ? '' : String(v); } catch (e) { return ''; } })()";
        probe_started_ = g_get_monotonic_time();
        g_timeout_add(100, on_probe_tick, this);
    }

    static gboolean on_probe_tick(gpointer self_ptr) {
        auto* self = static_cast<GtkWebWindow*>(self_ptr);
        if (self->probe_done_) return G_SOURCE_REMOVE;
        if (g_get_monotonic_time() - self->probe_started_ > 60 * G_USEC_PER_SEC) {
            std::fprintf(stderr, "probe: no answer within 60 s\n");
            self->status_ = 3;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }
        if (!self->probe_inflight_) {
            self->probe_inflight_ = true;
            webkit_web_view_evaluate_javascript(self->view_, self->probe_script_.c_str(), -1, nullptr, nullptr, nullptr,
                                                on_probe_result, self);
        }
        return G_SOURCE_CONTINUE;
    }

    static void on_probe_result(GObject* view, GAsyncResult* result, gpointer self_ptr) {
        auto* self = static_cast<GtkWebWindow*>(self_ptr);
        self->probe_inflight_ = false;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (!value) return;
        char* text = jsc_value_to_string(value);
        g_object_unref(value);
        if (text && *text && !self->probe_done_) {
            self->probe_done_ = true;
            std::printf("%s\n", text);
            std::fflush(stdout);
            gtk_main_quit();
        }
        g_free(text);
    }

    WindowConfig config_;
    const Registry& registry_;
    int status_ = 0;
    std::string probe_script_;
    gint64 probe_started_ = 0;
    bool probe_inflight_ = false, probe_done_ = false;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::optional<Tray> tray_;
};

}  // namespace

std::unique_ptr<WebWindow> make_web_window(const WindowConfig& config, const Registry& registry) {
    return std::make_unique<GtkWebWindow>(config, registry);
}

bool open_external(std::string_view target_view) {
    const std::string target(target_view);
    std::string uri;
    if (g_str_has_prefix(target.c_str(), "http://") || g_str_has_prefix(target.c_str(), "https://")) {
        uri = target;
    } else {
        std::string path = target;
        if (g_str_has_prefix(path.c_str(), "file://")) {
            char* p = g_filename_from_uri(path.c_str(), nullptr, nullptr);
            path = p ? p : "";
            g_free(p);
        }
        struct stat st;
        if (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0) return false;
        char* u = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!u) return false;
        uri = u;
        g_free(u);
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        log::warn(log_target, "[窗口] 无法打开 {}: {}", redacted(uri), error ? error->message : "");
        if (error) g_error_free(error);
        return false;
    }
    return true;
}

}  // namespace ravlin
