#pragma once
// The tool's document ~/.ravlin/ravlin.json. Every operation re-reads the
// file; every write is atomic and every read-modify-write is serialised,
// inside the process and between processes.
#include <cstddef>
#include <functional>
#include <string>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/result.h"

namespace ravlin::config {

// A sane bound for the written document (a real one is a few KiB).
inline constexpr std::size_t kMaxDocumentSize = std::size_t{16} << 20;

// The document written in its one normal form (sorted keys, two-space indent,
// no final newline). Throws for invalid UTF-8 in a string, nesting deeper
// than kMaxJsonDepth and a written form over kMaxDocumentSize.
std::string serialize_document(const Document& doc);

// A copy for the debug log: "***" for the value of every member named like a
// secret (API keys, tokens, secrets, passwords, credentials, authorization
// headers, cookies, webhooks) and for every text that looks like one (bearer
// credentials, well-known token prefixes, addresses with passwords, long
// random runs).
Document masked(const Document& doc);

// A missing file is an empty object.
Result<Document> load_config();
// Refuses anything but an object (the tool's document is always one).
Status store_config(const Document& doc);

// What a change asks of update_config.
enum class Update { write, skip };

// Load, change, store under the document's lock, so concurrent updates never
// lose each other. The change answers whether to write; when it fails,
// nothing is written and its message is the update's.
Status update_config(const std::function<Result<Update>(Document&)>& change);

}  // namespace ravlin::config
