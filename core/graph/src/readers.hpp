// The readers of Graph's resources (private): folders, categories, delta pages and their items,
// messages, headers, recipients and attachments. Lenient throughout: a member that is missing or of
// the wrong type takes its default, and an element without a string "id" is skipped. Readers
// that take a document by value move its strings out instead of copying them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graph_json.hpp"
#include "velmorant/core/provider.hpp"

namespace velmorant::graph {

using gjson::Json;

// The roles of the well-known folders, keyed by folder id.
struct WellKnownRoles {
  std::vector<std::pair<std::string, ContainerRole>> entries;
  [[nodiscard]] std::optional<ContainerRole> role_of(std::string_view id) const;
};

// Remove white space, every leading "<" and trailing ">", then white space again.
[[nodiscard]] std::string normalize_message_id(std::string_view text);

// "@odata.nextLink" as More, else "@odata.deltaLink" as Done, else none.
[[nodiscard]] std::optional<PageCursor> read_next_link(const Json& response);

[[nodiscard]] std::optional<LabelColour> category_colour(std::string_view color);
[[nodiscard]] std::string_view colour_preset(LabelColour colour);
[[nodiscard]] std::optional<RemoteLabel> read_category(const Json& element);
// The first element whose string "displayName" equals `name` after full lower-casing of both.
[[nodiscard]] const Json* find_by_display_name(const Json& array, std::string_view name);

[[nodiscard]] std::optional<MailAddress> read_recipient(const Json& recipient);
[[nodiscard]] std::optional<std::vector<std::string>> read_string_list(const Json& value);

// One element of a delta page: nothing, a removed id, a partial update or a whole message.
using DeltaItem = std::variant<std::monostate, std::string, MessageUpdate, RemoteMessage>;
[[nodiscard]] DeltaItem read_delta_item(Json& element, std::string_view folder);

// A page of a folder's message delta; Transient "delta response without a next or delta link".
[[nodiscard]] ProviderResult<ContainerPage> read_delta_page(std::string folder, Json& response);
// The whole messages among the elements of a search answer's "value" (an empty folder id).
[[nodiscard]] std::vector<RemoteMessage> keep_full_messages(Json& value);

[[nodiscard]] std::vector<MailAddress> read_recipients(const Json& value);
[[nodiscard]] MessageHeaders read_headers(const Json& message);
[[nodiscard]] std::optional<RemoteAttachment> read_attachment(const Json& element);
[[nodiscard]] std::vector<RemoteAttachment> read_attachments(const Json& message);
[[nodiscard]] MessageBody read_body(std::string remote_id, Json& message);

// Member "id" as text; Transient "response without an id" otherwise.
[[nodiscard]] ProviderResult<std::string> required_id(const Json& answer);
// The body as HTML: plain text (any content type but "html") converted.
[[nodiscard]] std::string body_html(const Json& message);

// One attachment of a draft listing.
struct ListedAttachment {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
  friend bool operator==(const ListedAttachment&, const ListedAttachment&) = default;
};
// The non-inline attachments with a string id and name, in answer order.
[[nodiscard]] std::vector<ListedAttachment> read_attachment_listing(const Json& answer);

}  // namespace velmorant::graph
