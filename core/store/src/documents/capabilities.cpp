#include "velmorant/store/documents/capabilities.hpp"

#include <array>

#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant {
namespace capabilities {
namespace {

constexpr std::array<std::string_view, 9> kFields{
    "stable_message_ids", "server_deferred_send", "server_search", "focused_signal", "people_search",
    "thread_hint",        "change_feed",          "label_catalog", "create_folders"};

// The nine slots as read: Booleans and texts, empty until a member fills them.
struct Slots {
  std::array<bool, 9> flags{};
  std::array<std::string, 9> texts;
};

bool is_text_slot(std::size_t i) { return i >= 5 && i <= 7; }

std::optional<Slots> read_slots(std::string_view text) {
  auto doc = json::Document::parse(text);
  if (!doc) return std::nullopt;
  json::Decoder d(*doc);
  Slots s;
  // Every member may be missing; a present one must have its JSON type (null included).
  const json::RecordShape shape{"struct StoredCapabilities", kFields, 0x1FF};
  auto r = json::read_record(d, doc->root(), shape, [&](std::size_t i, const json::Value& v) -> json::Visit {
    if (is_text_slot(i)) {
      auto t = d.string(v);
      if (!t) return std::unexpected(t.error());
      s.texts[i] = std::move(*t);
    } else {
      auto b = d.boolean(v);
      if (!b) return std::unexpected(b.error());
      s.flags[i] = *b;
    }
    return {};
  });
  if (!r) return std::nullopt;
  return s;
}

}  // namespace

std::string write_capabilities(const AccountCapabilities& c) {
  constexpr std::array<std::string_view, 3> kHints{"reliable", "hint_only", "none"};
  constexpr std::array<std::string_view, 2> kFeeds{"container", "account"};
  constexpr std::array<std::string_view, 3> kCatalogs{"full", "fixed_names", "messages_only"};
  std::string out = "{\"stable_message_ids\":";
  json::append_bool(out, c.stable_message_ids);
  out += ",\"server_deferred_send\":";
  json::append_bool(out, c.server_deferred_send);
  out += ",\"server_search\":";
  json::append_bool(out, c.server_search);
  out += ",\"focused_signal\":";
  json::append_bool(out, c.focused_signal);
  out += ",\"people_search\":";
  json::append_bool(out, c.people_search);
  out += ",\"thread_hint\":";
  json::append_string(out, kHints[static_cast<std::size_t>(c.thread_hint)]);
  out += ",\"change_feed\":";
  json::append_string(out, kFeeds[static_cast<std::size_t>(c.change_feed)]);
  out += ",\"label_catalog\":";
  json::append_string(out, kCatalogs[static_cast<std::size_t>(c.label_catalog)]);
  out += ",\"create_folders\":";
  json::append_bool(out, c.create_folders);
  out += '}';
  return out;
}

AccountCapabilities parse_capabilities(bool multi, std::string_view text) {
  AccountCapabilities c;
  c.membership = multi ? Membership::Multi : Membership::Exclusive;
  auto slots = read_slots(text);
  if (!slots) return c;
  const Slots& s = *slots;
  c.stable_message_ids = s.flags[0];
  c.server_deferred_send = s.flags[1];
  c.server_search = s.flags[2];
  c.focused_signal = s.flags[3];
  c.people_search = s.flags[4];
  c.thread_hint = s.texts[5] == "reliable"    ? ThreadHint::Reliable
                  : s.texts[5] == "hint_only" ? ThreadHint::HintOnly
                                              : ThreadHint::None;
  c.change_feed = s.texts[6] == "account" ? ChangeFeed::PerAccount : ChangeFeed::PerContainer;
  c.label_catalog = s.texts[7] == "full"          ? LabelCatalog::Full
                    : s.texts[7] == "fixed_names" ? LabelCatalog::FixedNames
                                                  : LabelCatalog::MessagesOnly;
  c.create_folders = s.flags[8];
  return c;
}

}  // namespace capabilities

namespace accounts {

Result<AccountCapabilities> membership_and_capabilities(db::Connection& conn, std::int64_t account_id) {
  constexpr std::string_view kSql = "SELECT membership, capabilities FROM account WHERE id = ?1";
  auto st = conn.prepare(kSql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, account_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return not_found();
  auto membership = st->get_text(0);
  if (!membership) return std::unexpected(membership.error());
  auto text = st->get_text(1);
  if (!text) return std::unexpected(text.error());
  return capabilities::parse_capabilities(*membership == "multi", *text);
}

Result<ThreadHint> thread_hint(db::Connection& conn, std::int64_t account_id) {
  auto caps = membership_and_capabilities(conn, account_id);
  if (!caps) return std::unexpected(caps.error());
  return caps->thread_hint;
}

Result<std::optional<std::int64_t>> find_by_address(db::Connection& conn, std::string_view provider,
                                                    std::string_view address) {
  constexpr std::string_view kSql =
      "SELECT id FROM account WHERE provider = ?1 AND email = ?2 COLLATE NOCASE\n         ORDER BY id LIMIT 1";
  return conn.query_int64(kSql, provider, address);
}

}  // namespace accounts
}  // namespace velmorant
