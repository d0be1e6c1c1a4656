// What the Gmail fuzz target and the replay test run over one input: every reader of service
// answers, header texts and stored state gets the same bytes and must read them or refuse them
// cleanly; what reads and is written again must read back the same.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "../src/attachment_stream.hpp"
#include "../src/batch.hpp"
#include "../src/drafts.hpp"
#include "../src/errors.hpp"
#include "../src/model.hpp"
#include "../src/part_stream.hpp"
#include "../src/readers.hpp"

namespace velmorant::gmail::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// The bytes a streamed reader hands on.
struct KeptBytes final : ByteSink {
  std::string bytes;
  bool restart() override {
    bytes.clear();
    return true;
  }
  bool write(std::span<const std::uint8_t> more) override {
    bytes.append(reinterpret_cast<const char*>(more.data()), more.size());
    return true;
  }
};

// What the streamed readers make of a text given in two pieces, cut at `cut`: the bytes handed on
// and the verdict, as one text.
inline std::string streamed(std::string_view text, std::size_t cut, bool part) {
  auto kept = std::make_shared<KeptBytes>();
  std::string verdict;
  if (part) {
    PartStream stream("1", kept);
    check(stream.begin());
    if (stream.write(text.substr(0, cut))) (void)stream.write(text.substr(cut));
    auto found = stream.finish();
    if (!found) {
      verdict = "error " + found.error();
    } else if (!*found) {
      verdict = "none";
    } else {
      verdict = (*found)->attachment_id.value_or("within") + " " + std::to_string((*found)->size) + " " +
                std::to_string((*found)->read_again_at);
    }
  } else {
    AttachmentStream stream(kept);
    check(stream.begin());
    if (stream.write(text.substr(0, cut))) (void)stream.write(text.substr(cut));
    auto size = stream.finish();
    verdict = size ? std::to_string(*size) : "error " + size.error();
  }
  return verdict + ":" + kept->bytes;
}

inline void one_input(std::string_view text) {
  constexpr std::int64_t kNowMs = 1'780'000'000'000;
  if (auto doc = json::Document::parse(text)) {
    const json::Value& root = doc->root();
    (void)model::walk_parts(root);
    if (const json::Value* payload = model::member(root, "payload")) {
      (void)model::walk_parts(*payload);
      (void)model::read_header_fields(*payload);
    }
    (void)model::read_message(root);
    (void)model::read_header_fields(root);
    (void)read_history_page(root, "7");
    (void)read_labels(root);
    (void)read_profile_total(root);
    if (const json::Value* colour = model::member(root, "color")) (void)colour_from_gmail(*colour);
  }
  (void)map_api_error(429, text, text, ErrorContext::Plain, kNowMs);
  (void)map_api_error(400, text, std::nullopt, ErrorContext::PageToken, kNowMs);
  (void)map_api_error(403, text, std::nullopt, ErrorContext::Plain, kNowMs);
  (void)retry_after_from_message(text, kNowMs);
  // The first line is the batch answer's content type, the rest its body.
  const auto nl = text.find('\n');
  const std::string_view type = text.substr(0, nl);
  const std::string_view body = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  (void)batch::parse_response(type, body);
  (void)batch::parse_response("multipart/mixed; boundary=b", text);
  // A state read, written and read again stays the same from then on (the first writing may
  // settle the version of an unversioned state).
  const KeptState kept = KeptState::parse(KeptState::parse(std::string(text)).to_json());
  const std::string written = kept.to_json();
  const KeptState again = KeptState::parse(written);
  check(again == kept && again.to_json() == written);
  (void)model::decode_words(text);
  (void)model::parse_address_list(text);
  (void)model::parse_references(text);
  (void)model::decode_data(text);
  // A streamed answer reads the same wherever it is cut.
  for (const bool part : {false, true}) check(streamed(text, text.size(), part) == streamed(text, text.size() / 2, part));
  if (auto cursor = read_cursor(text)) {
    const std::string cursor_text = write_cursor(*cursor);
    check(read_cursor(cursor_text) == cursor);
  }
}

}  // namespace velmorant::gmail::fuzz
