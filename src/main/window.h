#pragma once
// The platform's web-view window. One implementation per platform
// (WebKitGTK here); each serves the compiled-in page and the command bridge.
#include <memory>
#include <string>
#include <string_view>

namespace ravlin {

class Registry;

struct WindowConfig {
    std::string label = "main";
    std::string title = "Ravlin Manager";
    int width = 1200, height = 800;
    int min_width = 900, min_height = 600;
    std::string page = "index.html";
};

class WebWindow {
public:
    virtual ~WebWindow() = default;
    // Opens the window and runs the event loop until it is closed. Returns
    // the process exit status; a loop that cannot start reports why.
    virtual int run() = 0;
};

std::unique_ptr<WebWindow> make_web_window(const WindowConfig& config, const Registry& registry);

// Opens an http(s) URL or an existing local path in the default application.
// Anything else is refused (false).
bool open_external(std::string_view target);

}  // namespace ravlin
