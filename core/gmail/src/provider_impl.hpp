// The Gmail account's `Provider` (private): each operation describes its calls as `ApiRequest`s
// for the client and reads the answers with the message model. Its operations are spread over the
// provider_*.cpp files by concern: catalogue, feeds, content, changes, search and drafts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "client.hpp"
#include "compose.hpp"
#include "readers.hpp"
#include "velmorant/core/provider.hpp"

namespace velmorant::gmail {

// The progress of a draft's upload: one milestone per draft attachment, where its bytes end in
// the raw message, each reported once Gmail holds the message up to there, as (bytes of the
// draft's attachments done, bytes of them in all).
class UploadMilestones {
 public:
  UploadMilestones(const std::vector<OutgoingAttachment>& attachments,
                   const std::vector<std::pair<std::int64_t, std::uint64_t>>& attachment_ends,
                   std::function<void(std::uint64_t, std::uint64_t)> report);
  // Reports every milestone not yet reported whose end is at most `held` bytes, in order.
  void reached(std::uint64_t held);
  void finished() { reached(UINT64_MAX); }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> milestones_;  // (end offset, bytes done)
  std::size_t next_ = 0;
  std::uint64_t all_ = 0;
  std::function<void(std::uint64_t, std::uint64_t)> report_;
};

// The newest drafts read for our Message-ID when the search finds none.
inline constexpr std::size_t kDraftLookback = 20;
// https://developers.google.com/gmail/api/reference/rest/v1/users.drafts/send answers with the
// sent message: the send is carried out before its answer. A draft still there a minute after a
// send whose answer was lost was not sent.
inline constexpr std::int64_t kLateSendQuietMs = 60'000;

class GmailProvider final : public Provider, public std::enable_shared_from_this<GmailProvider> {
 public:
  explicit GmailProvider(std::shared_ptr<GmailClient> client);

  const AccountCapabilities& capabilities() const override { return capabilities_; }
  ProviderTask<FolderPage> folders(std::optional<std::string> cursor, RequestClass cls) override;
  ProviderTask<ContainerPage> delta(std::string folder, bool full, std::optional<std::string> cursor,
                                    RequestClass cls) override;
  ProviderTask<std::vector<ProviderResult<ContainerPage>>> poll(std::vector<FolderCursor> pairs,
                                                                 RequestClass cls) override;
  ProviderTask<std::vector<MessageUpdate>> locate(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<AccountPage> account(bool full, std::optional<std::string> cursor, RequestClass cls) override;
  ProviderTask<std::vector<RemoteMessage>> messages(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<std::optional<std::uint64_t>> size(std::vector<std::string> folders, RequestClass cls) override;
  ProviderTask<std::vector<MessageBody>> bodies(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<std::vector<HeadersOf>> headers(std::vector<std::string> ids, RequestClass cls) override;
  ProviderTask<std::vector<std::uint8_t>> attachment(std::string message_id, std::string attachment_id,
                                                     RequestClass cls) override;
  ProviderTask<std::uint64_t> attachment_to(std::string message_id, std::string attachment_id,
                                            std::shared_ptr<ByteSink> sink, RequestClass cls) override;
  ProviderTask<std::vector<ApplyOutcome>> apply(std::vector<MessageChange> changes, WritePermit permit) override;
  ProviderTask<LabelChangeOutcome> change_label(LabelChange change, WritePermit permit) override;
  ProviderTask<SavedDraft> save_draft(DraftSave save, WritePermit permit) override;
  ProviderTask<std::monostate> delete_draft(std::string draft_id, WritePermit permit) override;
  ProviderTask<std::optional<std::string>> send_draft(DraftHandle handle, std::optional<std::int64_t> send_at,
                                                      WritePermit permit) override;
  ProviderTask<SendState> send_state(DraftHandle handle, std::optional<std::string> state) override;
  ProviderTask<ServerHits> search_server(SearchQuery query, std::optional<std::string> page, std::uint32_t max,
                                         RequestClass cls) override;
  std::vector<std::string> scopes(bool send) const override;

  // A part of an original message in a spool file, through the content cache: downloaded as it
  // arrives, never held.
  Awaitable<ProviderResult<PartFile>> original_part(std::string message_id, std::string part_id);

  [[nodiscard]] GmailClient& client() { return *client_; }

 private:
  Awaitable<ProviderResult<std::vector<std::pair<std::string, ItemResult>>>> fetch_message_results(
      std::vector<std::string> ids, std::string query, RequestKind kind, RequestClass cls);
  Awaitable<ProviderResult<std::vector<std::pair<std::string, JsonPtr>>>> fetch_messages(
      std::vector<std::string> ids, std::string query, RequestKind kind, RequestClass cls);
  Awaitable<ProviderResult<std::vector<std::uint8_t>>> fetch_attachment_data(std::string message_id,
                                                                            std::string attachment_id,
                                                                            RequestClass cls);
  Awaitable<ProviderResult<std::uint64_t>> stream_attachment_data(std::string message_id, std::string attachment_id,
                                                                 std::shared_ptr<ByteSink> sink, RequestClass cls);
  struct FoundDraft {
    std::string draft_id;
    std::string message_id;
    std::optional<std::string> thread_id;
  };
  // The draft whose message carries `message_id` (without its angle brackets), if Gmail has one.
  Awaitable<ProviderResult<std::optional<FoundDraft>>> draft_by_message_id(std::string message_id);
  // The message by Gmail's resumable upload, a chunk read at a time.
  Awaitable<ProviderResult<JsonPtr>> upload_draft(std::string path, std::string json_body,
                                                  std::shared_ptr<const compose::BuiltMessage> message, RequestKind kind,
                                                  http::HttpMethod method, UploadMilestones& milestones);

  std::shared_ptr<GmailClient> client_;
  AccountCapabilities capabilities_;
};

// A message resource's payload, or an empty value when it has none.
[[nodiscard]] const json::Value& payload_of(const json::Value& resource);

}  // namespace velmorant::gmail
