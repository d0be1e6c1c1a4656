#include "readers.hpp"

#include "text_util.hpp"
#include "velmorant/graph/time.hpp"
#include "velmorant/sanitize/text_convert.hpp"

namespace velmorant::graph {
namespace {

// Moves a string member out of the element (the element is read once and dropped).
std::optional<std::string> take_string(Json& v, std::string_view key) {
  Json* m = gjson::member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return std::move(m->get_ref<std::string&>());
}

std::optional<bool> read_focused(const Json& element) {
  const std::string* c = gjson::string_member(element, "inferenceClassification");
  if (!c) return std::nullopt;
  return text::equal_ascii_nocase(*c, "focused");
}

// "flag"."flagStatus" when it is a string.
const std::string* flag_status(const Json& element) {
  const Json* flag = gjson::member(element, "flag");
  return flag ? gjson::string_member(*flag, "flagStatus") : nullptr;
}

std::optional<std::vector<std::string>> take_string_list(Json& v, std::string_view key) {
  Json* m = gjson::member(v, key);
  if (!m || !m->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(m->size());
  for (Json& item : *m) {
    if (item.is_string()) out.push_back(std::move(item.get_ref<std::string&>()));
  }
  return out;
}

}  // namespace

std::optional<ContainerRole> WellKnownRoles::role_of(std::string_view id) const {
  for (const auto& [folder, role] : entries) {
    if (folder == id) return role;
  }
  return std::nullopt;
}

std::string normalize_message_id(std::string_view t) {
  t = text::trim(t);
  while (!t.empty() && t.front() == '<') t.remove_prefix(1);
  while (!t.empty() && t.back() == '>') t.remove_suffix(1);
  return std::string(text::trim(t));
}

std::optional<PageCursor> read_next_link(const Json& response) {
  if (const std::string* next = gjson::string_member(response, "@odata.nextLink")) return PageCursor::more(*next);
  if (const std::string* delta = gjson::string_member(response, "@odata.deltaLink")) return PageCursor::done(*delta);
  return std::nullopt;
}

std::optional<LabelColour> category_colour(std::string_view color) {
  if (color.size() > 15) return std::nullopt;
  const std::string c = text::ascii_lower(color);
  if (c == "none") return LabelColour::grey;
  static constexpr LabelColour kPresets[] = {
      LabelColour::red,   LabelColour::orange, LabelColour::brown,  LabelColour::amber, LabelColour::green,
      LabelColour::mint,  LabelColour::lime,   LabelColour::sky,    LabelColour::violet, LabelColour::pink,
      LabelColour::slate, LabelColour::slate,  LabelColour::grey,   LabelColour::grey,  LabelColour::grey,
      LabelColour::red,   LabelColour::orange, LabelColour::brown,  LabelColour::amber, LabelColour::green,
      LabelColour::cyan,  LabelColour::lime,   LabelColour::indigo, LabelColour::violet, LabelColour::pink};
  if (c.size() < 7 || c.size() > 8 || c.compare(0, 6, "preset") != 0) return std::nullopt;
  const std::string_view n = std::string_view(c).substr(6);
  if (n.size() == 2 && n[0] == '0') return std::nullopt;
  int value = 0;
  for (char d : n) {
    if (d < '0' || d > '9') return std::nullopt;
    value = value * 10 + (d - '0');
  }
  if (value > 24) return std::nullopt;
  return kPresets[value];
}

std::string_view colour_preset(LabelColour colour) {
  switch (colour) {
    case LabelColour::red: return "preset0";
    case LabelColour::orange: return "preset1";
    case LabelColour::amber: return "preset3";
    case LabelColour::lime: return "preset6";
    case LabelColour::green: return "preset4";
    case LabelColour::mint: return "preset5";
    case LabelColour::cyan: return "preset20";
    case LabelColour::sky: return "preset7";
    case LabelColour::indigo: return "preset22";
    case LabelColour::violet: return "preset8";
    case LabelColour::pink: return "preset9";
    case LabelColour::brown: return "preset2";
    case LabelColour::slate: return "preset10";
    case LabelColour::grey: return "preset12";
  }
  return "preset12";
}

std::optional<RemoteLabel> read_category(const Json& element) {
  const std::string* name = gjson::string_member(element, "displayName");
  if (!name || text::trim(*name).empty()) return std::nullopt;
  RemoteLabel label;
  label.remote_id = *name;
  label.name = *name;
  if (const std::string* color = gjson::string_member(element, "color")) label.colour = category_colour(*color);
  return label;
}

const Json* find_by_display_name(const Json& array, std::string_view name) {
  if (!array.is_array()) return nullptr;
  const std::string wanted = text::unicode_lower(name);
  for (const Json& item : array) {
    const std::string* n = gjson::string_member(item, "displayName");
    if (n && text::unicode_lower(*n) == wanted) return &item;
  }
  return nullptr;
}

std::optional<MailAddress> read_recipient(const Json& recipient) {
  const Json* email = gjson::member(recipient, "emailAddress");
  if (!email) return std::nullopt;
  const std::string* address = gjson::string_member(*email, "address");
  if (!address) return std::nullopt;
  MailAddress out{*address, std::nullopt};
  if (const std::string* name = gjson::string_member(*email, "name"); name && !name->empty()) out.name = *name;
  return out;
}

std::optional<std::vector<std::string>> read_string_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

DeltaItem read_delta_item(Json& element, std::string_view folder) {
  Json* id_member = gjson::member(element, "id");
  if (!id_member || !id_member->is_string()) return std::monostate{};
  std::string id = std::move(id_member->get_ref<std::string&>());
  if (gjson::member(element, "@removed")) return id;
  const std::string* received = gjson::string_member(element, "receivedDateTime");
  if (received) {
    RemoteMessage m;
    m.remote_id = std::move(id);
    auto parent = take_string(element, "parentFolderId");
    m.containers.push_back(parent ? std::move(*parent) : std::string(folder));
    m.date = parse_rfc3339_ms(*received).value_or(0);
    if (const std::string* mid = gjson::string_member(element, "internetMessageId")) {
      m.message_id = normalize_message_id(*mid);
    }
    m.provider_thread_id = take_string(element, "conversationId");
    if (const Json* from = gjson::member(element, "from")) m.sender = read_recipient(*from);
    m.subject = take_string(element, "subject").value_or(std::string());
    m.snippet = take_string(element, "bodyPreview").value_or(std::string());
    m.read = gjson::bool_member(element, "isRead").value_or(false);
    const std::string* status = flag_status(element);
    m.flag_state = status && *status == "flagged" ? kFlagFlagged : kFlagNone;
    m.has_attachments = gjson::bool_member(element, "hasAttachments").value_or(false);
    m.draft = gjson::bool_member(element, "isDraft").value_or(false);
    m.focused = read_focused(element);
    m.labels = take_string_list(element, "categories").value_or(std::vector<std::string>());
    return m;
  }
  MessageUpdate u;
  u.remote_id = std::move(id);
  u.read = gjson::bool_member(element, "isRead");
  if (const std::string* status = flag_status(element)) u.flagged = *status == "flagged";
  if (auto parent = take_string(element, "parentFolderId")) u.containers = std::vector<std::string>{std::move(*parent)};
  u.focused = read_focused(element);
  u.labels = take_string_list(element, "categories");
  return u;
}

ProviderResult<ContainerPage> read_delta_page(std::string folder, Json& response) {
  auto next = read_next_link(response);
  if (!next) return std::unexpected(ProviderError::transient("delta response without a next or delta link"));
  ContainerPage page;
  page.next = std::move(*next);
  if (Json* value = gjson::member(response, "value"); value && value->is_array()) {
    for (Json& element : *value) {
      const std::string* id = gjson::string_member(element, "id");
      const std::string* key = gjson::string_member(element, "changeKey");
      if (id && key) page.draft_versions.push_back(DraftVersion{*id, *key});
      DeltaItem item = read_delta_item(element, folder);
      if (auto* removed = std::get_if<std::string>(&item)) {
        page.to_locate.push_back(std::move(*removed));
      } else if (auto* update = std::get_if<MessageUpdate>(&item)) {
        page.updates.push_back(std::move(*update));
      } else if (auto* message = std::get_if<RemoteMessage>(&item)) {
        page.messages.push_back(std::move(*message));
      }
    }
  }
  page.container = std::move(folder);
  return page;
}

std::vector<RemoteMessage> keep_full_messages(Json& value) {
  std::vector<RemoteMessage> out;
  if (!value.is_array()) return out;
  for (Json& element : value) {
    DeltaItem item = read_delta_item(element, "");
    if (auto* message = std::get_if<RemoteMessage>(&item)) out.push_back(std::move(*message));
  }
  return out;
}

std::vector<MailAddress> read_recipients(const Json& value) {
  std::vector<MailAddress> out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    if (auto address = read_recipient(item)) out.push_back(std::move(*address));
  }
  return out;
}

MessageHeaders read_headers(const Json& message) {
  MessageHeaders h;
  // never destroyed: the core's threads may still use it while the process exits
  static const Json& kNull = *new Json;
  const auto list = [&](std::string_view key) {
    const Json* m = gjson::member(message, key);
    return read_recipients(m ? *m : kNull);
  };
  h.to = list("toRecipients");
  h.cc = list("ccRecipients");
  h.reply_to = list("replyTo");
  if (const std::string* type = gjson::string_member(message, "@odata.type")) {
    const auto ends_with = [&](std::string_view tail) {
      return type->size() >= tail.size() && type->compare(type->size() - tail.size(), tail.size(), tail) == 0;
    };
    h.has_invite = ends_with("eventMessage") || ends_with("eventMessageRequest");
  }
  const Json* headers = gjson::member(message, "internetMessageHeaders");
  if (headers && headers->is_array()) {
    for (const Json& item : *headers) {
      const std::string* n = gjson::string_member(item, "name");
      const std::string* v = gjson::string_member(item, "value");
      const std::string_view name = n ? std::string_view(*n) : std::string_view();
      const std::string value = v ? *v : std::string();
      if (text::equal_ascii_nocase(name, "List-Id")) {
        h.list_id = value;
      } else if (text::equal_ascii_nocase(name, "References")) {
        h.references.clear();
        text::for_each_token(value, [&](std::string_view token) {
          std::string id = normalize_message_id(token);
          if (!id.empty()) h.references.push_back(std::move(id));
        });
      } else if (text::equal_ascii_nocase(name, "Precedence")) {
        h.precedence = value;
      } else if (text::equal_ascii_nocase(name, "In-Reply-To")) {
        std::optional<std::string> first;
        text::for_each_token(value, [&](std::string_view token) {
          if (!first) first = normalize_message_id(token);
        });
        h.in_reply_to = std::move(first);
      } else if (text::equal_ascii_nocase(name, "Auto-Submitted")) {
        h.auto_submitted = value;
      } else if (text::equal_ascii_nocase(name, "List-Unsubscribe")) {
        h.list_unsubscribe = value;
      }
    }
  }
  return h;
}

std::optional<RemoteAttachment> read_attachment(const Json& element) {
  const std::string* id = gjson::string_member(element, "id");
  if (!id) return std::nullopt;
  RemoteAttachment a;
  a.remote_id = *id;
  if (const std::string* name = gjson::string_member(element, "name")) a.filename = *name;
  const std::string* type = gjson::string_member(element, "contentType");
  a.mime = type ? *type : std::string("application/octet-stream");
  if (const std::string* cid = gjson::string_member(element, "contentId")) {
    std::string normal = normalize_message_id(*cid);
    if (!normal.empty()) a.content_id = std::move(normal);
  }
  a.size = gjson::uint_member(element, "size").value_or(0);
  a.is_inline = gjson::bool_member(element, "isInline").value_or(false);
  return a;
}

std::vector<RemoteAttachment> read_attachments(const Json& message) {
  std::vector<RemoteAttachment> out;
  const Json* list = gjson::member(message, "attachments");
  if (!list || !list->is_array()) return out;
  for (const Json& element : *list) {
    if (auto a = read_attachment(element)) out.push_back(std::move(*a));
  }
  return out;
}

MessageBody read_body(std::string remote_id, Json& message) {
  MessageBody b;
  b.remote_id = std::move(remote_id);
  b.is_html = true;
  if (Json* body = gjson::member(message, "body")) {
    if (auto content = take_string(*body, "content")) b.content = std::move(*content);
    const std::string* type = gjson::string_member(*body, "contentType");
    if (type && type->size() == 4 && text::equal_ascii_nocase(*type, "text")) b.is_html = false;
  }
  b.headers = read_headers(message);
  b.attachments = read_attachments(message);
  return b;
}

ProviderResult<std::string> required_id(const Json& answer) {
  if (const std::string* id = gjson::string_member(answer, "id")) return *id;
  return std::unexpected(ProviderError::transient("response without an id"));
}

std::string body_html(const Json& message) {
  const Json* body = gjson::member(message, "body");
  if (!body) return {};
  const std::string* content = gjson::string_member(*body, "content");
  const std::string text = content ? *content : std::string();
  const std::string* type = gjson::string_member(*body, "contentType");
  if (type && !(type->size() == 4 && text::equal_ascii_nocase(*type, "html"))) return html::text_to_html(text);
  return text;
}

std::vector<ListedAttachment> read_attachment_listing(const Json& answer) {
  std::vector<ListedAttachment> out;
  const Json* value = gjson::member(answer, "value");
  if (!value || !value->is_array()) return out;
  for (const Json& item : *value) {
    if (gjson::bool_member(item, "isInline").value_or(false)) continue;
    const std::string* id = gjson::string_member(item, "id");
    const std::string* name = gjson::string_member(item, "name");
    if (!id || !name) continue;
    out.push_back(ListedAttachment{*id, *name, gjson::uint_member(item, "size").value_or(0)});
  }
  return out;
}

}  // namespace velmorant::graph
