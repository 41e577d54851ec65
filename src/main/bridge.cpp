// Platform-neutral pieces of the page bridge.
#include "main/bridge.h"

#include <cctype>
#include <string>

#include "base/json.h"
#include "base/messages.h"
#include "base/text.h"

namespace ravlin {

namespace {

// The texts the page was sent, with their codes (the newest thousand), and
// the reading of a command call's answer ({ok, value | error, texts}), which
// both bridges fetch.
constexpr std::string_view kKnownTexts = R"JS(
  const known = new Map();
  const learn = (texts) => {
    if (!texts || typeof texts !== "object") return;
    for (const [text, described] of Object.entries(texts)) {
      known.delete(text);
      known.set(text, described);
    }
    while (known.size > 1000) known.delete(known.keys().next().value);
  };
  const describe = (text) => known.get(String(text));
  const settle = async (res) => {
    let body = null;
    try { body = await res.json(); } catch (e) { /* not JSON */ }
    if (body) learn(body.texts);
    if (body && body.ok === true) return body.value;
    throw body && typeof body.error === "string" ? body.error : "HTTP " + res.status;
  };
  const callBody = (cmd, args, host) =>
    JSON.stringify(host ? { cmd: String(cmd), args: args ?? {}, host: String(host) } : { cmd: String(cmd), args: args ?? {} });)JS";

// Puts the shared script between a head that opens a function and a tail that closes it. The
// shared constants stay private to that function. Code in the head runs before they are
// initialised, so anything that calls learn or settle at once belongs in the tail.
std::string assemble(std::string_view head, std::string_view tail) {
    std::string s(head);
    s += kKnownTexts;
    s += tail;
    return s;
}

}  // namespace

// invoke waits on its own fetch, but open and save have no response to wait for. Each takes an id
// from next and parks its resolve and reject in pending, and __reply, called by the text from
// reply_script, settles and removes that entry. A second reply for the same id settles nothing,
// though its texts are still learned.
std::string_view bridge_script() {
    // The string is static because callers get only a view of it. The check at its start makes a
    // second run in the same page do nothing, so pending calls are not lost.
    static const std::string script = assemble(R"JS((() => {
  if (window.__RAVLIN__) return;
  const pending = new Map();
  let next = 1;
  const post = (message) => window.webkit.messageHandlers.ravlin.postMessage(JSON.stringify(message));)JS",
                                               R"JS(
  Object.defineProperty(window, "__RAVLIN__", {
    value: Object.freeze({
      desktop: true,
      async invoke(cmd, args, host) {
        return settle(await fetch("/api/invoke", {
          method: "POST",
          cache: "no-store",
          headers: { "Content-Type": "application/json", "X-Ravlin-Bridge": "1" },
          body: callBody(cmd, args, host),
        }));
      },
      open(target) {
        return new Promise((resolve, reject) => {
          const id = next++;
          pending.set(id, { resolve, reject });
          post({ id, open: String(target) });
        });
      },
      save(name, text) {
        return new Promise((resolve, reject) => {
          const id = next++;
          pending.set(id, { resolve, reject });
          post({ id, save: { name: String(name), text: String(text) } });
        });
      },
      describe,
      __reply(id, ok, payload, texts) {
        learn(texts);
        const p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(payload); else p.reject(payload);
      },
    }),
  });
})();)JS");
    return script;
}

// The dump stays on one line and keeps non-ASCII text as UTF-8. With the replace handler, invalid
// bytes become a replacement character, where the default handler would throw.
template <class J>
std::string to_page_json(const J& value) {
    std::string s = value.dump(-1, ' ', false, J::error_handler_t::replace);
    // U+2028/U+2029 only ever appear inside JSON strings, where an escape is equal.
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // In UTF-8 the two separators are E2 80 A8 and E2 80 A9. The bounds test comes before the
        // reads of the next two bytes, and adding 2 to i, with the loop's own step, skips all
        // three.
        if (s[i] == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
            out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}
// The template's body is only in this source file, so each type that other files serialise needs
// an instantiation here, or linking fails.
template std::string to_page_json<Json>(const Json&);
template std::string to_page_json<Document>(const Document&);

// payload_json and texts_json go into the script unchanged, so they must already be output of
// to_page_json. For id 7, ok and the payload "x" in JSON quotes, the result is
// window.__RAVLIN__&&window.__RAVLIN__.__reply(7,true,"x"); and the guard in front makes it do
// nothing in a page without the bridge.
std::string reply_script(unsigned long long id, bool ok, const std::string& payload_json, std::string_view texts_json) {
    std::string s = "window.__RAVLIN__&&window.__RAVLIN__.__reply(" + std::to_string(id) + "," +
                    (ok ? "true" : "false") + "," + payload_json;
    // Without this argument the page's texts parameter is undefined, which learn ignores.
    if (texts_json != "null") (s += ",") += texts_json;
    return s + ");";
}

// The word "null" is the agreed sign for no texts: reply_script compares with it and has it as its
// default.
std::string reply_texts(const Json& payload) {
    const Json texts = messages::describe_all(payload);
    return texts.empty() ? "null" : to_page_json(texts);
}

// The keys must match what settle reads in the page: it returns value only when ok is exactly
// true, and throws error only when that is a string.
Json page_answer(const Result<Json>& outcome) {
    Json answer =
        outcome.ok() ? Json{{"ok", true}, {"value", outcome.value()}} : Json{{"ok", false}, {"error", outcome.error()}};
    // A failure's message is wrapped as a JSON string, so the catalogue search treats it like a
    // successful value.
    Json texts = messages::describe_all(outcome.ok() ? outcome.value() : Json(outcome.error()));
    if (!texts.empty()) answer["texts"] = std::move(texts);
    return answer;
}

// take runs at load and again on each hashchange, so a new #token=... replaces the kept one
// without a reload. It then rewrites the address without its fragment, so the secret does not stay
// in the address bar. Messages the bridge makes itself go through own, which teaches them to
// learn, so describe can answer for them as for the server's texts.
std::string_view browser_bridge_script() {
    // The secret comes once, in the address's fragment (never sent to any
    // server), and is kept in sessionStorage, which belongs to this scheme,
    // host and port alone; a cookie would go to every port of the host.
    static const std::string script = assemble(R"JS((() => {
  if (window.__RAVLIN__) return;
  const KEY = "ravlin-manager-session";
  const NEED = "需要访问令牌：请打开 ravlin-manager serve 打印的完整地址 (带 #token=...)";)JS",
                                               R"JS(
  // The bridge's own texts, with their codes like the core's.
  const own = (code, text, params = {}) => (learn({ [text]: { code, params } }), text);
  own("serve.need_token", NEED);
  let kept = null;
  const take = () => {
    const m = /^#(?:.*&)?token=([0-9A-Fa-f]+)(?:&|$)/.exec(location.hash);
    if (!m) return;
    kept = m[1];
    try { sessionStorage.setItem(KEY, kept); } catch (e) { /* storage off: this page only */ }
    history.replaceState(history.state, "", location.pathname + location.search);
  };
  take();
  window.addEventListener("hashchange", take);
  const secret = () => {
    try { return sessionStorage.getItem(KEY) || kept; } catch (e) { return kept; }
  };
  Object.defineProperty(window, "__RAVLIN__", {
    value: Object.freeze({
      browser: true,
      async invoke(cmd, args, host) {
        const session = secret();
        if (!session) throw NEED;
        let res;
        try {
          res = await fetch("/api/invoke", {
            method: "POST",
            credentials: "omit",
            cache: "no-store",
            headers: { "Content-Type": "application/json", "X-Ravlin-Session": session },
            body: callBody(cmd, args, host),
          });
        } catch (e) {
          const error = String((e && e.message) || e);
          throw own("serve.unreachable", "无法连接到 ravlin-manager serve: " + error, { error });
        }
        return settle(res);
      },
      open(target) {
        const url = String(target);
        if (!/^https?:\/\//i.test(url))
          return Promise.reject(own("serve.cannot_open_path", "浏览器模式无法打开本地路径: " + url, { path: url }));
        window.open(url, "_blank", "noopener");
        return Promise.resolve(true);
      },
      describe,
    }),
  });
})();)JS");
    return script;
}

// The script is placed inside a script element as it is, so its source must never contain a
// closing script tag.
std::string inject_bridge(std::string_view html) {
    const std::string tag = "<script>" + std::string(browser_bridge_script()) + "</script>";
    // Positions found in the lowered copy are used to cut html, so lowering must not change the
    // length.
    const std::string low = text::ascii_lower(html);
    // Right after the opening <head ...> (not <header>), else after <html ...>, else first.
    std::size_t at = std::string::npos;
    // In "<html><head><title>" the match is at 6, its closing bracket at 11, and the script goes
    // in at 12. For "<header>" the character after the match is "e", so the search goes on. A head
    // tag that is never closed leaves at unset for the fallbacks below.
    for (std::size_t p = low.find("<head"); p != std::string::npos; p = low.find("<head", p + 1)) {
        const char next = p + 5 < low.size() ? low[p + 5] : '\0';
        if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
            const auto close = low.find('>', p);
            if (close != std::string::npos) at = close + 1;
            break;
        }
    }
    if (at == std::string::npos) {
        const auto p = low.find("<html");
        if (p != std::string::npos) {
            const auto close = low.find('>', p);
            if (close != std::string::npos) at = close + 1;
        }
    }
    if (at == std::string::npos) {
        // Keep a leading doctype first so the page stays in standards mode.
        at = 0;
        // For "<!doctype html><p>" the bracket is at 14, so the script goes in at 15. Only a
        // doctype at the very first byte counts.
        if (low.rfind("<!doctype", 0) == 0) {
            const auto close = low.find('>');
            if (close != std::string::npos) at = close + 1;
        }
    }
    std::string out(html.substr(0, at));
    out += tag;
    out += html.substr(at);
    return out;
}

}  // namespace ravlin
