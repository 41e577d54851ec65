// Platform-neutral pieces of the page bridge.
#include <nlohmann/json.hpp>

#include "main/registry.h"
#include "main/window.h"

namespace ravlin {

std::string_view bridge_script() {
    return R"JS((() => {
  if (window.__RAVLIN__) return;
  const pending = new Map();
  let next = 1;
  const post = (message) => window.webkit.messageHandlers.ravlin.postMessage(JSON.stringify(message));
  Object.defineProperty(window, "__RAVLIN__", {
    value: Object.freeze({
      desktop: true,
      invoke(cmd, args) {
        return new Promise((resolve, reject) => {
          const id = next++;
          pending.set(id, { resolve, reject });
          post({ id, cmd: String(cmd), args: args ?? {} });
        });
      },
      open(target) { post({ open: String(target) }); },
      __reply(id, ok, payload) {
        const p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(payload); else p.reject(payload);
      },
    }),
  });
})();)JS";
}

template <class J>
std::string to_page_json(const J& value) {
    std::string s = value.dump(-1, ' ', false, J::error_handler_t::replace);
    // U+2028/U+2029 only ever appear inside JSON strings, where an escape is equal.
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
template std::string to_page_json<Json>(const Json&);
template std::string to_page_json<Document>(const Document&);

std::string reply_script(unsigned long long id, bool ok, const std::string& payload_json) {
    return "window.__RAVLIN__&&window.__RAVLIN__.__reply(" + std::to_string(id) + "," + (ok ? "true" : "false") +
           "," + payload_json + ");";
}

}  // namespace ravlin
