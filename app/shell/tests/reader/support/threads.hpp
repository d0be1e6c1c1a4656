// Threads for the reader's tests: a few messages with the flags a test names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell::reader::testing {

struct Message {
  std::string from = "ann@example.com";
  std::string name = "Ann";
  bool draft = false;
  bool rtl = false;
  std::vector<std::string> to = {"me@example.com"};
};

inline bindings::MessageHeader header(std::int64_t id, const Message& m) {
  bindings::MessageHeader h;
  h.id = id;
  h.from = bindings::MailAddress{m.name.empty() ? std::nullopt : std::optional<std::string>(m.name), m.from};
  if (m.from.empty()) h.from.reset();
  for (const auto& to : m.to) h.to.push_back(bindings::MailAddress{std::nullopt, to});
  h.subject = "Plans";
  h.dateUnixMs = 1'700'000'000'000 + id * 60'000;
  h.snippet = "Snippet " + std::to_string(id);
  h.isDraft = m.draft;
  h.rtl = m.rtl;
  return h;
}

// Thread 900 of messages 101, 102, … with the given shapes.
inline bindings::ThreadDetail thread(const std::vector<Message>& messages, std::int64_t id = 900) {
  bindings::ThreadDetail detail;
  detail.id = id;
  detail.account = 1;
  detail.ownAddress = "me@example.com";
  detail.subject = "Plans for the week";
  detail.triage = bindings::Triage::decide;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    detail.messages.push_back(header(id * 1000 + 101 + static_cast<std::int64_t>(i), messages[i]));
  }
  return detail;
}

inline bindings::ThreadDetail plainThread(std::size_t count, std::int64_t id = 900) {
  return thread(std::vector<Message>(count), id);
}

inline bindings::BodyResult ready(std::string document, std::uint32_t blocked = 0) {
  bindings::SanitizedHtml html;
  html.document = std::move(document);
  html.remoteImagesBlocked = blocked;
  return bindings::BodyResult{bindings::BodyResult::Ready{std::move(html)}};
}

inline bindings::BodyResult pending() { return bindings::BodyResult{bindings::BodyResult::Pending{}}; }

inline bindings::BodyResult unavailable(bindings::BodyUnavailable reason) {
  return bindings::BodyResult{bindings::BodyResult::Unavailable{reason}};
}

}  // namespace velmorant::shell::reader::testing
