// The compose document: the rich-text body of a draft or a signature, kept as JSON in
// `draft.doc_json`, `draft.signature_json` and `account.signature_json`.
//
// Written form (compact): {"blocks":[...]} where each block is
// {"block":"text","kind":{"kind":"paragraph"},"dir":"rtl","spans":[{"text":"Hi","bold":true}]} or
// {"block":"table","header_rows":1,"rows":[{"cells":[{"blocks":[<text block without "block">],"col_span":2}]}]}.
// Optional members are left out when absent (style flags when false, spans of 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velmorant/sanitize/compose_doc.hpp"
#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

namespace json {

// The document's JSON text; the empty document is {"blocks":[]}. Cannot fail.
std::string compose_doc_to_json(const ComposeDoc& doc);
// Reads a compose document; a failure is CoreError::Store "bad draft json: {}" around the
// reading error's text.
[[nodiscard]] Result<ComposeDoc> parse_compose_doc(std::string_view text);

}  // namespace json
}  // namespace velmorant
