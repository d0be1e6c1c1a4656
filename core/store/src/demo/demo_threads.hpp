// The written part of the demo mailbox: its people, its 18 threads with their messages, and the
// five templates of the filler mail. Private to the demo seed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/triage/split.hpp"

namespace velmorant::demo {

struct Person {
  std::string_view name;
  std::string_view email;
};

// The user's own address and the name its own messages carry.
inline constexpr std::string_view kAccountEmail = "you@studio.example";
inline constexpr std::string_view kAccountName = "You";
inline constexpr std::string_view kMeName = "Me";

struct WrittenMessage {
  Person sender;
  std::string body;
  std::int64_t age_minutes = 0;  // sent this long before the seeding
};

struct WrittenThread {
  std::string_view key;
  std::string_view folder;  // remote id
  std::string_view subject;
  std::optional<Triage> split;  // none: no decision is stored
  bool unread = false;
  bool flagged = false;
  bool has_attachments = false;
  std::vector<std::string_view> labels;  // remote ids
  std::optional<std::string_view> summary;
  std::vector<WrittenMessage> messages;  // oldest first
};

// The 18 threads in seeding order.
const std::vector<WrittenThread>& written_threads();

struct FillerTemplate {
  std::string_view subject;
  std::string_view text;
  Person sender;
};

extern const std::array<FillerTemplate, 5> kFillerTemplates;

}  // namespace velmorant::demo
