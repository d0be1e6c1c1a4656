#include "drafts.hpp"

#include <set>

#include "velmorant/sanitize/compose_render.hpp"
#include "velmorant/text/html_escape.hpp"
#include "velmorant/text/json_escape.hpp"
#include "velmorant/sanitize/sanitizer.hpp"
#include "velmorant/sanitize/text_convert.hpp"

namespace velmorant::gmail {
namespace {

using json::Kind;

bool read_opt_text(const json::Value& v, std::optional<std::string>& out) {
  if (v.kind == Kind::Null) {
    out.reset();
    return true;
  }
  if (v.kind != Kind::String) return false;
  out = v.string;
  return true;
}

bool read_state(const json::Value& root, KeptState& s) {
  if (root.kind != Kind::Object) return false;
  std::set<std::string_view> seen;
  for (const auto& m : root.members) {
    static constexpr std::string_view kKeys[] = {"v", "message_id", "thread_id", "in_reply_to", "references",
                                                 "quote_html", "quote_text", "inline", "original_read",
                                                 "original", "forward"};
    bool known = false;
    for (auto k : kKeys) known = known || k == m.key;
    if (!known) continue;
    if (!seen.insert(m.key).second) return false;
    const json::Value& v = m.value;
    if (m.key == "v") {
      if (v.kind != Kind::Unsigned || v.uint > 255 || v.end - v.start != std::to_string(v.uint).size()) return false;
      s.v = static_cast<std::uint8_t>(v.uint);
    } else if (m.key == "message_id") {
      if (v.kind != Kind::String) return false;
      s.message_id = v.string;
    } else if (m.key == "thread_id") {
      if (!read_opt_text(v, s.thread_id)) return false;
    } else if (m.key == "in_reply_to") {
      if (!read_opt_text(v, s.in_reply_to)) return false;
    } else if (m.key == "quote_html") {
      if (!read_opt_text(v, s.quote_html)) return false;
    } else if (m.key == "quote_text") {
      if (!read_opt_text(v, s.quote_text)) return false;
    } else if (m.key == "original") {
      if (!read_opt_text(v, s.original)) return false;
    } else if (m.key == "references") {
      if (v.kind != Kind::Array) return false;
      for (const auto& item : v.items) {
        if (item.kind != Kind::String) return false;
        s.references.push_back(item.string);
      }
    } else if (m.key == "original_read" || m.key == "forward") {
      if (v.kind != Kind::Bool) return false;
      (m.key == "forward" ? s.forward : s.original_read) = v.boolean;
    } else if (m.key == "inline") {
      if (v.kind != Kind::Array) return false;
      for (const auto& item : v.items) {
        if (item.kind != Kind::Object) return false;
        InlineImage image;
        std::set<std::string_view> fields;
        for (const auto& f : item.members) {
          std::string* target = f.key == "part" ? &image.part
                                : f.key == "content_id" ? &image.content_id
                                : f.key == "filename" ? &image.filename
                                : f.key == "mime" ? &image.mime
                                                  : nullptr;
          if (target == nullptr) continue;
          if (!fields.insert(f.key).second || f.value.kind != Kind::String) return false;
          *target = f.value.string;
        }
        if (fields.size() != 4) return false;
        s.inline_images.push_back(std::move(image));
      }
    }
  }
  return true;
}

void write_key(std::string& out, bool& first, std::string_view key) {
  if (!first) out.push_back(',');
  first = false;
  json::write_escaped_str(key, out);
  out.push_back(':');
}

void write_str(std::string& out, bool& first, std::string_view key, std::string_view value) {
  write_key(out, first, key);
  json::write_escaped_str(value, out);
}

void write_bool(std::string& out, bool& first, std::string_view key, bool value) {
  write_key(out, first, key);
  out += value ? "true" : "false";
}

}  // namespace

KeptState KeptState::parse(const std::optional<std::string>& text) {
  if (!text) return {};
  auto doc = json::Document::parse(*text);
  if (!doc) return {};
  KeptState s;
  if (!read_state(doc->root(), s)) return {};
  return s;
}

std::string KeptState::to_json() const {
  std::string out = "{";
  bool first = true;
  write_key(out, first, "v");
  out += "1";
  write_str(out, first, "message_id", message_id);
  if (thread_id) write_str(out, first, "thread_id", *thread_id);
  if (in_reply_to) write_str(out, first, "in_reply_to", *in_reply_to);
  if (!references.empty()) {
    write_key(out, first, "references");
    json::write_escaped_array(references, out);
  }
  if (quote_html) write_str(out, first, "quote_html", *quote_html);
  if (quote_text) write_str(out, first, "quote_text", *quote_text);
  if (!inline_images.empty()) {
    write_key(out, first, "inline");
    out.push_back('[');
    for (std::size_t i = 0; i < inline_images.size(); ++i) {
      if (i > 0) out.push_back(',');
      bool f = true;
      out.push_back('{');
      write_str(out, f, "part", inline_images[i].part);
      write_str(out, f, "content_id", inline_images[i].content_id);
      write_str(out, f, "filename", inline_images[i].filename);
      write_str(out, f, "mime", inline_images[i].mime);
      out.push_back('}');
    }
    out.push_back(']');
  }
  write_bool(out, first, "original_read", original_read);
  if (original) write_str(out, first, "original", *original);
  write_bool(out, first, "forward", forward);
  out.push_back('}');
  return out;
}

namespace drafts {

std::string escape_html(std::string_view text) { return html_escaped(text); }

std::pair<std::string, std::string> quote_original(bool forward, const json::Value& payload,
                                                   const std::optional<model::BodyPart>& body,
                                                   std::string_view body_text) {
  const auto value = [&](std::string_view name) { return model::header(payload, name).value_or(""); };
  const std::string from = value("From"), date = value("Date"), subject = value("Subject"), to = value("To"),
                    cc = value("Cc");
  std::string html_source;
  std::string text_source;
  if (body && body->is_html) {
    // The whole original goes through the sanitiser: broken or hostile markup cannot leave the
    // quote, and the parts it shows by content id keep their addresses.
    html::SanitizeOptions options;
    options.outgoing = true;
    html_source = html::sanitize_for_display(body_text, options).html;
    text_source = html::html_to_text(html_source);
  } else {
    html_source = html::text_to_html(body_text);
    text_source = std::string(body_text);
  }
  if (forward) {
    std::vector<std::pair<std::string_view, const std::string*>> entries{
        {"From", &from}, {"Date", &date}, {"Subject", &subject}, {"To", &to}};
    if (!cc.empty()) entries.emplace_back("Cc", &cc);
    std::string html_lines, text_lines;
    for (const auto& [name, v] : entries) {
      html_lines += std::string(name) + ": " + escape_html(*v) + "<br>";
      text_lines += std::string(name) + ": " + *v + "\n";
    }
    std::string quote_html =
        "<div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">---------- Forwarded message ---------<br>" +
        html_lines + "</div><br><br>" + html_source + "</div>";
    std::string quote_text = "---------- Forwarded message ---------\n" + text_lines + "\n" + text_source + "\n";
    return {std::move(quote_html), std::move(quote_text)};
  }
  const std::string attribution = "On " + date + ", " + from + " wrote:";
  std::string quoted;
  std::size_t pos = 0;
  while (pos < text_source.size()) {
    const auto nl = text_source.find('\n', pos);
    std::string line;
    if (nl == std::string::npos) {
      line = text_source.substr(pos);
      pos = text_source.size();
    } else {
      line = text_source.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos = nl + 1;
    }
    quoted += line.empty() ? ">\n" : "> " + line + "\n";
  }
  std::string quote_text = attribution + "\n\n" + quoted;
  std::string quote_html =
      "<div class=\"gmail_quote\"><div dir=\"ltr\" class=\"gmail_attr\">" + escape_html(attribution) +
      "<br></div><blockquote class=\"gmail_quote\" style=\"margin:0px 0px 0px 0.8ex;border-left:1px solid "
      "rgb(204,204,204);padding-left:1ex\">" +
      html_source + "</blockquote></div>";
  return {std::move(quote_html), std::move(quote_text)};
}

std::string html_body(const ComposeDoc& doc, bool include_quote, const KeptState& state) {
  std::string out = "<div id=\"vl-compose\">" + compose::render_outgoing_html(doc) + "</div>";
  if (include_quote && state.quote_html) out += "<br>" + *state.quote_html;
  return out;
}

std::string text_body(const ComposeDoc& doc, bool include_quote, const KeptState& state) {
  std::string out = compose::render_plain_text(doc);
  if (include_quote && state.quote_text) out += "\n" + *state.quote_text;
  return out;
}

}  // namespace drafts

void KeptState::fill_from_original(const json::Value& resource, model::PartWalk walk,
                                   std::string_view body_text) {
  // never destroyed: the core's threads may still use it while the process exits
  static const json::Value& kNone = *new json::Value;
  const json::Value* payload_ptr = model::member(resource, "payload");
  const json::Value& payload = payload_ptr != nullptr ? *payload_ptr : kNone;
  if (const std::string* t = model::string_member(resource, "threadId")) thread_id = *t;
  else thread_id.reset();
  std::optional<std::string> id;
  if (auto v = model::header(payload, "Message-ID")) id = model::parse_message_id(*v);
  std::vector<std::string> refs;
  if (auto v = model::header(payload, "References")) refs = model::parse_references(*v);
  if (id && (refs.empty() || refs.back() != *id)) refs.push_back(*id);
  references = std::move(refs);
  in_reply_to = id;
  auto [qh, qt] = drafts::quote_original(forward, payload, walk.body, body_text);
  quote_html = std::move(qh);
  quote_text = std::move(qt);
  inline_images.clear();
  if (walk.body && walk.body->is_html) {
    model::mark_inline(walk.attachments, body_text);
    for (const auto& a : walk.attachments) {
      if (a.is_inline && a.content_id) inline_images.push_back({a.remote_id, *a.content_id, a.filename, a.mime});
    }
  }
  original_read = true;
}

}  // namespace velmorant::gmail
