#pragma once
// What the page sees of the core: `window.__RAVLIN__ = { invoke(cmd, args,
// host?) -> Promise, open(target) }` (a host other than this machine runs
// the command there), installed before any page script runs, in the
// window (a script message handler) and in browser mode (fetch). In the
// window, open() answers a promise too: true, or rejected with the reason;
// and save(name, text) writes a text file into the Downloads folder (never
// over an existing one) and answers the path it was saved under.
#include <string>
#include <string_view>

namespace ravlin {

// The window's bridge script.
std::string_view bridge_script();
// JS source of the call that settles pending call `id` (the payload embedded
// as a JSON literal, safe for any text).
std::string reply_script(unsigned long long id, bool ok, const std::string& payload_json);
// Serialises a reply value for the page: invalid UTF-8 replaced, U+2028/2029 escaped.
template <class J>
std::string to_page_json(const J& value);

// The request header that carries browser mode's session secret (a custom
// header: no browser adds it to a request by itself).
inline constexpr std::string_view kSessionHeader = "X-Ravlin-Session";

// Browser mode's bridge script: takes the secret from the address's fragment
// (#token=...), keeps it in sessionStorage and sends it with every call.
std::string_view browser_bridge_script();
// index.html with the browser bridge inserted as the first thing in <head>.
std::string inject_bridge(std::string_view html);

}  // namespace ravlin
