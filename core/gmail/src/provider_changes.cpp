// Mailbox changes: queued message changes and label edits.
#include <algorithm>
#include <map>

#include "model.hpp"
#include "provider_impl.hpp"
#include "velmorant/text/json_escape.hpp"

namespace velmorant::gmail {
namespace {

using http::HttpMethod;

ApplyOutcome outcome_of(const ProviderError& e) {
  using K = ProviderError::Kind;
  switch (e.kind) {
    case K::NotFound: return ApplyOutcome::gone();
    case K::Blocked: return ApplyOutcome::rejected(e.text);
    case K::Permanent: return ApplyOutcome::rejected(e.code + ": " + e.text);
    case K::CursorExpired: return ApplyOutcome::rejected("unexpected cursor error");
    default: return ApplyOutcome::retry(debug_text(e));
  }
}

}  // namespace

ProviderTask<LabelChangeOutcome> GmailProvider::change_label(LabelChange change, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing labels"))
    co_return std::unexpected(std::move(*refused));
  std::string name_wanted;
  ProviderResult<ApiRequest> request = std::unexpected(ProviderError::transient("no change"));
  if (const auto* c = std::get_if<CreateLabel>(&change)) {
    name_wanted = c->name;
    std::string body = "{";
    if (c->colour) body += "\"color\":" + colour_object(*c->colour) + ",";
    body += "\"labelListVisibility\":\"labelShow\",\"messageListVisibility\":\"show\",\"name\":";
    json::write_escaped_str(c->name, body);
    body += "}";
    request = ApiRequest::mutation(HttpMethod::Post, "/labels", RequestKind::LabelCreate,
                                   RequestBody{"application/json", body}, permit);
  } else if (const auto* r = std::get_if<RenameLabel>(&change)) {
    std::string body = "{\"name\":";
    json::write_escaped_str(r->new_name, body);
    body += "}";
    request = ApiRequest::mutation(HttpMethod::Patch, "/labels/" + model::encode_segment(r->remote_id),
                                   RequestKind::LabelPatch, RequestBody{"application/json", body}, permit);
  } else if (const auto* rc = std::get_if<RecolourLabel>(&change)) {
    std::string body = "{\"color\":" + (rc->colour ? colour_object(*rc->colour) : std::string("null")) + "}";
    request = ApiRequest::mutation(HttpMethod::Patch, "/labels/" + model::encode_segment(rc->remote_id),
                                   RequestKind::LabelPatch, RequestBody{"application/json", body}, permit);
  } else {
    const auto& d = std::get<DeleteLabel>(change);
    request = ApiRequest::mutation(HttpMethod::Delete, "/labels/" + model::encode_segment(d.remote_id),
                                   RequestKind::LabelDelete, std::nullopt, permit);
  }
  if (!request) co_return std::unexpected(std::move(request.error()));
  const bool create = std::holds_alternative<CreateLabel>(change);
  auto answer = co_await client_->get_json(std::move(*request), 1, ErrorContext::Plain);
  if (answer) {
    if (!create) co_return LabelChangeOutcome::done();
    if (const std::string* id = model::string_member((*answer)->root(), "id")) co_return LabelChangeOutcome::created(*id);
    co_return LabelChangeOutcome::retry("Gmail made a label without saying its id");
  }
  const ProviderError& e = answer.error();
  if (e.kind == ProviderError::Kind::NotFound) co_return LabelChangeOutcome::gone();
  if (e.kind != ProviderError::Kind::Permanent) co_return std::unexpected(e);
  if (create) {
    // An earlier attempt whose answer was lost may have made it: find it by name.
    auto list_request = ApiRequest::get("/labels", RequestKind::Labels);
    auto list = co_await client_->get_json(std::move(list_request), 1, ErrorContext::Plain);
    if (!list) co_return std::unexpected(std::move(list.error()));
    if (const auto* labels = model::array_member((*list)->root(), "labels")) {
      for (const auto& label : *labels) {
        const std::string* id = model::string_member(label, "id");
        const std::string* name = model::string_member(label, "name");
        if (id != nullptr && id->starts_with("Label_") && name != nullptr && *name == name_wanted)
          co_return LabelChangeOutcome::created(*id);
      }
    }
  }
  co_return LabelChangeOutcome::rejected(e.code + ": " + e.text);
}

ProviderTask<std::vector<ApplyOutcome>> GmailProvider::apply(std::vector<MessageChange> changes, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages"))
    co_return std::unexpected(std::move(*refused));
  struct Edit {
    std::vector<std::string> add, remove;
    int trash = 0;  // 1 trash, -1 untrash
  };
  const std::size_t n = changes.size();
  std::vector<std::optional<ApplyOutcome>> outcomes(n);
  std::vector<Edit> edits(n);
  for (std::size_t i = 0; i < n; ++i) {
    Edit e;
    std::visit(
        [&](const auto& c) {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, MoveTo>) {
            e.add = c.add;
            e.remove = c.remove;
          } else if constexpr (std::is_same_v<T, SetRead>) {
            (c.read ? e.remove : e.add).push_back("UNREAD");
          } else if constexpr (std::is_same_v<T, SetFlag>) {
            (c.flagged ? e.add : e.remove).push_back("STARRED");
          } else {
            e.add = c.add;
            e.remove = c.remove;
          }
        },
        changes[i].change);
    const auto has = [](const std::vector<std::string>& v, std::string_view x) {
      return std::find(v.begin(), v.end(), x) != v.end();
    };
    auto system = std::find_if(e.add.begin(), e.add.end(), [](const std::string& s) { return s == "DRAFT" || s == "SENT"; });
    if (system != e.add.end()) {
      outcomes[i] = ApplyOutcome::rejected("Gmail sets " + *system + " itself");
      continue;
    }
    if (has(e.add, "TRASH") && has(e.remove, "TRASH")) {
      outcomes[i] = ApplyOutcome::rejected("into and out of the bin at once");
      continue;
    }
    e.trash = has(e.remove, "TRASH") ? -1 : has(e.add, "TRASH") ? 1 : 0;
    for (auto* list : {&e.add, &e.remove}) {
      std::erase_if(*list, [](const std::string& s) { return s == "SENT" || s == "TRASH" || s == "DRAFT"; });
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    edits[i] = std::move(e);
  }

  // Trash stage.
  std::vector<ApiRequest> trash_items;
  std::vector<std::size_t> trash_positions;
  for (std::size_t i = 0; i < n; ++i) {
    if (outcomes[i] || edits[i].trash == 0) continue;
    auto request = ApiRequest::mutation(HttpMethod::Post,
                                        "/messages/" + model::encode_segment(changes[i].remote_id) + "/" +
                                            (edits[i].trash > 0 ? "trash" : "untrash"),
                                        edits[i].trash > 0 ? RequestKind::Trash : RequestKind::Untrash, std::nullopt, permit);
    if (!request) co_return std::unexpected(std::move(request.error()));
    trash_items.push_back(std::move(*request));
    trash_positions.push_back(i);
  }
  if (!trash_items.empty()) {
    auto results = co_await client_->send_batch(std::move(trash_items), 1);
    if (!results) co_return std::unexpected(std::move(results.error()));
    for (std::size_t k = 0; k < trash_positions.size(); ++k) {
      if (!(*results)[k]) outcomes[trash_positions[k]] = outcome_of((*results)[k].error());
    }
  }

  // Groups of identical edits, in key order.
  std::map<std::pair<std::vector<std::string>, std::vector<std::string>>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < n; ++i) {
    if (outcomes[i]) continue;
    if (edits[i].add.empty() && edits[i].remove.empty()) {
      outcomes[i] = ApplyOutcome::applied();
      continue;
    }
    groups[{edits[i].add, edits[i].remove}].push_back(i);
  }
  auto modify_body = [](const std::vector<std::string>& add, const std::vector<std::string>& remove) {
    std::string body = "{\"addLabelIds\":";
    json::write_escaped_array(add, body);
    body += ",\"removeLabelIds\":";
    json::write_escaped_array(remove, body);
    body += "}";
    return body;
  };
  std::vector<std::size_t> queue;
  for (const auto& [key, positions] : groups) {
    if (positions.size() <= 10) {
      queue.insert(queue.end(), positions.begin(), positions.end());
      continue;
    }
    for (std::size_t start = 0; start < positions.size(); start += 1000) {
      const std::size_t end = std::min(positions.size(), start + 1000);
      std::vector<std::string> ids;
      for (std::size_t k = start; k < end; ++k) ids.push_back(changes[positions[k]].remote_id);
      std::sort(ids.begin(), ids.end());
      ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
      std::string body = "{\"addLabelIds\":";
      json::write_escaped_array(key.first, body);
      body += ",\"ids\":";
      json::write_escaped_array(ids, body);
      body += ",\"removeLabelIds\":";
      json::write_escaped_array(key.second, body);
      body += "}";
      auto request = ApiRequest::mutation(HttpMethod::Post, "/messages/batchModify", RequestKind::BatchModify,
                                          RequestBody{"application/json", std::move(body)}, permit);
      if (!request) co_return std::unexpected(std::move(request.error()));
      auto answer = co_await client_->get_json(std::move(*request), 1, ErrorContext::Plain);
      if (answer) {
        for (std::size_t k = start; k < end; ++k) outcomes[positions[k]] = ApplyOutcome::applied();
      } else if (answer.error().kind == ProviderError::Kind::NotFound ||
                 answer.error().kind == ProviderError::Kind::Permanent) {
        for (std::size_t k = start; k < end; ++k) queue.push_back(positions[k]);
      } else {
        co_return std::unexpected(std::move(answer.error()));
      }
    }
  }
  if (!queue.empty()) {
    std::vector<ApiRequest> items;
    for (std::size_t i : queue) {
      auto request = ApiRequest::mutation(HttpMethod::Post, "/messages/" + model::encode_segment(changes[i].remote_id) + "/modify",
                                          RequestKind::Modify,
                                          RequestBody{"application/json", modify_body(edits[i].add, edits[i].remove)}, permit);
      if (!request) co_return std::unexpected(std::move(request.error()));
      items.push_back(std::move(*request));
    }
    auto results = co_await client_->send_batch(std::move(items), 1);
    if (!results) co_return std::unexpected(std::move(results.error()));
    for (std::size_t k = 0; k < queue.size(); ++k) {
      outcomes[queue[k]] = (*results)[k] ? ApplyOutcome::applied() : outcome_of((*results)[k].error());
    }
  }
  std::vector<ApplyOutcome> out;
  out.reserve(n);
  for (auto& o : outcomes) out.push_back(o ? std::move(*o) : ApplyOutcome::retry("not sent"));
  co_return out;
}

}  // namespace velmorant::gmail
