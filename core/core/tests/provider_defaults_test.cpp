// The contract's default bodies, through a provider that implements only what it must.
#include <gtest/gtest.h>

#include "velmorant/core/provider.hpp"
#include "velmorant/testing/provider_contract.hpp"

namespace velmorant {
namespace {

class MinimalProvider final : public Provider {
 public:
  const AccountCapabilities& capabilities() const override { return caps_; }
  ProviderTask<FolderPage> folders(std::optional<std::string>, RequestClass) override { co_return FolderPage{}; }
  ProviderTask<ContainerPage> delta(std::string, bool, std::optional<std::string>, RequestClass) override {
    co_return ContainerPage{};
  }
  ProviderTask<std::vector<ProviderResult<ContainerPage>>> poll(std::vector<FolderCursor>, RequestClass) override {
    co_return std::vector<ProviderResult<ContainerPage>>{};
  }
  ProviderTask<std::vector<MessageUpdate>> locate(std::vector<std::string>, RequestClass) override {
    co_return std::vector<MessageUpdate>{};
  }
  ProviderTask<std::optional<std::uint64_t>> size(std::vector<std::string>, RequestClass) override {
    co_return std::nullopt;
  }
  ProviderTask<std::vector<MessageBody>> bodies(std::vector<std::string>, RequestClass) override {
    co_return std::vector<MessageBody>{};
  }
  ProviderTask<std::vector<HeadersOf>> headers(std::vector<std::string>, RequestClass) override {
    co_return std::vector<HeadersOf>{};
  }
  ProviderTask<std::vector<std::uint8_t>> attachment(std::string, std::string, RequestClass) override {
    co_return std::unexpected(ProviderError::not_found());
  }
  ProviderTask<std::vector<ApplyOutcome>> apply(std::vector<MessageChange>, WritePermit) override {
    co_return std::vector<ApplyOutcome>{};
  }
  ProviderTask<LabelChangeOutcome> change_label(LabelChange, WritePermit) override {
    co_return LabelChangeOutcome::done();
  }
  ProviderTask<SavedDraft> save_draft(DraftSave, WritePermit) override { co_return SavedDraft{}; }
  ProviderTask<std::monostate> delete_draft(std::string, WritePermit) override { co_return std::monostate{}; }
  ProviderTask<std::optional<std::string>> send_draft(DraftHandle, std::optional<std::int64_t>, WritePermit) override {
    co_return std::nullopt;
  }
  ProviderTask<SendState> send_state(DraftHandle, std::optional<std::string>) override {
    co_return SendState::unknown();
  }
  ProviderTask<ServerHits> search_server(SearchQuery, std::optional<std::string>, std::uint32_t, RequestClass) override {
    co_return ServerHits{};
  }
  std::vector<std::string> scopes(bool) const override { return {"x"}; }

 private:
  AccountCapabilities caps_;
};

TEST(ProviderDefaults, AnswerWithoutWaiting) {
  MinimalProvider p;
  using contract::run;
  const auto account = run(p.account(false, std::string("any cursor"), 3));
  ASSERT_FALSE(account.has_value());
  EXPECT_EQ(account.error(), ProviderError::permanent("noAccountFeed", "this provider reports changes per folder"));
  EXPECT_TRUE(run(p.messages({"a", "b"}, 3)).value().empty());
  const auto folder = run(p.create_folder("New", WritePermit::Change));
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, FolderCreateOutcome::rejected("this provider can't create folders"));
  EXPECT_TRUE(run(p.search_people("a", 8, 2)).value().empty());
  EXPECT_EQ(p.push_source(), nullptr);
  EXPECT_EQ(p.claims_challenge(), std::nullopt);
  EXPECT_EQ(permit_name(WritePermit::Change), "Change");
  EXPECT_EQ(permit_name(WritePermit::Send), "Send");
}

}  // namespace
}  // namespace velmorant
