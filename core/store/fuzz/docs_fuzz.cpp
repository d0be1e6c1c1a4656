// Fuzz target for the stored-document readers: every reader gets the same bytes. Whatever reads
// must write back to a text that reads to the same value, and write the same text again.
// Built and run by scripts/fuzz.sh; not part of the normal build.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velmorant/store/documents/capabilities.hpp"
#include "velmorant/store/documents/compose_doc.hpp"
#include "velmorant/store/documents/draft_lists.hpp"
#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/label_op.hpp"
#include "velmorant/store/documents/local_undo.hpp"
#include "velmorant/store/documents/message_state.hpp"
#include "velmorant/store/documents/rule_spec.hpp"
#include "velmorant/store/documents/swipes.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// read(text) -> expected-like; write(value) -> text.
template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  auto first = read(text);
  if (!first) return;
  const std::string written = write(*first);
  auto second = read(written);
  check(second.has_value());
  check(*second == *first);
  check(write(*second) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmorant;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto doc = json::Document::parse(text); !doc) check(!doc.error().message.empty());

  round_trip(text, outbox::parse_inverse_json, outbox::inverse_to_json);
  round_trip(text, labels::parse_label_op, labels::label_op_to_json);
  round_trip(text, undo::parse_correction_inverse, undo::correction_inverse_to_json);
  round_trip(text, undo::parse_group, undo::group_to_json);
  round_trip(text, json::parse_compose_doc, json::compose_doc_to_json);
  round_trip(text, json::parse_addresses, json::addresses_to_json);
  round_trip(text, json::parse_original_files, json::original_files_to_json);
  round_trip(text, swipes::parse_swipes, swipes::write_swipes);
  round_trip(text, rules::parse_condition, rules::write_condition);
  (void)rules::read_compiled_rule(text);
  (void)rules::parse_refusal(text);

  const AccountCapabilities caps = capabilities::parse_capabilities(size % 2 == 0, text);
  check(capabilities::parse_capabilities(size % 2 == 0, capabilities::write_capabilities(caps)) == caps);
  return 0;
}
