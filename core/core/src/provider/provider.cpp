#include "velmorant/core/provider.hpp"

namespace velmorant {

std::string_view permit_name(WritePermit permit) { return permit == WritePermit::Send ? "Send" : "Change"; }

ProviderTask<AccountPage> Provider::account(bool, std::optional<std::string>, RequestClass) {
  co_return std::unexpected(
      ProviderError::permanent("noAccountFeed", "this provider reports changes per folder"));
}

ProviderTask<std::vector<RemoteMessage>> Provider::messages(std::vector<std::string>, RequestClass) {
  co_return std::vector<RemoteMessage>{};
}

bool HeldBytes::restart() {
  ++restarts;
  bytes.clear();
  return true;
}

bool HeldBytes::write(std::span<const std::uint8_t> more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return true;
}

ProviderTask<std::uint64_t> Provider::attachment_to(std::string message_id, std::string attachment_id,
                                                    std::shared_ptr<ByteSink> sink, RequestClass cls) {
  auto bytes = co_await attachment(std::move(message_id), std::move(attachment_id), cls);
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  if (!sink->restart() || !sink->write(*bytes)) co_return std::unexpected(ProviderError::transient("attachment not kept"));
  co_return static_cast<std::uint64_t>(bytes->size());
}

ProviderTask<FolderCreateOutcome> Provider::create_folder(std::string, WritePermit) {
  co_return FolderCreateOutcome::rejected("this provider can't create folders");
}

ProviderTask<std::vector<PersonMatch>> Provider::search_people(std::string, std::uint32_t, RequestClass) {
  co_return std::vector<PersonMatch>{};
}

std::shared_ptr<PushSource> Provider::push_source() const { return nullptr; }

std::optional<std::string> Provider::claims_challenge() const { return std::nullopt; }

namespace provider {

std::optional<ProviderError> refuse_unpermitted(WritePermit given, WritePermit needed, std::string_view action) {
  if (given == needed) return std::nullopt;
  return ProviderError::blocked(std::string(action));
}

}  // namespace provider
}  // namespace velmorant
