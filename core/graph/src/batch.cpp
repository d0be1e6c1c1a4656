#include "batch.hpp"

#include <algorithm>

#include "text_util.hpp"
#include "velmorant/graph/address.hpp"
#include "velmorant/text/json_escape.hpp"

namespace velmorant::graph {

std::string prefer_value(const GraphRequest& request) {
  std::string out = "IdType=\"ImmutableId\"";
  for (const std::string& p : request.prefer) {
    out += ", ";
    out += p;
  }
  return out;
}

std::string batch_path(std::string_view root, std::string_view path) {
  if (auto under = path_under_root(root, path)) return std::move(*under);
  return std::string(path);
}

GraphRequest batch_request(std::span<const GraphRequest> requests, std::string_view root) {
  std::string body = "{\"requests\":[";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const GraphRequest& r = requests[i];
    if (i > 0) body += ',';
    body += "{\"id\":\"" + std::to_string(i) + "\",\"method\":\"";
    body += method_name(r.method);
    body += "\",\"url\":";
    json::write_escaped_str(batch_path(root, r.path), body);
    body += ",\"headers\":{\"Prefer\":";
    json::write_escaped_str(prefer_value(r), body);
    if (r.body) body += ",\"Content-Type\":\"application/json\"";
    body += '}';
    if (r.body) {
      body += ",\"body\":";
      body += *r.body;
    }
    body += '}';
  }
  body += "]}";
  GraphRequest batch = GraphRequest::post("/$batch", std::move(body));
  batch.weight = requests.empty() ? 1 : requests.size();
  batch.large_answer = std::any_of(requests.begin(), requests.end(), [](const GraphRequest& r) { return r.large_answer; });
  return batch;
}

BatchResponses read_batch(gjson::Json& answer, std::chrono::system_clock::time_point now) {
  BatchResponses out;
  gjson::Json* responses = gjson::member(answer, "responses");
  if (!responses || !responses->is_array()) return out;
  for (gjson::Json& element : *responses) {
    const std::string* id_text = gjson::string_member(element, "id");
    std::string id = id_text ? *id_text : std::string();
    const gjson::Json* status_member = gjson::member(element, "status");
    std::uint64_t status = 0;
    if (status_member) {
      if (auto s = gjson::as_uint(*status_member)) status = *s;
    }
    gjson::Json body;
    if (gjson::Json* b = gjson::member(element, "body")) body = std::move(*b);
    if (status >= 200 && status <= 299) {
      out.insert_or_assign(std::move(id), Outcome(std::move(body)));
      continue;
    }
    // The first header of that name in byte order of the names (the object's order); used only
    // when its value is a string.
    const gjson::Json* headers = gjson::member(element, "headers");
    const auto header = [&](std::string_view wanted) -> std::optional<std::string_view> {
      if (!headers || !headers->is_object()) return std::nullopt;
      for (const auto& [name, value] : headers->get_ref<const gjson::Json::object_t&>()) {
        if (text::equal_ascii_nocase(name, wanted)) {
          if (!value.is_string()) return std::nullopt;
          return std::string_view(value.get_ref<const std::string&>());
        }
      }
      return std::nullopt;
    };
    const std::string body_text = body.dump(-1, ' ', false, gjson::Json::error_handler_t::replace);
    out.insert_or_assign(std::move(id),
                         Outcome(errors::from_response(static_cast<std::uint16_t>(std::min<std::uint64_t>(status, 65535)),
                                                       body_text, header("Retry-After"), header("WWW-Authenticate"),
                                                       now)));
  }
  return out;
}

}  // namespace velmorant::graph
