#include "drafts.hpp"

#include <algorithm>

#include "text_util.hpp"
#include "velmorant/graph/address.hpp"
#include "velmorant/sanitize/base64.hpp"
#include "velmorant/sanitize/compose_render.hpp"
#include "velmorant/text/json_escape.hpp"
#include "velmorant/store/documents/json_writer.hpp"

namespace velmorant::graph::drafts {

std::string recipients_json(const std::vector<MailAddress>& addresses) {
  std::string out = "[";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"emailAddress\":{\"address\":";
    json::write_escaped_str(addresses[i].email, out);
    out += ",\"name\":";
    json::write_escaped_str(addresses[i].name.value_or(std::string()), out);
    out += "}}";
  }
  out += ']';
  return out;
}

std::string draft_content(const OutgoingDraft& draft, const std::optional<std::string>& tail) {
  std::string wrapped = "<div id=\"vl-compose\">" + compose::render_outgoing_html(draft.document) + "</div>";
  if (!draft.include_quote || !tail) return wrapped;
  const std::string lower = text::ascii_lower(*tail);
  const auto open = lower.find("<body");
  const auto close = open == std::string::npos ? std::string::npos : lower.find('>', open);
  if (close == std::string::npos) return wrapped + *tail;
  return tail->substr(0, close + 1) + wrapped + tail->substr(close + 1);
}

namespace {

std::string mark_member(const std::string& mark) {
  std::string out = "\"singleValueExtendedProperties\":[{\"id\":";
  json::write_escaped_str(kMarkProperty, out);
  out += ",\"value\":";
  json::write_escaped_str(mark, out);
  out += "}]";
  return out;
}

}  // namespace

std::string message_json(const OutgoingDraft& draft, const std::optional<std::string>& tail,
                         const std::optional<std::string>& mark) {
  std::string out = "{\"bccRecipients\":" + recipients_json(draft.bcc) + ",\"body\":{\"content\":";
  json::write_escaped_str(draft_content(draft, tail), out);
  out += ",\"contentType\":\"HTML\"},\"ccRecipients\":" + recipients_json(draft.cc) + ",";
  if (mark) out += mark_member(*mark) + ",";
  out += "\"subject\":";
  json::write_escaped_str(draft.subject, out);
  out += ",\"toRecipients\":" + recipients_json(draft.to) + "}";
  return out;
}

std::string reply_json(const std::optional<std::string>& mark) {
  if (!mark) return "{}";
  return "{\"message\":{" + mark_member(*mark) + "}}";
}

std::string marked_query(std::string_view mark) {
  // OData string literals double their quotes.
  std::string quoted;
  for (char c : mark) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  const std::string filter = "singleValueExtendedProperties/Any(ep: ep/id eq '" + std::string(kMarkProperty) +
                             "' and ep/value eq '" + quoted + "')";
  return "?$filter=" + encode_query(filter) + "&$select=id,isDraft,body,internetMessageId&$top=1";
}

std::string file_attachment_json(std::string_view name, const std::optional<std::string>& content_type,
                                 std::string_view bytes) {
  // The Base64 text is written straight into the document: the file's bytes are encoded once.
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 200 + name.size());
  out += "{\"@odata.type\":\"#microsoft.graph.fileAttachment\",\"contentBytes\":\"";
  out += base64::encode(bytes);
  out += "\",\"contentType\":";
  json::write_escaped_str(content_type.value_or("application/octet-stream"), out);
  out += ",\"name\":";
  json::write_escaped_str(name, out);
  out += '}';
  return out;
}

std::string upload_session_json(std::string_view name, const std::optional<std::string>& content_type,
                                std::uint64_t size) {
  std::string out = "{\"AttachmentItem\":{\"attachmentType\":\"file\",\"contentType\":";
  json::write_escaped_str(content_type.value_or("application/octet-stream"), out);
  out += ",\"name\":";
  json::write_escaped_str(name, out);
  out += ",\"size\":";
  json::append_uint(out, size);
  out += "}}";
  return out;
}

Split split_known(std::vector<ListedAttachment> listing, const std::vector<KnownFile>& files) {
  Split s;
  for (ListedAttachment& a : listing) {
    const bool known = std::any_of(files.begin(), files.end(), [&](const KnownFile& f) { return f.id && *f.id == a.id; });
    (known ? s.matched : s.unmatched).push_back(std::move(a));
  }
  return s;
}

std::vector<std::size_t> candidates(const std::vector<ListedAttachment>& items, std::string_view name,
                                    std::uint64_t size) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].name == name && items[i].size >= size && items[i].size - size <= kSizeSlack) out.push_back(i);
  }
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return items[a].size < items[b].size; });
  return out;
}

std::optional<ListedAttachment> take_matching(Split& lists, const KnownFile& known) {
  if (known.id) {
    for (std::size_t i = 0; i < lists.matched.size(); ++i) {
      if (lists.matched[i].id == *known.id) {
        ListedAttachment a = std::move(lists.matched[i]);
        lists.matched.erase(lists.matched.begin() + static_cast<std::ptrdiff_t>(i));
        return a;
      }
    }
    return std::nullopt;
  }
  const auto c = candidates(lists.unmatched, known.name, known.size);
  if (c.empty()) return std::nullopt;
  ListedAttachment a = std::move(lists.unmatched[c.front()]);
  lists.unmatched.erase(lists.unmatched.begin() + static_cast<std::ptrdiff_t>(c.front()));
  return a;
}

}  // namespace velmorant::graph::drafts
