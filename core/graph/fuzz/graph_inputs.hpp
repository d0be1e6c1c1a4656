// What the Graph fuzz target and the replay test run over one input: every reader of service
// answers and stored texts gets the same bytes and must read them or refuse them cleanly; what
// reads and is written again must read back the same.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../src/batch.hpp"
#include "../src/readers.hpp"
#include "velmorant/graph/errors.hpp"
#include "velmorant/graph/kept_state.hpp"
#include "velmorant/graph/time.hpp"
#include "velmorant/http/retry_after.hpp"

namespace velmorant::graph::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline void one_input(std::string_view text) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'780'000'000));
  if (auto doc = gjson::parse(text)) {
    Json a = *doc;
    (void)read_batch(a, now);
    Json b = *doc;
    (void)read_delta_page("folder", b);
    Json c = *doc;
    (void)read_body("id", c);
    (void)read_headers(*doc);
    (void)read_attachments(*doc);
    (void)read_next_link(*doc);
    (void)read_category(*doc);
    (void)read_attachment_listing(*doc);
    (void)required_id(*doc);
    (void)body_html(*doc);
    if (Json* value = gjson::member(c, "value")) (void)keep_full_messages(*value);
  }
  if (auto kept = read_kept_state(text)) {
    const std::string written = write_kept_state(*kept);
    auto again = read_kept_state(written);
    check(again.has_value() && *again == *kept && write_kept_state(*again) == written);
  }
  (void)errors::error_body(text);
  (void)errors::claims_from_header(text);
  (void)errors::from_response(429, text, text, text, now);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  if (auto delay = http::retry_after(text, now_ms)) {
    check(*delay >= std::chrono::milliseconds(0) && *delay <= http::kMaxRetryAfter);
  }
  (void)http::parse_http_date(text, now_ms / 1000);
  if (auto ms = parse_rfc3339_ms(text)) {
    const std::string formatted = format_rfc3339_ms(*ms);
    if (formatted.size() == 20) {
      auto back = parse_rfc3339_ms(formatted);
      check(back.has_value() && *back <= *ms && *ms - *back < 1000);
    }
  }
}

}  // namespace velmorant::graph::fuzz
