#include "fake_gmail.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "velmorant/sanitize/base64.hpp"
#include "velmorant/text/json_escape.hpp"
#include "velmorant/store/documents/json_reader.hpp"

namespace velmorant::gmail::testing {
namespace {

constexpr std::string_view kApi = "/gmail/v1/users/me";

std::string q(std::string_view s) {
  std::string out;
  json::write_escaped_str(s, out);
  return out;
}

std::string b64(std::string_view bytes) { return base64::encode(bytes, base64::Alphabet::url_safe, false); }

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i] == '+' ? ' ' : s[i]);
    }
  }
  return out;
}

std::string error_body(int status, std::string_view reason, std::string_view message) {
  return "{\"error\":{\"code\":" + std::to_string(status) + ",\"message\":" + q(message) +
         ",\"errors\":[{\"reason\":" + q(reason) + "}]}}";
}

std::vector<std::string> strings(const json::Value* v) {
  std::vector<std::string> out;
  if (v != nullptr && v->kind == json::Kind::Array) {
    for (const auto& i : v->items) {
      if (i.kind == json::Kind::String) out.push_back(i.string);
    }
  }
  return out;
}

const json::Value* get(const json::Value& o, std::string_view key) {
  if (o.kind != json::Kind::Object) return nullptr;
  for (const auto& m : o.members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::string array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + q(items[i]);
  return out + "]";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A header line's value: the optional white space (space, tab) around it, and the line's CR LF.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The headers of a part (unfolded, names as written) and where its body starts.
std::pair<std::vector<std::pair<std::string, std::string>>, std::size_t> read_headers(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t eol = text.find("\r\n", at);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string_view line = text.substr(at, eol - at);
    at = std::min(text.size(), eol + 2);
    if (line.empty()) return {std::move(out), at};
    if ((line.front() == ' ' || line.front() == '\t') && !out.empty()) {
      out.back().second += " " + std::string(trimmed(line));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
  }
  return {std::move(out), text.size()};
}

std::string header_in(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (lower(n) == name) return v;
  return {};
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) && hex(s[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// A parameter of a header value (RFC 2045 5.1), with RFC 2231's continuations ("name*0*=",
// "name*1*=" ...) and charset prefix read; the bytes are kept in their charset (UTF-8 here).
std::string parameter_of(std::string_view value, std::string_view name) {
  std::map<int, std::pair<bool, std::string>> pieces;  // index -> (encoded, text)
  std::optional<std::string> plain;
  std::size_t at = value.find(';');
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    std::size_t end = at;
    bool quoted = false;
    while (end < value.size() && (quoted || value[end] != ';')) {
      if (value[end] == '"') quoted = !quoted;
      if (value[end] == '\\' && quoted) ++end;
      ++end;
    }
    const std::string_view piece = trimmed(value.substr(at, end - at));
    at = end < value.size() ? end : std::string_view::npos;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = lower(trimmed(piece.substr(0, eq)));
    std::string text(trimmed(piece.substr(eq + 1)));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
      std::string unquoted;
      for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size()) ++i;
        unquoted.push_back(text[i]);
      }
      text = std::move(unquoted);
    }
    if (key == name) {
      plain = std::move(text);
    } else if (key.starts_with(std::string(name) + "*")) {
      std::string rest = key.substr(name.size() + 1);
      const bool encoded = rest.ends_with('*') || rest.empty();
      if (rest.ends_with('*')) rest.pop_back();
      const int index = rest.empty() ? 0 : std::atoi(rest.c_str());
      if (!rest.empty() && rest.find_first_not_of("0123456789") != std::string::npos) continue;
      pieces[index] = {encoded, std::move(text)};
    }
  }
  if (pieces.empty()) return plain.value_or(std::string());
  std::string out;
  for (auto& [index, piece] : pieces) {
    std::string text = std::move(piece.second);
    if (piece.first && index == 0) {
      // charset'language'text
      const auto first = text.find('\'');
      const auto second = first == std::string::npos ? first : text.find('\'', first + 1);
      if (second != std::string::npos) text = text.substr(second + 1);
    }
    out += piece.first ? percent_decoded(text) : text;
  }
  return out;
}

std::string quoted_printable_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '=') {
      out.push_back(s[i]);
    } else if (i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n') {
      i += 2;  // a soft line break
    } else if (i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void parse_part(std::string_view text, std::string part_id, FakeNode& node) {
  auto [headers, body_at] = read_headers(text);
  node.part_id = std::move(part_id);
  node.headers = std::move(headers);
  const std::string type = header_in(node.headers, "content-type");
  node.mime = lower(trimmed(std::string_view(type).substr(0, type.find(';'))));
  if (node.mime.empty()) node.mime = "text/plain";
  const std::string_view body = text.substr(std::min(body_at, text.size()));
  if (node.mime.starts_with("multipart/")) {
    const std::string boundary = parameter_of(type, "boundary");
    const std::string delimiter = "--" + boundary;
    std::size_t at = boundary.empty() ? std::string_view::npos : body.find(delimiter);
    while (at != std::string_view::npos) {
      const std::size_t after = at + delimiter.size();
      if (body.substr(after, 2) == "--") break;
      const std::size_t start = body.find("\r\n", after);
      if (start == std::string_view::npos) break;
      const std::size_t next = body.find("\r\n" + delimiter, start + 2);
      const std::size_t end = next == std::string_view::npos ? body.size() : next;
      const std::string child_id =
          (node.part_id.empty() ? "" : node.part_id + ".") + std::to_string(node.children.size());
      parse_part(body.substr(start + 2, end - start - 2), child_id, node.children.emplace_back());
      at = next == std::string_view::npos ? next : next + 2;
    }
    if (!node.children.empty()) return;
  }
  const std::string encoding = lower(header_in(node.headers, "content-transfer-encoding"));
  if (encoding == "base64") {
    std::string compact;
    for (const char c : body)
      if (c != '\r' && c != '\n' && c != ' ' && c != '\t') compact.push_back(c);
    auto decoded = base64::decode(compact);
    node.bytes = decoded ? std::move(*decoded) : std::string(body);
  } else if (encoding == "quoted-printable") {
    node.bytes = quoted_printable_decoded(body);
  } else {
    node.bytes = std::string(body);
  }
  node.filename = parameter_of(header_in(node.headers, "content-disposition"), "filename");
  if (node.filename.empty()) node.filename = parameter_of(type, "name");
  // https://developers.google.com/gmail/api/reference/rest/v1/users.messages.attachments: a file's
  // bytes are fetched by the body's attachmentId; a text body comes in body.data.
  node.apart = !node.filename.empty() || !node.mime.starts_with("text/");
}

std::string attachment_id_of(const std::string& message_id, const std::string& part_id) {
  return "att-" + message_id + "-" + (part_id.empty() ? std::string("whole") : part_id);
}

// The MessagePart resource of `node`
// (https://developers.google.com/gmail/api/reference/rest/v1/users.messages#MessagePart).
std::string node_json(const std::string& message_id, const FakeNode& node) {
  std::string out = "{\"partId\":" + q(node.part_id) + ",\"mimeType\":" + q(node.mime) + ",\"filename\":" +
                    q(node.filename) + ",\"headers\":[";
  for (std::size_t i = 0; i < node.headers.size(); ++i)
    out += (i ? "," : "") + std::string("{\"name\":") + q(node.headers[i].first) + ",\"value\":" +
           q(node.headers[i].second) + "}";
  out += "]";
  if (!node.children.empty()) {
    out += ",\"body\":{\"size\":0},\"parts\":[";
    for (std::size_t i = 0; i < node.children.size(); ++i) out += (i ? "," : "") + node_json(message_id, node.children[i]);
    return out + "]}";
  }
  out += ",\"body\":{\"size\":" + std::to_string(node.bytes.size());
  out += node.apart ? ",\"attachmentId\":" + q(attachment_id_of(message_id, node.part_id))
                    : ",\"data\":" + q(b64(node.bytes));
  return out + "}}";
}

const FakeNode* leaf_by_attachment_id(const std::string& message_id, const FakeNode& node, const std::string& id) {
  if (node.children.empty()) return node.apart && attachment_id_of(message_id, node.part_id) == id ? &node : nullptr;
  for (const auto& child : node.children)
    if (const FakeNode* found = leaf_by_attachment_id(message_id, child, id)) return found;
  return nullptr;
}

}  // namespace

FakeNode parse_mime(std::string_view raw) {
  FakeNode root;
  parse_part(raw, "", root);
  return root;
}

FakeGmail::FakeGmail(std::size_t requests_per_connection, int idle_seconds) {
  for (auto [id, name] : std::initializer_list<std::pair<const char*, const char*>>{
           {"INBOX", "INBOX"}, {"SENT", "SENT"}, {"DRAFT", "DRAFT"}, {"TRASH", "TRASH"}, {"SPAM", "SPAM"},
           {"UNREAD", "UNREAD"}, {"STARRED", "STARRED"}, {"IMPORTANT", "IMPORTANT"},
           {"CATEGORY_PERSONAL", "CATEGORY_PERSONAL"}, {"CATEGORY_UPDATES", "CATEGORY_UPDATES"}}) {
    labels_.emplace_back(id, name);
    label_types_.push_back("system");
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    if (accepts_token) {
      const std::string authorization = req.get_header_value("Authorization");
      if (!authorization.starts_with("Bearer ") || !accepts_token(authorization.substr(7))) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
        res.set_content(error_body(401, "authError", "Request had invalid authentication credentials."),
                        "application/json");
        return;
      }
    }
    std::vector<std::pair<std::string, std::string>> headers(req.headers.begin(), req.headers.end());
    Answer a = dispatch(req.method, req.target, req.body, headers, false);
    if (a.close_before_answer) {
      velmorant::testing::close_before_answer(req);
      return;
    }
    if (a.stall_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.stall_ms));
    res.status = a.status;
    for (const auto& [n, v] : a.headers) res.set_header(n, v);
    const std::string type = "application/json";
    std::string ct = type;
    for (const auto& [n, v] : a.headers) {
      if (n == "Content-Type") ct = v;
    }
    if (a.cut_body) {
      velmorant::testing::answer_cut_short(res, a.body, ct);
    } else {
      res.set_content(a.body, ct);
    }
  };
  auto& r = server_.routes();
  r.set_keep_alive_max_count(requests_per_connection);
  r.set_keep_alive_timeout(idle_seconds);
  r.Get(R"(/.*)", handler);
  r.Post(R"(/.*)", handler);
  r.Put(R"(/.*)", handler);
  r.Patch(R"(/.*)", handler);
  r.Delete(R"(/.*)", handler);
  server_.start();
}

FakeGmail::~FakeGmail() { server_.stop(); }

Settings FakeGmail::settings() const {
  Settings s;
  s.api_root = root();
  s.transport.ca_file = server_.ca_file();
  // Long enough that a loaded machine under the sanitizers never times out a 2 MiB chunk; the
  // tests of a stalled answer ask for `kStallTimeout` themselves.
  s.transport.read_timeout = std::chrono::seconds(60);
  s.backoff_scale = 0.01;
  return s;
}

void FakeGmail::add_history(std::string kind, const std::string& id, bool with_labels) {
  const auto it = messages_.find(id);
  std::string message = "{\"id\":" + q(id);
  if (with_labels && it != messages_.end()) message += ",\"labelIds\":" + array(it->second.labels);
  message += "}";
  ++history_id_;
  history_.emplace_back(history_id_, "{\"id\":\"" + std::to_string(history_id_) + "\",\"" + kind +
                                          "\":[{\"message\":" + message + "}]}");
}

void FakeGmail::add_message(FakeMessage m) {
  std::lock_guard lock(mutex_);
  const std::string id = m.id;
  order_.insert(order_.begin(), id);
  messages_[id] = std::move(m);
  add_history("messagesAdded", id, true);
}

void FakeGmail::add_label(std::string id, std::string name, std::string type) {
  std::lock_guard lock(mutex_);
  labels_.emplace_back(std::move(id), std::move(name));
  label_types_.push_back(std::move(type));
}

std::optional<FakeMessage> FakeGmail::message(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = messages_.find(id);
  if (it == messages_.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeMessage> FakeGmail::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<FakeMessage> out;
  for (const auto& id : order_) out.push_back(messages_.at(id));
  return out;
}

std::vector<std::pair<std::string, std::string>> FakeGmail::labels() const {
  std::lock_guard lock(mutex_);
  return labels_;
}

std::int64_t FakeGmail::history_id() const {
  std::lock_guard lock(mutex_);
  return history_id_;
}

void FakeGmail::record_label_change_without_labels(const std::string& id) {
  std::lock_guard lock(mutex_);
  add_history("labelsAdded", id, false);
}

void FakeGmail::delete_message(const std::string& id) {
  std::lock_guard lock(mutex_);
  messages_.erase(id);
  std::erase(order_, id);
  add_history("messagesDeleted", id, false);
}

void FakeGmail::script(std::string needle, Scripted answer) {
  std::lock_guard lock(mutex_);
  std::erase_if(scripts_, [&](const auto& s) { return s.second.repeat && s.first == needle; });
  scripts_.emplace_back(std::move(needle), std::move(answer));
}

void FakeGmail::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

std::vector<std::string> FakeGmail::batch_items() const {
  std::lock_guard lock(mutex_);
  return batch_items_;
}

std::size_t FakeGmail::count(std::string_view part) const {
  std::size_t n = 0;
  for (const auto& r : server_.requests()) n += r.target.find(part) != std::string::npos ? 1 : 0;
  return n;
}

std::string FakeGmail::message_json(const FakeMessage& m, const std::string& format) const {
  std::string out = "{\"id\":" + q(m.id) + ",\"threadId\":" + q(m.thread_id) + ",\"labelIds\":" + array(m.labels) +
                    ",\"snippet\":" + q(m.snippet) + ",\"internalDate\":\"" + std::to_string(m.date) + "\"";
  if (format == "minimal") return out + "}";
  if (m.payload && format != "metadata") return out + ",\"payload\":" + node_json(m.id, *m.payload) + "}";
  std::string headers = "[";
  for (std::size_t i = 0; i < m.headers.size(); ++i)
    headers += (i ? "," : "") + std::string("{\"name\":") + q(m.headers[i].first) + ",\"value\":" + q(m.headers[i].second) + "}";
  headers += "]";
  const std::string type = m.parts.empty() ? m.body_type : "multipart/mixed";
  out += ",\"payload\":{\"partId\":\"\",\"mimeType\":" + q(type) + ",\"filename\":\"\",\"headers\":" + headers;
  if (format == "metadata") return out + "}}";
  auto body_part = [&](const std::string& part_id) {
    std::string p = "{\"partId\":" + q(part_id) + ",\"mimeType\":" + q(m.body_type) +
                    ",\"filename\":\"\",\"headers\":[{\"name\":\"Content-Type\",\"value\":" +
                    q(m.body_type + "; charset=\"UTF-8\"") + "}],\"body\":{\"size\":" + std::to_string(m.body.size());
    p += m.body_apart ? ",\"attachmentId\":" + q("body-" + m.id) : ",\"data\":" + q(b64(m.body));
    return p + "}}";
  };
  if (m.parts.empty()) {
    out += ",\"body\":{\"size\":" + std::to_string(m.body.size());
    out += m.body_apart ? ",\"attachmentId\":" + q("body-" + m.id) : ",\"data\":" + q(b64(m.body));
    return out + "}}}";
  }
  out += ",\"body\":{\"size\":0},\"parts\":[" + body_part("0");
  for (const auto& p : m.parts) {
    std::string hs = "[{\"name\":\"Content-Type\",\"value\":" + q(p.mime + "; name=\"" + p.filename + "\"") + "}";
    if (p.content_id) hs += ",{\"name\":\"Content-ID\",\"value\":" + q("<" + *p.content_id + ">") + "}";
    hs += "]";
    out += ",{\"partId\":" + q(p.part_id) + ",\"mimeType\":" + q(p.mime) + ",\"filename\":" + q(p.filename) +
           ",\"headers\":" + hs + ",\"body\":{\"size\":" + std::to_string(p.bytes.size());
    out += p.stored_apart ? ",\"attachmentId\":" + q("att-" + m.id + "-" + p.part_id) : ",\"data\":" + q(b64(p.bytes));
    out += "}}";
  }
  return out + "]}}";
}

FakeGmail::Answer FakeGmail::dispatch(const std::string& method, const std::string& target, const std::string& body,
                                      const std::vector<std::pair<std::string, std::string>>& headers, bool inner) {
  std::optional<Scripted> after;
  {
    std::lock_guard lock(mutex_);
    if (inner) batch_items_.push_back(method + " " + target);
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
      if (target.find(it->first) == std::string::npos) continue;
      if (!it->second.method.empty() && it->second.method != method) continue;
      // A batch exchange itself is only scripted by its own path.
      if (!inner && target.starts_with("/batch") && it->first.find("/batch") == std::string::npos) continue;
      if (it->second.skip > 0) {
        --it->second.skip;
        break;
      }
      if (it->second.after) {
        after = std::move(it->second);
        scripts_.erase(it);
        break;
      }
      if (it->second.repeat) {
        const Scripted& s = it->second;
        return {s.status, s.body, s.headers, s.stall_ms, s.cut_body};
      }
      Scripted s = std::move(it->second);
      scripts_.erase(it);
      return {s.status, s.body, s.headers, s.stall_ms, s.cut_body};
    }
  }
  if (after) {
    Answer done = dispatch(method, target, body, headers, inner);
    if (after->cut_body || after->close_before_answer) {
      done.cut_body = after->cut_body;
      done.close_before_answer = after->close_before_answer;
      return done;
    }
    return {after->status, after->body, after->headers, after->stall_ms, false};
  }
  const auto qm = target.find('?');
  const std::string path = target.substr(0, qm);
  std::map<std::string, std::string> query;
  if (qm != std::string::npos) {
    std::string_view rest = std::string_view(target).substr(qm + 1);
    while (!rest.empty()) {
      auto amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      auto eq = pair.find('=');
      query[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
  }
  if (path == "/batch/gmail/v1") return batch(body, headers);
  std::lock_guard lock(mutex_);
  return handle(method, path, query, body, headers);
}

FakeGmail::Answer FakeGmail::batch(const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string boundary;
  for (const auto& [n, v] : headers) {
    if (n == "Content-Type" || n == "content-type") boundary = v.substr(v.find("boundary=") + 9);
  }
  const std::string delimiter = "--" + boundary;
  const std::string answer_boundary = "batch_answer_b";
  std::string out;
  std::size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    std::size_t start = at + delimiter.size();
    if (body.compare(start, 2, "--") == 0) break;
    std::size_t next = body.find(delimiter, start);
    std::string part = body.substr(start, next - start);
    at = next;
    auto outer = part.find("\r\n\r\n");
    std::string content_id;
    const auto cid = part.find("Content-ID: <");
    if (cid != std::string::npos) content_id = part.substr(cid + 13, part.find('>', cid) - cid - 13);
    std::string inner = part.substr(outer + 4);
    auto line_end = inner.find("\r\n");
    std::string line = inner.substr(0, line_end);
    const std::string method = line.substr(0, line.find(' '));
    std::string target = line.substr(line.find(' ') + 1);
    target = target.substr(0, target.rfind(' '));
    std::string inner_body;
    auto head_end = inner.find("\r\n\r\n");
    if (head_end != std::string::npos) inner_body = inner.substr(head_end + 4);
    while (!inner_body.empty() && (inner_body.back() == '\n' || inner_body.back() == '\r')) inner_body.pop_back();
    Answer a = dispatch(method, target, inner_body, {}, true);
    if (a.status == -1) continue;  // scripted: leave this item out of the answer
    out += "--" + answer_boundary + "\r\nContent-Type: application/http\r\nContent-ID: <response-" + content_id +
           ">\r\n\r\nHTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: application/json\r\n";
    for (const auto& [n, v] : a.headers) out += n + ": " + v + "\r\n";
    out += "\r\n" + a.body + "\r\n";
  }
  out += "--" + answer_boundary + "--\r\n";
  return {200, out, {{"Content-Type", "multipart/mixed; boundary=" + answer_boundary}}};
}

void FakeGmail::set_search_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  search_delay_ = delay;
}

// A late index: https://developers.google.com/gmail/api/reference/rest/v1/users.drafts/list and
// users.messages/list take "q" in "the same query format as the Gmail search box", and nothing
// there promises that a message just made is found by it at once.
bool FakeGmail::indexed(const std::string& id) const {
  if (search_delay_.count() == 0) return true;
  const auto made = made_.find(id);
  return made == made_.end() || std::chrono::steady_clock::now() - made->second >= search_delay_;
}

std::string FakeGmail::store_draft(const std::string& draft_id, const std::string& raw) {
  last_raw = raw;
  FakeMessage m;
  do {
    m.id = "m" + std::to_string(next_id_++);
  } while (messages_.contains(m.id));  // never over a message the mailbox was given
  m.thread_id = "t-" + m.id;
  m.labels = {"DRAFT"};
  // The Message resource's internalDate: for a message made through the API, when it was made.
  m.date = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // https://developers.google.com/gmail/api/reference/rest/v1/users.drafts and users.messages
  // (the Message and MessagePart resources): a draft, and the message a send leaves in Sent, is
  // the raw message as given, read into its parts as received mail is: the payload's headers are
  // the message's own (its recipients among them), each part has its type, file name and
  // headers, text bodies come in body.data and files under body.attachmentId.
  m.payload = parse_mime(raw);
  m.headers = m.payload->headers;
  m.raw = raw;
  if (auto old = drafts.find(draft_id); old != drafts.end()) {
    messages_.erase(old->second);
    std::erase(order_, old->second);
  }
  drafts[draft_id] = m.id;
  made_[m.id] = std::chrono::steady_clock::now();
  const std::string id = m.id;
  order_.insert(order_.begin(), id);
  messages_[id] = std::move(m);
  add_history("messagesAdded", id, true);
  return "{\"id\":" + q(draft_id) + ",\"message\":{\"id\":" + q(id) + ",\"threadId\":" + q("t-" + id) +
         ",\"labelIds\":[\"DRAFT\"]}}";
}

FakeGmail::Answer FakeGmail::handle(const std::string& method, const std::string& path,
                                    const std::map<std::string, std::string>& query, const std::string& body,
                                    const std::vector<std::pair<std::string, std::string>>& headers) {
  auto not_found = [] { return Answer{404, error_body(404, "notFound", "Requested entity was not found."), {}}; };
  auto param = [&](const std::string& k) { auto it = query.find(k); return it == query.end() ? std::string() : it->second; };
  if (path.starts_with("/upload/session/")) {
    // https://developers.google.com/gmail/api/guides/uploads#resumable: "Content-Range: bytes
    // */TOTAL" with an empty body asks how far the upload got; a complete one is answered with
    // its resource again, never stored twice.
    std::string range;
    for (const auto& [n, v] : headers) {
      if (n == "Content-Range" || n == "content-range") range = v;
    }
    const std::string total_text = range.substr(range.find('/') + 1);
    const bool asking = range.starts_with("bytes */");
    if (auto done = completed_.find(path); done != completed_.end()) return {200, done->second, {}};
    std::string& data = session_data_[path];
    if (!asking) data += body;
    if (data.size() < std::stoull(total_text)) {
      if (data.empty()) return {308, "", {}};
      return {308, "", {{"Range", "bytes=0-" + std::to_string(data.size() - 1)}}};
    }
    const std::string draft_id = sessions_[path];
    const std::string answer = store_draft(draft_id, data);
    completed_[path] = answer;
    return {200, answer, {}};
  }
  if (path.starts_with("/upload" + std::string(kApi) + "/drafts")) {
    // An update names its draft after "/drafts/"; a creation gets a new id.
    const std::string update = "/upload" + std::string(kApi) + "/drafts/";
    std::string draft_id = path.starts_with(update) ? path.substr(update.size()) : "d" + std::to_string(next_id_++);
    const std::string session = "/upload/session/" + std::to_string(next_id_++);
    sessions_[session] = draft_id;
    return {200, "", {{"Location", (session_origin.empty() ? root() : session_origin) + session}}};
  }
  if (!path.starts_with(kApi)) return not_found();
  const std::string rest = path.substr(kApi.size());
  if (rest == "/profile") {
    return {200, "{\"emailAddress\":" + q(address) + ",\"messagesTotal\":" + std::to_string(messages_.size()) +
                     ",\"historyId\":\"" + std::to_string(history_id_) + "\"}"};
  }
  if (rest == "/labels" && method == "GET") {
    std::string out = "{\"labels\":[";
    for (std::size_t i = 0; i < labels_.size(); ++i) {
      out += (i ? "," : "") + std::string("{\"id\":") + q(labels_[i].first) + ",\"name\":" + q(labels_[i].second) +
             ",\"type\":" + q(label_types_[i]) + "}";
    }
    return {200, out + "]}"};
  }
  if (rest == "/labels" && method == "POST") {
    auto doc = json::Document::parse(body);
    const std::string name = get(doc->root(), "name")->string;
    for (const auto& l : labels_) {
      if (l.second == name) return {409, error_body(409, "duplicate", "Label name exists or conflicts"), {}};
    }
    const std::string id = "Label_" + std::to_string(next_id_++);
    labels_.emplace_back(id, name);
    label_types_.push_back("user");
    return {200, "{\"id\":" + q(id) + ",\"name\":" + q(name) + "}"};
  }
  if (rest.starts_with("/labels/")) {
    const std::string id = rest.substr(8);
    auto it = std::find_if(labels_.begin(), labels_.end(), [&](const auto& l) { return l.first == id; });
    if (it == labels_.end()) return not_found();
    if (method == "DELETE") {
      label_types_.erase(label_types_.begin() + (it - labels_.begin()));
      labels_.erase(it);
      return {204, ""};
    }
    auto doc = json::Document::parse(body);
    if (const auto* n = get(doc->root(), "name")) it->second = n->string;
    return {200, "{\"id\":" + q(id) + "}"};
  }
  if (rest == "/messages" && method == "GET") {
    const std::string qtext = param("q");
    // Without a filter the listing is the mailbox's own order: a page is read from it directly, as
    // copying every id for each page made a large mailbox's listing grow with its square.
    const bool everything = qtext.empty() || qtext.starts_with("after:");
    std::vector<std::string> filtered;
    for (const auto& id : order_) {
      if (everything) break;
      const auto& m = messages_.at(id);
      if (!indexed(id)) continue;
      if (qtext.starts_with("rfc822msgid:")) {
        const std::string wanted = qtext.substr(12, qtext.find(' ') - 12);
        bool match = false;
        for (const auto& [n, v] : m.headers) match = match || (n == "Message-ID" && v.find(wanted) != std::string::npos);
        if (!match || std::find(m.labels.begin(), m.labels.end(), "SENT") == m.labels.end()) continue;
      } else if (!qtext.empty() && !qtext.starts_with("after:")) {
        bool match = false;
        for (const auto& [n, v] : m.headers) match = match || (n == "Subject" && qtext.find(v.substr(0, v.find(' '))) != std::string::npos);
        if (!match) continue;
      }
      filtered.push_back(id);
    }
    const std::vector<std::string>& ids = everything ? order_ : filtered;
    const std::size_t max = std::stoul(param("maxResults").empty() ? "100" : param("maxResults"));
    if (!param("pageToken").empty() && param("pageToken").find_first_not_of("0123456789") != std::string::npos)
      return {400, error_body(400, "invalidArgument", "Invalid pageToken"), {}};
    const std::size_t offset = param("pageToken").empty() ? 0 : std::stoul(param("pageToken"));
    std::string out = "{\"messages\":[";
    for (std::size_t i = offset; i < std::min(ids.size(), offset + max); ++i) {
      out += (i > offset ? "," : "") + std::string("{\"id\":") + q(ids[i]) + ",\"threadId\":" + q(messages_.at(ids[i]).thread_id) + "}";
    }
    out += "]";
    if (offset + max < ids.size()) out += ",\"nextPageToken\":\"" + std::to_string(offset + max) + "\"";
    return {200, out + ",\"resultSizeEstimate\":" + std::to_string(ids.size()) + "}"};
  }
  if (rest == "/history") {
    const std::int64_t start = std::stoll(param("startHistoryId"));
    if (start < 1000) return not_found();
    std::string out = "{\"history\":[";
    bool first = true;
    for (const auto& [id, record] : history_) {
      if (id <= start) continue;
      out += (first ? "" : ",") + record;
      first = false;
    }
    return {200, out + "],\"historyId\":\"" + std::to_string(history_id_) + "\"}"};
  }
  if (rest == "/messages/batchModify") {
    auto doc = json::Document::parse(body);
    const auto add = strings(get(doc->root(), "addLabelIds"));
    const auto remove = strings(get(doc->root(), "removeLabelIds"));
    for (const auto& id : strings(get(doc->root(), "ids"))) {
      auto it = messages_.find(id);
      if (it == messages_.end()) return {404, error_body(404, "notFound", "Requested entity was not found."), {}};
    }
    for (const auto& id : strings(get(doc->root(), "ids"))) {
      auto& labels = messages_.at(id).labels;
      for (const auto& r : remove) std::erase(labels, r);
      for (const auto& a : add) {
        if (std::find(labels.begin(), labels.end(), a) == labels.end()) labels.push_back(a);
      }
      add_history("labelsAdded", id, true);
    }
    return {204, ""};
  }
  if (rest.starts_with("/messages/")) {
    std::string tail = rest.substr(10);
    const auto slash = tail.find('/');
    const std::string id = percent_decode(tail.substr(0, slash));
    const std::string action = slash == std::string::npos ? "" : tail.substr(slash + 1);
    auto it = messages_.find(id);
    if (it == messages_.end()) return not_found();
    FakeMessage& m = it->second;
    if (action.empty()) return {200, message_json(m, param("format").empty() ? "full" : param("format"))};
    if (action.starts_with("attachments/")) {
      const std::string aid = percent_decode(action.substr(12));
      if (m.payload) {
        const FakeNode* leaf = leaf_by_attachment_id(m.id, *m.payload, aid);
        if (leaf == nullptr) return not_found();
        return {200, "{\"size\":" + std::to_string(leaf->bytes.size()) + ",\"data\":" + q(b64(leaf->bytes)) + "}"};
      }
      if (aid == "body-" + m.id) return {200, "{\"size\":" + std::to_string(m.body.size()) + ",\"data\":" + q(b64(m.body)) + "}"};
      for (const auto& p : m.parts) {
        if (aid == "att-" + m.id + "-" + p.part_id) return {200, "{\"size\":" + std::to_string(p.bytes.size()) + ",\"data\":" + q(b64(p.bytes)) + "}"};
      }
      return not_found();
    }
    std::vector<std::string> add, remove;
    if (action == "modify") {
      auto doc = json::Document::parse(body);
      add = strings(get(doc->root(), "addLabelIds"));
      remove = strings(get(doc->root(), "removeLabelIds"));
    } else if (action == "trash") {
      add = {"TRASH"};
      remove = {"INBOX"};
    } else if (action == "untrash") {
      remove = {"TRASH"};
    }
    for (const auto& r : remove) std::erase(m.labels, r);
    for (const auto& a : add) {
      if (std::find(m.labels.begin(), m.labels.end(), a) == m.labels.end()) m.labels.push_back(a);
    }
    add_history(add.empty() ? "labelsRemoved" : "labelsAdded", id, true);
    return {200, message_json(m, "minimal")};
  }
  if (rest == "/drafts" && method == "POST") {
    auto doc = json::Document::parse(body);
    const auto* msg = get(doc->root(), "message");
    const auto* raw = msg != nullptr ? get(*msg, "raw") : nullptr;
    std::string bytes = raw != nullptr ? *base64::decode(raw->string, {base64::Alphabet::url_safe}) : std::string();
    return {200, store_draft("d" + std::to_string(next_id_++), bytes)};
  }
  if (rest == "/drafts" && method == "GET") {
    // https://developers.google.com/gmail/api/reference/rest/v1/users.drafts/list: the drafts
    // whose messages match "q" (here only "rfc822msgid:ID", the message whose Message-ID is <ID>;
    // https://support.google.com/mail/answer/7190), each as {"id", "message": {"id", "threadId"}}.
    const std::string qtext = param("q");
    std::string wanted;
    if (qtext.starts_with("rfc822msgid:")) wanted = qtext.substr(12, qtext.find(' ') - 12);
    if (wanted.starts_with('<') && wanted.ends_with('>')) wanted = wanted.substr(1, wanted.size() - 2);
    // Newest first, as the mailbox lists its messages; at most "maxResults" (100 by default).
    const std::size_t max = param("maxResults").empty() ? 100 : std::stoul(param("maxResults"));
    std::string out = "{\"drafts\":[";
    std::size_t n = 0;
    for (const auto& message_id : order_) {
      const auto draft = std::find_if(drafts.begin(), drafts.end(), [&](const auto& d) { return d.second == message_id; });
      if (draft == drafts.end() || n >= max) continue;
      const std::string& draft_id = draft->first;
      const auto it = messages_.find(message_id);
      if (it == messages_.end()) continue;
      if (!qtext.empty()) {
        if (!indexed(message_id)) continue;
        std::string id;
        for (const auto& [name, value] : it->second.headers)
          if (lower(name) == "message-id") id = std::string(trimmed(value));
        if (id.starts_with('<') && id.ends_with('>')) id = id.substr(1, id.size() - 2);
        if (wanted.empty() || id != wanted) continue;
      }
      out += (n++ ? "," : "") + std::string("{\"id\":") + q(draft_id) + ",\"message\":{\"id\":" + q(message_id) +
             ",\"threadId\":" + q(it->second.thread_id) + "}}";
    }
    return {200, out + "],\"resultSizeEstimate\":" + std::to_string(n) + "}"};
  }
  if (rest == "/drafts/send") {
    auto doc = json::Document::parse(body);
    const std::string draft_id = get(doc->root(), "id")->string;
    auto d = drafts.find(draft_id);
    if (d == drafts.end()) return not_found();
    // https://developers.google.com/gmail/api/guides/drafts: "When the draft is sent, the draft is
    // automatically deleted and a new message with an updated ID is created with the SENT system
    // label. This message is returned in the drafts.send response." The message is the one the
    // draft held (its headers, Message-ID among them, and parts), in the draft's thread; the
    // history tells of both.
    FakeMessage sent = messages_.at(d->second);
    const std::string held = sent.id;
    do {
      sent.id = "m" + std::to_string(next_id_++);
    } while (messages_.contains(sent.id));
    sent.labels = {"SENT"};
    messages_.erase(held);
    std::erase(order_, held);
    drafts.erase(d);
    add_history("messagesDeleted", held, false);
    const std::string id = sent.id;
    made_[id] = std::chrono::steady_clock::now();
    order_.insert(order_.begin(), id);
    messages_[id] = std::move(sent);
    add_history("messagesAdded", id, true);
    return {200, message_json(messages_.at(id), "minimal")};
  }
  if (rest.starts_with("/drafts/")) {
    const std::string draft_id = percent_decode(rest.substr(8));
    auto d = drafts.find(draft_id);
    if (d == drafts.end()) return not_found();
    if (method == "GET") return {200, "{\"id\":" + q(draft_id) + ",\"message\":{\"id\":" + q(d->second) + "}}"};
    if (method == "DELETE") {
      messages_.erase(d->second);
      std::erase(order_, d->second);
      drafts.erase(d);
      return {204, ""};
    }
    auto doc = json::Document::parse(body);
    const auto* msg = get(doc->root(), "message");
    const auto* raw = msg != nullptr ? get(*msg, "raw") : nullptr;
    std::string bytes = raw != nullptr ? *base64::decode(raw->string, {base64::Alphabet::url_safe}) : std::string();
    return {200, store_draft(draft_id, bytes)};
  }
  return not_found();
}

Awaitable<std::expected<AccessToken, AuthError>> FakeTokens::access_token(TokenRequest request) {
  std::optional<AuthError> failure;
  {
    std::lock_guard lock(mutex);
    seen.push_back(request);
    failure = fail;
  }
  if (failure) co_return std::unexpected(*failure);
  co_return AccessToken{request.force_refresh ? "fresh-token" : "token", 0};
}

}  // namespace velmorant::gmail::testing
