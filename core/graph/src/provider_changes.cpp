// Mailbox changes: queued message changes, category edits and folder creation.
#include "provider_impl.hpp"
#include "text_util.hpp"
#include "velmorant/graph/address.hpp"
#include "velmorant/text/json_escape.hpp"

namespace velmorant::graph {
namespace {

std::string message_path(std::string_view id) { return "/me/messages/" + encode_path_segment(id); }

std::string categories_body(const std::vector<std::string>& labels) {
  std::string out = "{\"categories\":";
  json::write_escaped_array(labels, out);
  return out + "}";
}

ApplyOutcome outcome_of(const Outcome& o) {
  const auto* error = std::get_if<GraphError>(&o);
  if (!error) return ApplyOutcome::applied();
  switch (error->kind) {
    case GraphError::Kind::NotFound: return ApplyOutcome::gone();
    case GraphError::Kind::CursorExpired: return ApplyOutcome::rejected("unexpected sync-state error");
    case GraphError::Kind::Permanent: return ApplyOutcome::rejected(error->code + ": " + error->text);
    default: return ApplyOutcome::retry(error->diagnostic_text());
  }
}

std::string rejection(const ProviderError& e) { return e.code + ": " + e.text; }

// A label change that names only what to add and remove: the message's own list decides.
bool needs_current_labels(const SetLabels& s) { return s.labels.empty() && (!s.add.empty() || !s.remove.empty()); }

std::vector<std::string> apply_difference(std::vector<std::string> current, const SetLabels& s) {
  std::erase_if(current, [&](const std::string& l) { return std::find(s.remove.begin(), s.remove.end(), l) != s.remove.end(); });
  for (const std::string& a : s.add) {
    if (std::find(current.begin(), current.end(), a) == current.end()) current.push_back(a);
  }
  return current;
}

}  // namespace

ProviderTask<std::vector<ApplyOutcome>> GraphProvider::apply(std::vector<MessageChange> changes, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing messages")) {
    co_return std::unexpected(std::move(*refused));
  }
  std::vector<std::optional<ApplyOutcome>> outcomes(changes.size());

  // Label changes without the whole list read the message's categories first.
  std::vector<std::size_t> to_read;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (const auto* s = std::get_if<SetLabels>(&changes[i].change); s && needs_current_labels(*s)) to_read.push_back(i);
  }
  std::vector<std::optional<std::vector<std::string>>> current(changes.size());
  if (!to_read.empty()) {
    std::vector<GraphRequest> reads;
    for (std::size_t i : to_read) reads.push_back(GraphRequest::get(message_path(changes[i].remote_id) + "?$select=categories"));
    auto answers = co_await client_.batch(std::move(reads), 1);
    if (!answers) co_return std::unexpected(std::move(answers.error()));
    for (std::size_t k = 0; k < to_read.size(); ++k) {
      const Outcome& o = (*answers)[k];
      if (std::holds_alternative<GraphError>(o)) {
        outcomes[to_read[k]] = outcome_of(o);
      } else {
        const gjson::Json* list = gjson::member(std::get<gjson::Json>(o), "categories");
        current[to_read[k]] = std::vector<std::string>();
        if (list) current[to_read[k]] = read_string_list(*list).value_or(std::vector<std::string>());
      }
    }
  }

  std::vector<GraphRequest> requests;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (outcomes[i]) continue;
    const MessageChange& c = changes[i];
    if (const auto* move = std::get_if<MoveTo>(&c.change)) {
      if (move->add.size() != 1) {
        outcomes[i] = ApplyOutcome::rejected("a Graph move needs exactly one destination, got " +
                                             std::to_string(move->add.size()));
        continue;
      }
      std::string body = "{\"destinationId\":";
      json::write_escaped_str(move->add.front(), body);
      body += '}';
      requests.push_back(GraphRequest::post(message_path(c.remote_id) + "/move", std::move(body)));
    } else if (const auto* read = std::get_if<SetRead>(&c.change)) {
      requests.push_back(GraphRequest::with(HttpMethod::Patch, message_path(c.remote_id),
                                            read->read ? "{\"isRead\":true}" : "{\"isRead\":false}"));
    } else if (const auto* flag = std::get_if<SetFlag>(&c.change)) {
      requests.push_back(GraphRequest::with(HttpMethod::Patch, message_path(c.remote_id),
                                            flag->flagged ? "{\"flag\":{\"flagStatus\":\"flagged\"}}"
                                                          : "{\"flag\":{\"flagStatus\":\"notFlagged\"}}"));
    } else if (const auto* labels = std::get_if<SetLabels>(&c.change)) {
      std::vector<std::string> target = labels->labels;
      if (current[i]) target = apply_difference(*current[i], *labels);
      requests.push_back(GraphRequest::with(HttpMethod::Patch, message_path(c.remote_id), categories_body(target)));
    }
    positions.push_back(i);
  }
  if (!requests.empty()) {
    auto answers = co_await client_.batch(std::move(requests), 1);
    if (!answers) co_return std::unexpected(std::move(answers.error()));
    for (std::size_t k = 0; k < positions.size(); ++k) outcomes[positions[k]] = outcome_of((*answers)[k]);
  }
  std::vector<ApplyOutcome> out;
  out.reserve(outcomes.size());
  for (auto& o : outcomes) out.push_back(std::move(*o));
  co_return out;
}

Awaitable<ProviderResult<std::optional<std::pair<std::string, std::string>>>> GraphProvider::find_category(
    std::string name) {
  auto answer_request = GraphRequest::get("/me/outlook/masterCategories?$select=id,displayName");
  auto answer = co_await client_.send_json(std::move(answer_request), 1);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  using Found = std::optional<std::pair<std::string, std::string>>;
  const gjson::Json* value = gjson::member(*answer, "value");
  const gjson::Json* item = value ? find_by_display_name(*value, name) : nullptr;
  if (!item) co_return Found();
  const std::string* id = gjson::string_member(*item, "id");
  const std::string* display = gjson::string_member(*item, "displayName");
  if (!id || !display) co_return Found();
  co_return Found(std::pair(*id, *display));
}

ProviderTask<LabelChangeOutcome> GraphProvider::change_label(LabelChange change, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "changing categories")) {
    co_return std::unexpected(std::move(*refused));
  }
  if (capabilities_.label_catalog == LabelCatalog::MessagesOnly) {
    co_return LabelChangeOutcome::rejected("categories can't be managed without MailboxSettings.ReadWrite");
  }
  if (std::holds_alternative<RenameLabel>(change)) co_return LabelChangeOutcome::rejected("a category can't be renamed");

  if (const auto* create = std::get_if<CreateLabel>(&change)) {
    std::string body = "{";
    if (create->colour) body += "\"color\":\"" + std::string(colour_preset(*create->colour)) + "\",";
    body += "\"displayName\":";
    json::write_escaped_str(create->name, body);
    body += '}';
    auto made_request = GraphRequest::post("/me/outlook/masterCategories", std::move(body));
    auto made = co_await client_.send_json(std::move(made_request), 1);
    if (made) co_return LabelChangeOutcome::created(create->name);
    if (made.error().kind != ProviderError::Kind::Permanent) co_return std::unexpected(std::move(made.error()));
    auto found = co_await find_category(create->name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (*found) co_return LabelChangeOutcome::created((*found)->second);
    co_return LabelChangeOutcome::rejected(rejection(made.error()));
  }

  std::string remote_id;
  if (const auto* recolour = std::get_if<RecolourLabel>(&change)) {
    remote_id = recolour->remote_id;
  } else {
    remote_id = std::get<DeleteLabel>(change).remote_id;
  }
  auto found = co_await find_category(remote_id);
  if (!found) {
    if (found.error().kind == ProviderError::Kind::Permanent) co_return LabelChangeOutcome::rejected(rejection(found.error()));
    co_return std::unexpected(std::move(found.error()));
  }
  if (!*found) co_return LabelChangeOutcome::gone();
  const std::string path = "/me/outlook/masterCategories/" + encode_path_segment((*found)->first);
  GraphRequest request = GraphRequest::with(HttpMethod::Delete, path);
  if (const auto* recolour = std::get_if<RecolourLabel>(&change)) {
    const std::string_view preset = recolour->colour ? colour_preset(*recolour->colour) : std::string_view("none");
    request = GraphRequest::with(HttpMethod::Patch, path, "{\"color\":\"" + std::string(preset) + "\"}");
  }
  auto done = co_await client_.send_json(std::move(request), 1);
  if (done) co_return LabelChangeOutcome::done();
  if (done.error().kind == ProviderError::Kind::NotFound) co_return LabelChangeOutcome::gone();
  if (done.error().kind == ProviderError::Kind::Permanent) co_return LabelChangeOutcome::rejected(rejection(done.error()));
  co_return std::unexpected(std::move(done.error()));
}

ProviderTask<FolderCreateOutcome> GraphProvider::create_folder(std::string name, WritePermit permit) {
  auto self = shared_from_this();
  if (auto refused = provider::refuse_unpermitted(permit, WritePermit::Change, "creating folders")) {
    co_return std::unexpected(std::move(*refused));
  }
  std::string body = "{\"displayName\":";
  json::write_escaped_str(name, body);
  body += '}';
  auto made_request = GraphRequest::post("/me/mailFolders", std::move(body));
  auto made = co_await client_.send_json(std::move(made_request), 1);
  if (made) {
    if (const std::string* id = gjson::string_member(*made, "id")) co_return FolderCreateOutcome::created(*id);
    co_return FolderCreateOutcome::retry("Graph answered a folder create without an id");
  }
  if (made.error().kind != ProviderError::Kind::Permanent) co_return std::unexpected(std::move(made.error()));
  auto listing_request = GraphRequest::get("/me/mailFolders?$select=id,displayName&$top=999");
  auto listing = co_await client_.send_json(std::move(listing_request), 1);
  if (!listing) co_return std::unexpected(std::move(listing.error()));
  const gjson::Json* value = gjson::member(*listing, "value");
  if (const gjson::Json* item = value ? find_by_display_name(*value, name) : nullptr) {
    if (const std::string* id = gjson::string_member(*item, "id")) co_return FolderCreateOutcome::created(*id);
  }
  co_return FolderCreateOutcome::rejected(rejection(made.error()));
}

}  // namespace velmorant::graph
