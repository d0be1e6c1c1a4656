#include "support/fake_graph.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "velmorant/graph/address.hpp"
#include "velmorant/graph/time.hpp"
#include "velmorant/sanitize/base64.hpp"

namespace velmorant::graph::testing {
namespace {

using Json = nlohmann::json;

HttpResponse answer(int status, const Json& body) {
  return HttpResponse{{{"content-type", "application/json"}}, body.dump(), static_cast<std::uint16_t>(status)};
}
HttpResponse empty(int status) { return HttpResponse{{}, {}, static_cast<std::uint16_t>(status)}; }
HttpResponse error(int status, std::string code, std::string message = "fake error") {
  return answer(status, Json{{"error", {{"code", std::move(code)}, {"message", std::move(message)}}}});
}
HttpResponse not_found() { return error(404, "ErrorItemNotFound", "The specified object was not found in the store."); }

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> query_of(std::string_view q) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start < q.size()) {
    auto amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    const std::string_view pair = q.substr(start, amp - start);
    const auto eq = pair.find('=');
    out[std::string(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    start = amp + 1;
  }
  return out;
}

std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(percent_decode(path.substr(start, slash - start)));
    start = slash + 1;
  }
  return out;
}

Json address(const MailAddress& a) { return Json{{"emailAddress", {{"name", a.name.value_or("")}, {"address", a.email}}}}; }
Json addresses(const std::vector<MailAddress>& list) {
  Json out = Json::array();
  for (const auto& a : list) out.push_back(address(a));
  return out;
}
std::vector<MailAddress> read_addresses(const Json& list) {
  std::vector<MailAddress> out;
  if (!list.is_array()) return out;
  for (const Json& r : list) {
    MailAddress a{r["emailAddress"].value("address", ""), std::nullopt};
    const std::string name = r["emailAddress"].value("name", "");
    if (!name.empty()) a.name = name;
    out.push_back(std::move(a));
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// https://learn.microsoft.com/en-us/graph/api/resources/singlevaluelegacyextendedproperty: a
// message's single-value extended properties as a create or update body gives them.
std::vector<std::pair<std::string, std::string>> read_properties(const Json& message) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!message.is_object() || !message.contains("singleValueExtendedProperties")) return out;
  for (const Json& p : message["singleValueExtendedProperties"]) {
    if (p.is_object() && p.contains("id") && p.contains("value")) {
      out.emplace_back(p["id"].get<std::string>(), p["value"].get<std::string>());
    }
  }
  return out;
}

void merge_properties(std::vector<std::pair<std::string, std::string>>& into,
                      std::vector<std::pair<std::string, std::string>> more) {
  for (auto& [id, value] : more) {
    auto it = std::find_if(into.begin(), into.end(), [&](const auto& p) { return lower(p.first) == lower(id); });
    if (it != into.end()) {
      it->second = std::move(value);
    } else {
      into.emplace_back(std::move(id), std::move(value));
    }
  }
}

// One OData string literal after `key` ("ep/id eq '"), quotes doubled inside.
std::optional<std::string> literal_after(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = at + key.size(); i < text.size(); ++i) {
    if (text[i] != '\'') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      return out;
    }
  }
  return std::nullopt;
}

// "$filter=singleValueExtendedProperties/Any(ep: ep/id eq 'ID' and ep/value eq 'VALUE')", the form
// https://learn.microsoft.com/en-us/graph/api/singlevaluelegacyextendedproperty-get documents
// (the id's name compared with its case, the value without).
std::optional<std::pair<std::string, std::string>> property_filter(const std::string& filter) {
  if (!filter.starts_with("singleValueExtendedProperties/Any(")) return std::nullopt;
  auto id = literal_after(filter, "ep/id eq '");
  auto value = literal_after(filter, "ep/value eq '");
  if (!id || !value) return std::nullopt;
  return std::pair{std::move(*id), std::move(*value)};
}

int page_size_of(const Headers& headers) {
  for (const auto& [n, v] : headers) {
    if (lower(n) != "prefer") continue;
    const auto at = v.find("odata.maxpagesize=");
    if (at != std::string::npos) return std::stoi(v.substr(at + 18));
  }
  return 10;
}

}  // namespace

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (lower(n) == lower(std::string(name))) return v;
  }
  return std::nullopt;
}

FakeGraph::FakeGraph(std::string root, std::string upload_base)
    : root_(std::move(root)), upload_base_(std::move(upload_base)) {}

void FakeGraph::load(const contract::SmallMailbox& box) {
  std::lock_guard lock(mutex_);
  now_ms_ = box.now_ms;
  for (const RemoteFolder& f : box.folders) {
    std::string wk;
    if (f.role) {
      switch (*f.role) {
        case ContainerRole::inbox: wk = "inbox"; break;
        case ContainerRole::archive: wk = "archive"; break;
        case ContainerRole::sent: wk = "sentitems"; break;
        case ContainerRole::drafts: wk = "drafts"; break;
        case ContainerRole::trash: wk = "deleteditems"; break;
        case ContainerRole::junk: wk = "junkemail"; break;
        default: break;
      }
    }
    folders_.push_back(Folder{f.remote_id, f.name, f.parent_remote_id, wk});
  }
  for (const RemoteLabel& l : box.labels) categories_.push_back(Category{"cat-" + l.remote_id, l.name, "preset0"});
  for (const contract::MailboxMessage& m : box.messages) {
    FakeMessage fm;
    fm.id = m.header.remote_id;
    fm.folder = m.header.containers.empty() ? "inbox" : m.header.containers.front();
    fm.header = m.header;
    fm.html = m.html;
    fm.headers = m.headers;
    for (const auto& a : m.attachments) {
      fm.attachments.push_back(FakeAttachment{a.part.remote_id, a.part.filename, a.part.mime,
                                              std::string(a.bytes.begin(), a.bytes.end()), a.part.content_id,
                                              a.part.is_inline, std::nullopt});
    }
    fm.seq = seq_;
    order_.push_back(fm.id);
    messages_[fm.id] = std::move(fm);
  }
}

void FakeGraph::set_page_limit(int limit) {
  std::lock_guard lock(mutex_);
  page_limit_ = limit;
}

void FakeGraph::set_user(std::string mail, std::string principal_name) {
  std::lock_guard lock(mutex_);
  user_mail_ = std::move(mail);
  user_principal_name_ = std::move(principal_name);
}

void FakeGraph::add_category(std::string name, std::string color) {
  std::lock_guard lock(mutex_);
  categories_.push_back(Category{"cat-" + std::to_string(ids_++), std::move(name), std::move(color)});
}

void FakeGraph::add_person(std::string name, std::string mail) {
  std::lock_guard lock(mutex_);
  people_.emplace_back(std::move(name), std::move(mail));
}

void FakeGraph::script(std::string prefix, HttpResponse response, std::optional<HttpMethod> method) {
  script(RequestMatch{std::move(prefix), method, false}, std::move(response));
}

void FakeGraph::script(RequestMatch match, HttpResponse response) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(Scripted{std::move(match), std::move(response)});
}

void FakeGraph::script_after(RequestMatch match, HttpResponse response) {
  std::lock_guard lock(mutex_);
  after_.push_back(Scripted{std::move(match), std::move(response)});
}

void FakeGraph::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripted_.clear();
  after_.clear();
  batch_items_.clear();
}

void FakeGraph::script_batch_item(std::string prefix, int status, std::string body, Headers headers) {
  script_batch_item(RequestMatch{std::move(prefix), std::nullopt, false}, status, std::move(body), std::move(headers));
}

void FakeGraph::script_batch_item(RequestMatch match, int status, std::string body, Headers headers) {
  std::lock_guard lock(mutex_);
  batch_items_.push_back(BatchItem{std::move(match), status, std::move(body), std::move(headers)});
}

void FakeGraph::set_batch_filter(std::function<void(std::string&)> filter) {
  std::lock_guard lock(mutex_);
  batch_filter_ = std::move(filter);
}

std::vector<FakeMessage> FakeGraph::messages() const {
  std::lock_guard lock(mutex_);
  complete_late_sends();
  std::vector<FakeMessage> out;
  for (const auto& id : order_)
    if (const auto it = messages_.find(id); it != messages_.end()) out.push_back(it->second);
  return out;
}

std::vector<LoggedRequest> FakeGraph::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeGraph::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::size_t FakeGraph::count(std::string_view prefix, std::optional<HttpMethod> method) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& r : log_) {
    std::string_view url = r.url;
    if (url.starts_with(root_)) url.remove_prefix(root_.size());
    if (url.starts_with(prefix) && (!method || r.method == *method)) ++n;
  }
  return n;
}

std::optional<FakeMessage> FakeGraph::message(const std::string& id) const {
  std::lock_guard lock(mutex_);
  complete_late_sends();
  auto it = messages_.find(id);
  if (it == messages_.end()) return std::nullopt;
  return it->second;
}

std::vector<FakeAttachment> FakeGraph::attachments_of(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = messages_.find(id);
  return it == messages_.end() ? std::vector<FakeAttachment>{} : it->second.attachments;
}

std::set<std::string> FakeGraph::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

void FakeGraph::add_attachment(const std::string& message_id, FakeAttachment a) {
  std::lock_guard lock(mutex_);
  messages_.at(message_id).attachments.push_back(std::move(a));
}

std::string FakeGraph::next_id(std::string_view prefix) { return std::string(prefix) + std::to_string(ids_++); }

// https://learn.microsoft.com/en-us/graph/api/resources/message: `internetMessageId`, the
// message's RFC 5322 Message-ID, is a property of every message, drafts included (the create
// answer, https://learn.microsoft.com/en-us/graph/api/user-post-messages, returns them all). The
// draft goes out under it, so its copy in Sent Items has it too (`carry_out_send` copies it).
std::string FakeGraph::new_message_id(std::string_view message) const {
  return std::string(message) + "." + std::to_string(seq_) + "@fake.outlook.example";
}

void FakeGraph::touch(FakeMessage& m) { m.seq = ++seq_; }

void FakeGraph::carry_out_send(const FakeMessage& draft) {
  FakeMessage copy = draft;
  copy.id = next_id("sent-");
  copy.header.remote_id = copy.id;
  copy.header.draft = false;
  copy.header.date = now_ms_;
  copy.folder = "sentitems";
  for (const auto& f : folders_) {
    if (f.well_known == "sentitems") copy.folder = f.id;
  }
  for (auto& a : copy.attachments) a.id = next_id("att-");
  // (`draft` may be the stored message itself: its id is copied before the message goes.)
  const std::string id = draft.id;
  if (auto it = messages_.find(id); it != messages_.end()) {
    removals_.push_back(Removal{it->second.folder, id, ++seq_});
    messages_.erase(it);
    std::erase(order_, id);
  }
  touch(copy);
  order_.push_back(copy.id);
  messages_[copy.id] = std::move(copy);
}

void FakeGraph::complete_late_sends() const {
  const auto now = std::chrono::steady_clock::now();
  auto& self = const_cast<FakeGraph&>(*this);
  while (!late_sends_.empty() && late_sends_.front().second <= now) {
    const FakeMessage draft = std::move(late_sends_.front().first);
    late_sends_.erase(late_sends_.begin());
    self.carry_out_send(draft);
  }
}

void FakeGraph::move(FakeMessage& m, const std::string& folder) {
  if (m.folder == folder) return;
  removals_.push_back(Removal{m.folder, m.id, ++seq_});
  m.folder = folder;
  touch(m);
}

std::string FakeGraph::message_json(const FakeMessage& m, bool with_body) const {
  served_.insert(m.id);
  const RemoteMessage& h = m.header;
  Json j{{"id", m.id},
         {"receivedDateTime", format_rfc3339_ms(h.date)},
         {"subject", h.subject},
         {"isRead", h.read},
         {"flag", {{"flagStatus", h.flag_state == kFlagFlagged ? "flagged" : "notFlagged"}}},
         {"categories", h.labels},
         {"conversationId", h.provider_thread_id.value_or("conv-" + m.id)},
         {"inferenceClassification", "focused"},
         {"hasAttachments", !m.attachments.empty()},
         {"parentFolderId", m.folder},
         {"bodyPreview", h.snippet},
         {"isDraft", h.draft},
         {"changeKey", "ck" + std::to_string(m.seq)},
         {"toRecipients", addresses(m.headers.to)},
         {"ccRecipients", addresses(m.headers.cc)},
         {"replyTo", addresses(m.headers.reply_to)},
         {"internetMessageHeaders", Json::array()}};
  if (h.message_id) j["internetMessageId"] = "<" + *h.message_id + ">";
  if (h.sender) j["from"] = address(*h.sender);
  if (with_body) {
    j["body"] = Json{{"contentType", "html"}, {"content", m.html}};
    Json atts = Json::array();
    for (const auto& a : m.attachments) {
      Json aj{{"@odata.type", "#microsoft.graph.fileAttachment"},
              {"id", a.id},
              {"name", a.name},
              {"contentType", a.content_type},
              {"size", a.listed_size.value_or(a.bytes.size())},
              {"isInline", a.is_inline}};
      if (a.content_id) aj["contentId"] = "<" + *a.content_id + ">";
      atts.push_back(std::move(aj));
    }
    j["attachments"] = std::move(atts);
  }
  return j.dump();
}

HttpResponse FakeGraph::handle(const HttpRequest& request) {
  const std::string body(request.body ? request.body->view() : std::string_view());
  std::lock_guard lock(mutex_);
  complete_late_sends();
  log_.push_back(LoggedRequest{request.method, request.url, request.headers, body});
  std::string_view url = request.url;
  if (url.starts_with(upload_base_ + "/")) {
    url.remove_prefix(upload_base_.size() + 1);
    auto it = uploads_.find(std::string(url));
    if ((request.method != HttpMethod::Put && request.method != HttpMethod::Get) || it == uploads_.end())
      return not_found();
    std::optional<std::string> content_range;
    for (const auto& [n, v] : request.headers) {
      if (lower(n) == "authorization") return error(400, "UnexpectedAuthorization");
      if (lower(n) == "content-range") content_range = v;
    }
    Upload& u = it->second;
    // https://learn.microsoft.com/en-us/graph/api/resources/uploadsession: for an Outlook
    // attachment nextExpectedRanges is one value, "{start}", where the next upload begins; a GET of
    // the upload address answers the session's status
    // (https://learn.microsoft.com/en-us/graph/api/driveitem-createuploadsession, "Resuming an
    // in-progress upload").
    const auto status = [&] { return Json{{"nextExpectedRanges", {std::to_string(u.received.size())}}}; };
    if (request.method == HttpMethod::Get) return answer(200, status());
    // Each PUT names its bytes in Content-Range ("bytes START-END/TOTAL"); a range that does not
    // begin where the session expects, or whose length or total does not match, is refused
    // (416 Requested Range Not Satisfiable) and nothing of it is kept.
    const std::string expected_range = "bytes " + std::to_string(u.received.size()) + "-" +
                                       std::to_string(u.received.size() + body.size() - 1) + "/" + std::to_string(u.size);
    if (!content_range || body.empty() || *content_range != expected_range ||
        u.received.size() + body.size() > u.size)
      return error(416, "InvalidRange", "The uploaded fragment does not begin where the session expects it.");
    u.received += body;
    if (u.received.size() < u.size) return answer(200, status());
    auto m = messages_.find(u.message);
    if (m != messages_.end()) {
      m->second.attachments.push_back(FakeAttachment{next_id("att-"), u.name, u.content_type, u.received, std::nullopt, false, std::nullopt});
      touch(m->second);
    }
    uploads_.erase(it);
    return empty(201);
  }
  if (!url.starts_with(root_)) return not_found();
  url.remove_prefix(root_.size());
  // Graph takes requests of at most 4 MB and answers a larger one 413 before reading it; the
  // client's bound is the strictest reading of "4 MB", 4,000,000 bytes, and so is this one.
  // https://learn.microsoft.com/en-us/graph/api/message-post-attachments ("under 4 MB")
  if (body.size() > kRequestLimit) {
    return error(413, "RequestEntityTooLarge", "The maximum request length supported is 4MB.");
  }
  for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
    if (it->match.matches(request.method, url)) {
      HttpResponse r = std::move(it->response);
      scripted_.erase(it);
      return r;
    }
  }
  HttpResponse done = route(request.method, std::string(url), body, request.headers);
  for (auto it = after_.begin(); it != after_.end(); ++it) {
    if (it->match.matches(request.method, url)) {
      HttpResponse r = std::move(it->response);
      after_.erase(it);
      return r;
    }
  }
  return done;
}

HttpResponse FakeGraph::batch(const std::string& body) {
  Json req = Json::parse(body);
  // The answer is written as text: each sub-answer's JSON body goes in as the route wrote it, as
  // parsing and writing again the bodies of a large batch (tens of megabytes) took most of its time.
  std::string text = "{\"responses\":[";
  bool first = true;
  for (const Json& sub : req["requests"]) {
    const std::string url = sub["url"].get<std::string>();
    const std::string method_text = sub["method"].get<std::string>();
    HttpMethod method = HttpMethod::Get;
    if (method_text == "POST") method = HttpMethod::Post;
    if (method_text == "PATCH") method = HttpMethod::Patch;
    if (method_text == "DELETE") method = HttpMethod::Delete;
    if (method_text == "PUT") method = HttpMethod::Put;
    Headers headers;
    if (sub.contains("headers")) {
      for (auto& [k, v] : sub["headers"].items()) headers.emplace_back(k, v.get<std::string>());
    }
    log_.push_back(LoggedRequest{method, root_ + url, headers, sub.contains("body") ? sub["body"].dump() : ""});
    Json item{{"id", sub["id"]}};
    bool scripted = false;
    for (auto it = batch_items_.begin(); it != batch_items_.end(); ++it) {
      if (it->match.matches(method, url)) {
        item["status"] = it->status;
        if (!it->body.empty()) item["body"] = Json::parse(it->body);
        if (!it->headers.empty()) {
          Json h = Json::object();
          for (const auto& [k, v] : it->headers) h[k] = v;
          item["headers"] = h;
        }
        batch_items_.erase(it);
        scripted = true;
        break;
      }
    }
    std::string json_body;  // a sub-answer's JSON body, as the route wrote it
    if (!scripted) {
      HttpResponse r = route(method, url, sub.contains("body") ? sub["body"].dump() : "", headers);
      item["status"] = r.status;
      if (!r.body.empty()) {
        const auto start = r.body.find_first_not_of(" \t\r\n");
        if (start != std::string::npos && (r.body[start] == '{' || r.body[start] == '[')) {
          json_body = std::move(r.body);
        } else {
          item["body"] = r.body;
        }
      }
    }
    std::string written = item.dump();
    if (!json_body.empty()) {
      written.pop_back();  // the object's closing brace
      written += ",\"body\":" + json_body + "}";
    }
    text += (first ? "" : ",") + written;
    first = false;
  }
  text += "]}";
  if (batch_filter_) batch_filter_(text);
  return HttpResponse{{{"content-type", "application/json"}}, std::move(text), 200};
}

HttpResponse FakeGraph::route(HttpMethod method, const std::string& full, const std::string& body, const Headers& headers) {
  const auto qm = full.find('?');
  const std::string path = full.substr(0, qm);
  const auto query = query_of(qm == std::string::npos ? std::string_view() : std::string_view(full).substr(qm + 1));
  const std::vector<std::string> s = segments(path);
  const auto get_message = [&](const std::string& id) -> FakeMessage* {
    auto it = messages_.find(id);
    return it == messages_.end() ? nullptr : &it->second;
  };
  const auto folder_by = [&](const std::string& key) -> Folder* {
    for (Folder& f : folders_) {
      if (f.id == key || (!f.well_known.empty() && f.well_known == key)) {
        if (f.well_known == "archive" && !has_archive_) return nullptr;
        return &f;
      }
    }
    return nullptr;
  };

  if (path == "/$batch" && method == HttpMethod::Post) return batch(body);
  // A mailbox Graph cannot reach (on-premises, hybrid, no Exchange Online licence): every call on
  // it, alone or inside a batch, answers 404 MailboxNotEnabledForRESTAPI.
  // https://learn.microsoft.com/en-us/graph/api/resources/mail-api-overview
  if (unreachable_ && path.starts_with("/me/")) {
    return error(404, "MailboxNotEnabledForRESTAPI", "The mailbox is either inactive, soft-deleted, or is hosted on-premise.");
  }

  // People search.
  if (s.size() == 1 && s[0] == "users" && method == HttpMethod::Get) {
    const std::string search = query.count("$search") ? lower(query.at("$search")) : "";
    Json value = Json::array();
    for (const auto& [name, mail] : people_) {
      const auto colon = search.find("displayname:");
      const std::string term = colon == std::string::npos ? "" : search.substr(colon + 12, search.find('"', colon) - colon - 12);
      if (lower(name).find(term) != std::string::npos || lower(mail).find(term) != std::string::npos) {
        value.push_back(Json{{"displayName", name}, {"mail", mail}});
      }
    }
    return answer(200, Json{{"value", value}});
  }
  // https://learn.microsoft.com/en-us/graph/api/user-get: the signed-in user; `mail` is null for a
  // user without a mailbox address of its own.
  if (s.size() == 1 && s[0] == "me" && method == HttpMethod::Get)
    return answer(200, Json{{"mail", user_mail_.empty() ? Json(nullptr) : Json(user_mail_)},
                            {"userPrincipalName", user_principal_name_}});
  if (s.size() < 2 || s[0] != "me") return not_found();

  // Categories.
  if (s[1] == "outlook" && s.size() >= 3 && s[2] == "masterCategories") {
    if (s.size() == 3 && method == HttpMethod::Get) {
      Json value = Json::array();
      for (const auto& c : categories_) value.push_back(Json{{"id", c.id}, {"displayName", c.name}, {"color", c.color}});
      return answer(200, Json{{"value", value}});
    }
    if (s.size() == 3 && method == HttpMethod::Post) {
      const Json j = Json::parse(body);
      const std::string name = j.value("displayName", "");
      for (const auto& c : categories_) {
        if (lower(c.name) == lower(name)) return error(409, "ErrorDuplicateCategory", "a category of that name exists");
      }
      categories_.push_back(Category{next_id("cat-"), name, j.value("color", "none")});
      return answer(201, Json{{"id", categories_.back().id}, {"displayName", name}});
    }
    if (s.size() == 4) {
      auto it = std::find_if(categories_.begin(), categories_.end(), [&](const Category& c) { return c.id == s[3]; });
      if (it == categories_.end()) return not_found();
      if (method == HttpMethod::Delete) {
        categories_.erase(it);
        return empty(204);
      }
      if (method == HttpMethod::Patch) {
        it->color = Json::parse(body).value("color", it->color);
        return answer(200, Json{{"id", it->id}, {"displayName", it->name}, {"color", it->color}});
      }
    }
    return not_found();
  }

  // Folders.
  if (s[1] == "mailFolders") {
    if (s.size() == 2 && method == HttpMethod::Get) {
      Json value = Json::array();
      for (const auto& f : folders_) value.push_back(Json{{"id", f.id}, {"displayName", f.name}});
      return answer(200, Json{{"value", value}});
    }
    if (s.size() == 2 && method == HttpMethod::Post) {
      const std::string name = Json::parse(body).value("displayName", "");
      for (const auto& f : folders_) {
        if (lower(f.name) == lower(name)) return error(409, "ErrorFolderExists", "A folder with the specified name already exists.");
      }
      folders_.push_back(Folder{next_id("folder-"), name, std::nullopt, {}});
      return answer(201, Json{{"id", folders_.back().id}, {"displayName", name}});
    }
    if (s.size() == 3 && s[2] == "delta" && method == HttpMethod::Get) {
      Json value = Json::array();
      if (!query.count("$deltatoken")) {
        for (const auto& f : folders_) {
          if (f.well_known == "archive" && !has_archive_) continue;
          Json fj{{"id", f.id}, {"displayName", f.name}};
          if (f.parent) fj["parentFolderId"] = *f.parent;
          value.push_back(std::move(fj));
        }
      }
      return answer(200, Json{{"value", value}, {"@odata.deltaLink", root_ + "/me/mailFolders/delta?$deltatoken=" + std::to_string(seq_)}});
    }
    if (s.size() == 3 && method == HttpMethod::Get) {
      Folder* f = folder_by(s[2]);
      if (!f) return not_found();
      std::uint64_t total = 0;
      for (const auto& [id, m] : messages_) total += m.folder == f->id ? 1 : 0;
      return answer(200, Json{{"id", f->id}, {"displayName", f->name}, {"totalItemCount", total}});
    }
    if (s.size() == 4 && s[3] == "messages" && method == HttpMethod::Get) {
      Folder* f = folder_by(s[2]);
      if (!f) return not_found();
      std::optional<std::pair<std::string, std::string>> wanted;
      if (query.count("$filter")) {
        wanted = property_filter(query.at("$filter"));
        if (!wanted) return error(400, "ErrorInvalidUrlQueryFilter", "the filter is not supported");
      }
      Json value = Json::array();
      for (const std::string& id : order_) {
        auto it = messages_.find(id);
        if (it == messages_.end() || it->second.folder != f->id) continue;
        if (wanted && std::none_of(it->second.properties.begin(), it->second.properties.end(), [&](const auto& p) {
              return p.first == wanted->first && lower(p.second) == lower(wanted->second);
            })) {
          continue;
        }
        value.push_back(Json::parse(message_json(it->second, true)));
      }
      return answer(200, Json{{"value", value}});
    }
    if (s.size() == 5 && s[3] == "messages" && s[4] == "delta" && method == HttpMethod::Get) {
      Folder* f = folder_by(s[2]);
      if (!f) return not_found();
      const int asked = page_size_of(headers);
      const int page = page_limit_ > 0 ? std::min(asked, page_limit_) : asked;
      Json value = Json::array();
      if (query.count("$deltatoken")) {
        const std::string& token = query.at("$deltatoken");
        if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) {
          return error(400, "SyncStateInvalid", "the sync state is not valid");
        }
        const std::uint64_t since = std::stoull(token);
        for (const std::string& id : order_) {
          auto it = messages_.find(id);
          if (it != messages_.end() && it->second.folder == f->id && it->second.seq > since) {
            value.push_back(Json::parse(message_json(it->second, false)));
          }
        }
        for (const Removal& r : removals_) {
          if (r.folder == f->id && r.seq > since) value.push_back(Json{{"id", r.id}, {"@removed", {{"reason", "deleted"}}}});
        }
        return answer(200, Json{{"value", value}, {"@odata.deltaLink", root_ + "/me/mailFolders/" + f->id + "/messages/delta?$deltatoken=" + std::to_string(seq_)}});
      }
      // A walk: "$skiptoken" holds offset.startseq.cutoff (cutoff "x" for a full walk).
      std::size_t offset = 0;
      std::uint64_t start_seq = seq_;
      std::optional<std::int64_t> cutoff;
      if (query.count("$skiptoken")) {
        const std::string& t = query.at("$skiptoken");
        const auto a = t.find('.');
        const auto b = t.find('.', a + 1);
        offset = std::stoul(t.substr(0, a));
        start_seq = std::stoull(t.substr(a + 1, b - a - 1));
        if (t.substr(b + 1) != "x") cutoff = std::stoll(t.substr(b + 1));
      } else if (query.count("$filter")) {
        const std::string& filter = query.at("$filter");
        cutoff = parse_rfc3339_ms(filter.substr(filter.rfind(' ') + 1));
        if (!cutoff) return error(400, "BadRequest", "bad filter");
      }
      std::vector<const FakeMessage*> list;
      for (const std::string& id : order_) {
        auto it = messages_.find(id);
        if (it == messages_.end() || it->second.folder != f->id) continue;
        if (cutoff && it->second.header.date < *cutoff) continue;
        list.push_back(&it->second);
      }
      if (cutoff) std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->header.date > b->header.date; });
      const std::size_t end = std::min(list.size(), offset + static_cast<std::size_t>(page));
      for (std::size_t i = offset; i < end; ++i) value.push_back(Json::parse(message_json(*list[i], false)));
      Json out{{"value", value}};
      if (end < list.size()) {
        const std::string& link_root = !cutoff && !full_walk_link_root_.empty() ? full_walk_link_root_ : root_;
        out["@odata.nextLink"] = link_root + "/me/mailFolders/" + f->id + "/messages/delta?$skiptoken=" + std::to_string(end) +
                                 "." + std::to_string(start_seq) + "." + (cutoff ? std::to_string(*cutoff) : "x");
      } else {
        out["@odata.deltaLink"] = root_ + "/me/mailFolders/" + f->id + "/messages/delta?$deltatoken=" + std::to_string(start_seq);
      }
      return answer(200, out);
    }
    return not_found();
  }

  if (s[1] != "messages") return not_found();
  // Server search.
  if (s.size() == 2 && method == HttpMethod::Get) {
    const std::string search = query.count("$search") ? lower(query.at("$search")) : "";
    const std::size_t top = query.count("$top") ? std::stoul(query.at("$top")) : 10;
    const std::size_t skip = query.count("$skip") ? std::stoul(query.at("$skip")) : 0;
    std::string word = search;
    std::erase_if(word, [](char c) { return c == '"' || c == '\\' || c == '('; });
    word = word.substr(0, word.find(' '));
    std::vector<const FakeMessage*> hits;
    for (const std::string& id : order_) {
      auto it = messages_.find(id);
      if (it != messages_.end() && lower(it->second.header.subject).find(word) != std::string::npos) hits.push_back(&it->second);
    }
    Json value = Json::array();
    for (std::size_t i = skip; i < std::min(hits.size(), skip + top); ++i) value.push_back(Json::parse(message_json(*hits[i], false)));
    Json out{{"value", value}};
    if (skip + top < hits.size()) {
      out["@odata.nextLink"] = root_ + "/me/messages?$search=" + encode_query(query.at("$search")) + "&$top=" + std::to_string(top) +
                               "&$skip=" + std::to_string(skip + top);
    }
    return answer(200, out);
  }
  // New draft.
  if (s.size() == 2 && method == HttpMethod::Post) {
    const Json j = Json::parse(body);
    FakeMessage m;
    m.id = next_id("draft-");
    m.folder = folder_by("drafts") ? folder_by("drafts")->id : "drafts";
    m.header.remote_id = m.id;
    m.header.subject = j.value("subject", "");
    m.header.draft = true;
    m.header.date = now_ms_;
    m.html = j.contains("body") ? j["body"].value("content", "") : "";
    m.headers.to = read_addresses(j.value("toRecipients", Json::array()));
    m.headers.cc = read_addresses(j.value("ccRecipients", Json::array()));
    m.properties = read_properties(j);
    m.header.message_id = new_message_id(m.id);
    touch(m);
    order_.push_back(m.id);
    const std::string out = message_json(m, true);
    messages_[m.id] = std::move(m);
    return HttpResponse{{}, out, 201};
  }
  FakeMessage* m = get_message(s[2]);
  if (!m) return not_found();
  if (s.size() == 3) {
    if (method == HttpMethod::Get) {
      const bool with_properties =
          query.count("$expand") && query.at("$expand").starts_with("singleValueExtendedProperties");
      if (!with_properties) return HttpResponse{{}, message_json(*m, true), 200};
      Json out = Json::parse(message_json(*m, true));
      Json props = Json::array();
      for (const auto& [id, value] : m->properties) props.push_back(Json{{"id", id}, {"value", value}});
      out["singleValueExtendedProperties"] = props;
      return HttpResponse{{}, out.dump(), 200};
    }
    if (method == HttpMethod::Delete) {
      removals_.push_back(Removal{m->folder, m->id, ++seq_});
      messages_.erase(m->id);
      std::erase(order_, s[2]);
      return empty(204);
    }
    if (method == HttpMethod::Patch) {
      const Json j = Json::parse(body);
      if (j.contains("isRead")) m->header.read = j["isRead"].get<bool>();
      if (j.contains("flag")) m->header.flag_state = j["flag"].value("flagStatus", "") == "flagged" ? kFlagFlagged : kFlagNone;
      if (j.contains("categories")) m->header.labels = j["categories"].get<std::vector<std::string>>();
      if (j.contains("subject")) m->header.subject = j["subject"].get<std::string>();
      if (j.contains("body")) m->html = j["body"].value("content", "");
      if (j.contains("toRecipients")) m->headers.to = read_addresses(j["toRecipients"]);
      if (j.contains("ccRecipients")) m->headers.cc = read_addresses(j["ccRecipients"]);
      merge_properties(m->properties, read_properties(j));
      touch(*m);
      return HttpResponse{{}, message_json(*m, false), 200};
    }
    return not_found();
  }
  const std::string& action = s[3];
  if (s.size() == 4 && action == "move" && method == HttpMethod::Post) {
    const std::string dest = Json::parse(body).value("destinationId", "");
    Folder* f = folder_by(dest);
    if (!f) return error(400, "ErrorInvalidIdMalformed", "bad destination");
    move(*m, f->id);
    return HttpResponse{{}, message_json(*m, false), 201};
  }
  // https://learn.microsoft.com/en-us/graph/api/message-send: "202 Accepted"; the draft leaves
  // Drafts and its copy is saved in Sent Items as a new item with an id of its own (immutable ids
  // included: https://learn.microsoft.com/en-us/graph/outlook-immutable-id says an item moved to
  // another mailbox or sent gets a new id), carrying the draft's extended properties.
  //
  // Late: https://learn.microsoft.com/en-us/graph/outlook-things-to-know-about-send-mail says most
  // of a send's steps (the transport taking the message, the copy saved to Sent Items) happen
  // after the 202 is returned, with no time given; until then the draft is still in Drafts.
  if (s.size() == 4 && action == "send" && method == HttpMethod::Post) {
    if (!m->header.draft) return error(400, "ErrorInvalidRequest", "not a draft");
    // A second send of a draft already on its way goes out a second time.
    if (send_delay_.count() > 0) {
      late_sends_.emplace_back(*m, std::chrono::steady_clock::now() + send_delay_);
      return empty(202);
    }
    carry_out_send(*m);
    return empty(202);
  }
  if (s.size() == 4 && (action == "createReply" || action == "createReplyAll" || action == "createForward") &&
      method == HttpMethod::Post) {
    FakeMessage d;
    d.id = next_id("draft-");
    d.folder = folder_by("drafts") ? folder_by("drafts")->id : "drafts";
    d.header.remote_id = d.id;
    d.header.subject = (action == "createForward" ? "FW: " : "RE: ") + m->header.subject;
    d.header.draft = true;
    d.header.date = now_ms_;
    d.html = "<html><head></head><BODY class=\"x\"><div id=\"quoted\">" + m->html + "</div></BODY></html>";
    // https://learn.microsoft.com/en-us/graph/api/message-createreply: "message", any writeable
    // properties of the new draft.
    if (!body.empty()) {
      const Json j = Json::parse(body, nullptr, false);
      if (j.is_object() && j.contains("message")) d.properties = read_properties(j["message"]);
    }
    if (action == "createForward") {
      for (const auto& a : m->attachments) {
        FakeAttachment copy = a;
        copy.id = next_id("att-");
        d.attachments.push_back(std::move(copy));
      }
    }
    d.header.message_id = new_message_id(d.id);
    touch(d);
    order_.push_back(d.id);
    const std::string out = message_json(d, true);
    messages_[d.id] = std::move(d);
    return HttpResponse{{}, out, 201};
  }
  if (action == "attachments") {
    if (s.size() == 4 && method == HttpMethod::Get) {
      Json value = Json::array();
      for (const auto& a : m->attachments) {
        value.push_back(Json{{"id", a.id}, {"name", a.name}, {"size", a.listed_size.value_or(a.bytes.size())}, {"isInline", a.is_inline}});
      }
      return answer(200, Json{{"value", value}});
    }
    if (s.size() == 4 && method == HttpMethod::Post) {
      const Json j = Json::parse(body);
      auto bytes = base64::decode(j.value("contentBytes", ""));
      if (!bytes) return error(400, "ErrorInvalidRequest", "bad base64");
      m->attachments.push_back(FakeAttachment{next_id("att-"), j.value("name", ""), j.value("contentType", ""), *bytes, std::nullopt, false, std::nullopt});
      touch(*m);
      return answer(201, Json{{"id", m->attachments.back().id}});
    }
    if (s.size() == 5 && s[4] == "createUploadSession" && method == HttpMethod::Post) {
      const Json item = Json::parse(body)["AttachmentItem"];
      const std::string session = next_id("session-");
      uploads_[session] = Upload{m->id, item.value("name", ""), item.value("contentType", ""), item.value("size", std::uint64_t{0}), {}};
      return answer(201, Json{{"uploadUrl", upload_base_ + "/" + session}});
    }
    if (s.size() >= 5) {
      auto it = std::find_if(m->attachments.begin(), m->attachments.end(), [&](const FakeAttachment& a) { return a.id == s[4]; });
      if (it == m->attachments.end()) return not_found();
      if (s.size() == 5 && method == HttpMethod::Delete) {
        m->attachments.erase(it);
        touch(*m);
        return empty(204);
      }
      if (s.size() == 6 && s[5] == "$value" && method == HttpMethod::Get) {
        return HttpResponse{{{"content-type", it->content_type}}, it->bytes, 200};
      }
    }
  }
  return not_found();
}

Awaitable<TransportResult> InProcessTransport::send(HttpRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (!failures_.empty()) {
      TransportError e = failures_.front();
      failures_.pop_front();
      co_return std::unexpected(std::move(e));
    }
  }
  HttpResponse answer = graph_->handle(request);
  std::uint64_t cap = UINT64_MAX;
  {
    std::lock_guard lock(mutex_);
    cap = request.download ? max_download_ : max_body_;
  }
  if (answer.body.size() > cap) co_return std::unexpected(TransportError::failed(std::string(http::kTooLargeError)));
  // A successful answer's body goes to the request's sink, as the network transport hands it on.
  if (request.sink && answer.status >= 200 && answer.status <= 299) {
    if (!request.sink->begin() || !request.sink->write(answer.body))
      co_return std::unexpected(TransportError::failed(std::string(http::kSinkError)));
    answer.body.clear();
  }
  co_return answer;
}

void InProcessTransport::set_answer_caps(std::uint64_t max_body, std::uint64_t max_download) {
  std::lock_guard lock(mutex_);
  max_body_ = max_body;
  max_download_ = max_download;
}

void InProcessTransport::fail_next(TransportError error) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(error));
}

}  // namespace velmorant::graph::testing
