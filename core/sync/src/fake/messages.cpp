// Demo messages: building one from a header record, and the copies the look-ups hand out.
#include "velmorant/sync/fake_mailbox.hpp"
#include "velmorant/text/html_escape.hpp"

namespace velmorant::fake {

// Turns header records into full demo messages and copies parts of stored messages out for
// look-ups. The text is escaped before it goes between the tags, so markup characters in a snippet
// show as text.
std::string paragraph_html(std::string_view text) {
  std::string out = "<p>";
  write_html_escaped(text, out);
  out += "</p>";
  return out;
}

// The recipients and reply links are copied into the separate headers before the record is moved
// into the message, since reading them afterwards would find moved-from values.
DemoMessage full_message(RemoteMessage header) {
  DemoMessage m;
  m.html = paragraph_html(header.snippet);
  m.headers.to = header.recipients;
  m.headers.references = header.references;
  m.headers.in_reply_to = header.in_reply_to;
  header.headers.reset();
  m.header = std::move(header);
  return m;
}

// Unknown ids are skipped, so the result can be shorter than ids and must be matched by id, not by
// position. An id asked for twice is answered twice.
std::vector<MessageBody> message_bodies(const MailboxState& state, const std::vector<std::string>& ids) {
  std::vector<MessageBody> out;
  for (const auto& id : ids) {
    const DemoMessage* m = state.find(id);
    if (m == nullptr) continue;
    MessageBody body{id, m->html, true, m->headers, {}};
    for (const auto& a : m->attachments) body.attachments.push_back(a.part);
    out.push_back(std::move(body));
  }
  return out;
}

std::vector<HeadersOf> message_headers(const MailboxState& state, const std::vector<std::string>& ids) {
  std::vector<HeadersOf> out;
  for (const auto& id : ids) {
    if (const DemoMessage* m = state.find(id)) out.push_back({id, m->headers});
  }
  return out;
}

std::vector<RemoteMessage> messages_by_id(const MailboxState& state, const std::vector<std::string>& ids) {
  std::vector<RemoteMessage> out;
  for (const auto& id : ids) {
    const DemoMessage* m = state.find(id);
    if (m == nullptr) continue;
    out.push_back(m->header);
    // Stored header records carry no full headers, so they are filled into the copy, leaving the
    // state untouched.
    if (state.full_detail) out.back().headers = m->headers;
  }
  return out;
}

}  // namespace velmorant::fake
