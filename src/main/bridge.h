#pragma once
// What the page sees of the core: `window.__RAVLIN__ = { invoke(cmd, args,
// host?) -> Promise, open(target), describe(text) }`, installed before any
// page script runs, in the window (commands as requests to the page's own
// scheme, open and save as script messages) and in browser mode (fetch).
// invoke resolves with the command's value and rejects with its message, as
// `call` prints them; a host other than this machine runs the
// command there. Each reply also carries the codes and parameters of the
// catalogue texts in it (base/messages.h); the bridge keeps the latest ones
// and describe(text) answers {code, params} for a text it delivered, so the
// page can word it in the user's language.
// In the window, open() answers a promise too: true, or rejected with the
// reason; and save(name, text) writes a text file into the Downloads folder
// (never over an existing one) and answers the path it was saved under.
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ravlin {

// The window's bridge script.
std::string_view bridge_script();
// JS source of the call that settles pending call `id` (the payload embedded
// as a JSON literal, safe for any text; `texts_json` from reply_texts).
std::string reply_script(unsigned long long id, bool ok, const std::string& payload_json,
                         std::string_view texts_json = "null");
// The catalogue texts in a reply value or message, as page JSON; "null" when none.
std::string reply_texts(const Json& payload);
// Serialises a reply value for the page: invalid UTF-8 replaced, U+2028/2029 escaped.
template <class J>
std::string to_page_json(const J& value);
// Browser mode's answer to a command call: {"ok": true, "value": …} or
// {"ok": false, "error": "<message>"}, with "texts" when the catalogue knows some.
Json page_answer(const Result<Json>& outcome);

// The request header that carries browser mode's session secret (a custom
// header: no browser adds it to a request by itself).
inline constexpr std::string_view kSessionHeader = "X-Ravlin-Session";

// Browser mode's bridge script: takes the secret from the address's fragment
// (#token=...), keeps it in sessionStorage and sends it with every call.
std::string_view browser_bridge_script();
// index.html with the browser bridge inserted as the first thing in <head>.
std::string inject_bridge(std::string_view html);

}  // namespace ravlin
