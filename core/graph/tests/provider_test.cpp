// The Graph provider's operations against the fake service: catalogue, feeds, content, changes
// and searches. Drafts are in drafts_provider_test.cpp.
#include <gtest/gtest.h>

#include "support/graph_fixture.hpp"
#include "velmorant/graph/time.hpp"

namespace velmorant::graph::testing {
namespace {

using namespace std::chrono_literals;

HttpResponse json_answer(int code, std::string body) {
  return HttpResponse{{}, std::move(body), static_cast<std::uint16_t>(code)};
}

TEST(GraphProvider, CapabilitiesAndTokenScopesFollowTheGrants) {
  const std::string r = "https://graph.microsoft.com";
  struct Case {
    std::vector<std::string> grants;
    bool people;
    LabelCatalog catalog;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {{}, false, LabelCatalog::MessagesOnly, {"Mail.ReadWrite", "Mail.Send", "MailboxSettings.ReadWrite", "User.Read", "User.ReadBasic.All"}},
      {{"Mail.ReadWrite", "User.Read"}, false, LabelCatalog::MessagesOnly, {"Mail.ReadWrite", "User.Read"}},
      {{"user.readbasic.all"}, true, LabelCatalog::MessagesOnly, {"User.ReadBasic.All"}},
      {{r + "/MailboxSettings.ReadWrite"}, false, LabelCatalog::FixedNames, {"MailboxSettings.ReadWrite"}},
      {{"https://other.example/User.ReadBasic.All"}, false, LabelCatalog::MessagesOnly, {}},
  };
  for (const auto& c : cases) {
    const AccountCapabilities caps = capabilities_for(c.grants, r);
    EXPECT_EQ(caps.people_search, c.people);
    EXPECT_EQ(caps.label_catalog, c.catalog);
    EXPECT_EQ(caps.membership, Membership::Exclusive);
    EXPECT_EQ(caps.thread_hint, ThreadHint::HintOnly);
    EXPECT_TRUE(caps.create_folders && caps.server_search && caps.server_deferred_send);
    EXPECT_EQ(granted_token_scopes(c.grants, r), c.tokens);
  }
  Harness h;
  EXPECT_EQ(h.provider->scopes(false), std::vector<std::string>{"https://graph.microsoft.com/Mail.ReadWrite"});
  EXPECT_EQ(h.provider->scopes(true), std::vector<std::string>{"https://graph.microsoft.com/Mail.Send"});
  EXPECT_EQ(run(h.provider->account(false, std::nullopt, 3)).error(),
            ProviderError::permanent("noAccountFeed", "this provider reports changes per folder"));
  EXPECT_TRUE(run(h.provider->messages({"msg-100"}, 3)).value().empty());
  EXPECT_EQ(h.provider->push_source(), nullptr);
  EXPECT_EQ(h.provider->claims_challenge(), std::nullopt);
}

// A mailbox Graph cannot reach answers 404 with MailboxNotEnabledForRESTAPI, or ResourceNotFound
// for its own folders: either way the catalogue says the mailbox is unreachable, and nothing of
// that answer is kept, so the mailbox is found once it can be read.
TEST(GraphProvider, AMailboxGraphCannotReachIsSaidSoAndNothingOfItIsKept) {
  const std::string not_enabled =
      R"({"error":{"code":"MailboxNotEnabledForRESTAPI","message":"The mailbox is either inactive, soft-deleted, or is hosted on-premise."}})";
  const std::string not_found = R"({"error":{"code":"ResourceNotFound","message":"Resource could not be discovered."}})";
  for (const std::string& body : {not_enabled, not_found}) {
    SCOPED_TRACE(body);
    Harness h;
    for (const char* name : {"inbox", "archive", "sentitems", "drafts", "deleteditems", "junkemail"}) {
      h.graph->script_batch_item(std::string("/me/mailFolders/") + name, 404, body);
    }
    auto refused = run(h.provider->folders(std::nullopt, 3));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ProviderError::Kind::Permanent);
    EXPECT_EQ(refused.error().code, "MailboxNotEnabledForRESTAPI");
    EXPECT_EQ(h.graph->count("/me/mailFolders/delta"), 0U);
    // Once the mailbox can be read, its folders come with their roles.
    auto found = run(h.provider->folders(std::nullopt, 3));
    ASSERT_TRUE(found.has_value()) << found.error().display_text();
    int roles = 0;
    for (const auto& f : found->folders) roles += f.role ? 1 : 0;
    EXPECT_GE(roles, 5);
  }
  // The folder delta itself answered so.
  Harness delta;
  delta.graph->script("/me/mailFolders/delta", json_answer(404, not_enabled));
  EXPECT_EQ(run(delta.provider->folders(std::nullopt, 3)).error().code, "MailboxNotEnabledForRESTAPI");
  Harness delta_missing;
  delta_missing.graph->script("/me/mailFolders/delta", json_answer(404, not_found));
  EXPECT_EQ(run(delta_missing.provider->folders(std::nullopt, 3)).error().code, "MailboxNotEnabledForRESTAPI");
}

TEST(GraphProvider, FolderWalkResolvesRolesOnceAndReadsCategoriesOnlyWhenDone) {
  Harness h;
  h.graph->set_has_archive(false);
  h.graph->add_category("Red team", "preset0");
  h.graph->add_category("  ", "preset1");
  h.graph->script("/me/mailFolders/delta", json_answer(200, R"({"value":[{"id":"inbox","displayName":"Inbox"},
    {"id":"gone","@removed":{"reason":"deleted"},"displayName":"x"},{"displayName":"no id"},{"id":"sub","parentFolderId":"inbox"}],
    "@odata.nextLink":"https://127.0.0.1:4443/v1.0/me/mailFolders/delta?$skiptoken=1"})"));
  auto first = run(h.provider->folders(std::nullopt, 3));
  ASSERT_TRUE(first.has_value()) << first.error().display_text();
  EXPECT_FALSE(first->next.is_done());
  EXPECT_EQ(first->removed_folders, std::vector<std::string>{"gone"});
  ASSERT_EQ(first->folders.size(), 2U);
  EXPECT_EQ(first->folders[0].role, ContainerRole::inbox);
  EXPECT_EQ(first->folders[1], (RemoteFolder{"sub", "", std::string("inbox"), std::nullopt}));
  EXPECT_TRUE(first->labels.empty());
  EXPECT_EQ(h.graph->count("/me/outlook/masterCategories"), 0U);

  auto done = run(h.provider->folders(first->next.text, 3));
  ASSERT_TRUE(done.has_value()) << done.error().display_text();
  EXPECT_TRUE(done->next.is_done());
  ASSERT_EQ(done->labels.size(), 1U);
  EXPECT_EQ(done->labels[0], (RemoteLabel{"Red team", "Red team", false, false, LabelColour::red}));
  int roles = 0;
  for (const auto& f : done->folders) roles += f.role ? 1 : 0;
  EXPECT_EQ(roles, 5);
  // The six well-known names went in one batch, once.
  EXPECT_EQ(h.graph->count("/me/mailFolders/inbox?$select=id"), 1U);
  EXPECT_EQ(h.graph->count("/me/mailFolders/archive?$select=id"), 1U);

  Harness messages_only({"Mail.ReadWrite"});
  auto plain = run(messages_only.provider->folders(std::nullopt, 3));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(messages_only.graph->count("/me/outlook/masterCategories"), 0U);

  Harness refused;
  refused.graph->script("/me/outlook/masterCategories", json_answer(403, R"({"error":{"code":"ErrorAccessDenied"}})"));
  EXPECT_TRUE(run(refused.provider->folders(std::nullopt, 3)).has_value());
  Harness failing;
  for (int i = 0; i < 3; ++i) failing.graph->script("/me/outlook/masterCategories", json_answer(500, ""));
  EXPECT_EQ(run(failing.provider->folders(std::nullopt, 3)).error(), ProviderError::transient("500 "));
  Harness linkless;
  linkless.graph->script("/me/mailFolders/delta", json_answer(200, R"({"value":[]})"));
  EXPECT_EQ(run(linkless.provider->folders(std::nullopt, 3)).error(),
            ProviderError::transient("folder delta without a next or delta link"));
}

TEST(GraphProvider, DeltaRequestsForFastFullAndLaterPages) {
  Harness h;
  auto fast = run(h.provider->delta("inbox", false, std::nullopt, 3));
  ASSERT_TRUE(fast.has_value());
  auto log = h.graph->log();
  const LoggedRequest& first = log.back();
  const std::string cutoff = format_rfc3339_ms(contract::standard_mailbox().now_ms - 7'776'000'000);
  EXPECT_EQ(first.url, std::string(kRoot) +
                           "/me/mailFolders/inbox/messages/delta?$select=id,receivedDateTime,subject,from,isRead,flag,"
                           "categories,conversationId,internetMessageId,inferenceClassification,hasAttachments,"
                           "parentFolderId,bodyPreview,isDraft,changeKey&$filter=receivedDateTime%20ge%20" +
                           cutoff + "&$orderby=receivedDateTime%20desc");
  EXPECT_EQ(first.header("Prefer"), "IdType=\"ImmutableId\", odata.maxpagesize=50");
  EXPECT_EQ(fast->messages.size(), 50U);
  ASSERT_FALSE(fast->next.is_done());
  ASSERT_TRUE(run(h.provider->delta("inbox", false, fast->next.text, 3)).has_value());
  log = h.graph->log();
  EXPECT_EQ(log.back().url, fast->next.text);
  EXPECT_EQ(log.back().header("Prefer"), "IdType=\"ImmutableId\", odata.maxpagesize=512");

  ASSERT_TRUE(run(h.provider->delta("drafts", true, std::nullopt, 3)).has_value());
  log = h.graph->log();
  EXPECT_NE(log.back().url.find("changeKey,toRecipients,ccRecipients,bccRecipients"), std::string::npos);
  EXPECT_EQ(log.back().url.find("$filter"), std::string::npos);
  EXPECT_EQ(log.back().header("Prefer"), "IdType=\"ImmutableId\", odata.maxpagesize=512");
}

TEST(GraphProvider, PollAnswersEachFeedAndOneFailureStaysInItsSlot) {
  Harness h;
  // Without resolved roles a first page of the drafts folder asks for the plain field list.
  h.graph->script_batch_item("/me/mailFolders/archive", 410, R"({"error":{"code":"SyncStateNotFound"}})");
  auto results = run(h.provider->poll({{"drafts", ""}, {"archive", ""}, {"inbox", "https://evil.test/v1.0/x"}}, 3));
  ASSERT_TRUE(results.has_value()) << results.error().display_text();
  ASSERT_EQ(results->size(), 3U);
  ASSERT_TRUE((*results)[0].has_value());
  EXPECT_EQ((*results)[0]->container, "drafts");
  EXPECT_EQ((*results)[1].error(), ProviderError::cursor_expired());
  EXPECT_EQ((*results)[2].error(), ProviderError::refused_address());
  for (const auto& r : h.graph->log()) EXPECT_EQ(r.url.find("bccRecipients"), std::string::npos) << r.url;
}

TEST(GraphProvider, LocateAndSize) {
  Harness h;
  auto found = run(h.provider->locate({"msg-100", "nope", "msg-161"}, 3));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)[0].containers, std::vector<std::string>{"inbox"});
  EXPECT_FALSE((*found)[1].containers.has_value());
  EXPECT_EQ((*found)[2].containers, std::vector<std::string>{"archive"});
  h.graph->clear_log();
  EXPECT_EQ(run(h.provider->size({}, 5)).value(), std::nullopt);
  EXPECT_TRUE(h.graph->log().empty());
  EXPECT_EQ(run(h.provider->size({"inbox", "archive", "nope"}, 5)).value(), 63U);
  h.graph->script_batch_item("/me/mailFolders/inbox", 200, R"({"totalItemCount":-4})");
  EXPECT_EQ(run(h.provider->size({"inbox"}, 5)).value(), 0U);
  h.graph->script_batch_item("/me/messages/msg-100", 403, R"({"error":{"code":"ErrorAccessDenied","message":"m"}})");
  EXPECT_EQ(run(h.provider->locate({"msg-100"}, 3)).error(), ProviderError::permanent("ErrorAccessDenied", "m"));
}

TEST(GraphProvider, BodiesAndHeadersInChunksLeavingOutWhatIsGone) {
  for (auto [cls, calls] : {std::pair{2, 2}, std::pair{4, 9}}) {
    Harness h;
    std::vector<std::string> ids;
    for (int i = 0; i < 25; ++i) ids.push_back("msg-" + std::to_string(100 + i));
    ids.insert(ids.begin() + 3, "gone");
    auto bodies = run(h.provider->bodies(ids, static_cast<RequestClass>(cls)));
    ASSERT_TRUE(bodies.has_value());
    EXPECT_EQ(bodies->size(), 25U);
    EXPECT_EQ(h.graph->count("/$batch"), static_cast<std::size_t>(calls));
    EXPECT_EQ((*bodies)[3].remote_id, "msg-103");
  }
  Harness h;
  auto log_of = [&] { return h.graph->log(); };
  ASSERT_TRUE(run(h.provider->bodies({"msg+/1"}, 2)).has_value());
  bool saw = false;
  for (const auto& r : log_of()) {
    if (r.url.find("msg%2B%2F1") != std::string::npos) {
      saw = true;
      EXPECT_NE(r.url.find("&$expand=attachments($select=id,name,contentType,size,isInline,microsoft.graph.fileAttachment/contentId)"),
                std::string::npos);
      EXPECT_EQ(r.header("Prefer"), "IdType=\"ImmutableId\", outlook.body-content-type=\"html\"");
    }
  }
  EXPECT_TRUE(saw);
  h.graph->script_batch_item("/me/messages/msg-101", 403, R"({"error":{"code":"ErrorAccessDenied","message":"m"}})");
  EXPECT_EQ(run(h.provider->bodies({"msg-100", "msg-101"}, 2)).error(), ProviderError::permanent("ErrorAccessDenied", "m"));
  auto bytes = run(h.provider->attachment("msg-100", "att-1", 2));
  EXPECT_EQ(bytes.value(), (std::vector<std::uint8_t>{'%', 'P', 'D', 'F'}));
}

TEST(GraphProvider, ApplyGivesOneOutcomePerChangeInOrder) {
  Harness h;
  EXPECT_EQ(run(h.provider->apply({}, WritePermit::Send)).error(), ProviderError::blocked("changing messages"));
  h.graph->clear_log();
  auto rejected_only = run(h.provider->apply({{"msg-100", MoveTo{{}, {}}}, {"msg-101", MoveTo{{"a", "b"}, {}}}}, WritePermit::Change));
  ASSERT_TRUE(rejected_only.has_value());
  EXPECT_EQ((*rejected_only)[0], ApplyOutcome::rejected("a Graph move needs exactly one destination, got 0"));
  EXPECT_EQ((*rejected_only)[1], ApplyOutcome::rejected("a Graph move needs exactly one destination, got 2"));
  EXPECT_TRUE(h.graph->log().empty());

  h.graph->script_batch_item("/me/messages/msg-104", 400, R"({"error":{"code":"C","message":"M"}})");
  for (int i = 0; i < 5; ++i) h.graph->script_batch_item("/me/messages/msg-105", 429, "", {{"Retry-After", "1"}});
  h.graph->script_batch_item("/me/messages/msg-106", 404, R"({"error":{"code":"SyncStateNotFound"}})");
  auto outcomes = run(h.provider->apply({{"msg-100", SetRead{true}},
                                         {"msg-101", MoveTo{{"a", "b"}, {}}},
                                         {"msg-102", SetFlag{false}},
                                         {"msg-103", SetLabels{{}, {}, {"Red", "Blue"}}},
                                         {"msg-104", SetRead{false}},
                                         {"msg-105", SetRead{false}},
                                         {"msg-106", SetRead{false}},
                                         {"gone", SetRead{true}},
                                         {"msg-107", MoveTo{{"archive"}, {"inbox"}}}},
                                        WritePermit::Change));
  ASSERT_TRUE(outcomes.has_value());
  EXPECT_EQ((*outcomes)[0], ApplyOutcome::applied());
  EXPECT_EQ((*outcomes)[1].kind, ApplyOutcome::Kind::rejected);
  EXPECT_EQ((*outcomes)[2], ApplyOutcome::applied());
  EXPECT_EQ((*outcomes)[3], ApplyOutcome::applied());
  EXPECT_EQ((*outcomes)[4], ApplyOutcome::rejected("C: M"));
  EXPECT_EQ((*outcomes)[5], ApplyOutcome::retry("Throttled(1s)"));
  EXPECT_EQ((*outcomes)[6], ApplyOutcome::rejected("unexpected sync-state error"));
  EXPECT_EQ((*outcomes)[7], ApplyOutcome::gone());
  EXPECT_EQ((*outcomes)[8], ApplyOutcome::applied());
  EXPECT_EQ(h.graph->message("msg-103")->header.labels, (std::vector<std::string>{"Red", "Blue"}));
  EXPECT_EQ(h.graph->message("msg-107")->folder, "archive");
  for (const auto& r : h.graph->log()) {
    if (r.url.ends_with("/me/messages/msg-102")) {
      EXPECT_EQ(r.body, R"({"flag":{"flagStatus":"notFlagged"}})");
    }
  }
}

TEST(GraphProvider, LabelChangesWithoutTheWholeListReadTheMessageFirst) {
  Harness h;
  ASSERT_TRUE(run(h.provider->apply({{"msg-100", SetLabels{{}, {}, {"Old", "Keep"}}}}, WritePermit::Change)).has_value());
  ASSERT_TRUE(run(h.provider->apply({{"msg-100", SetLabels{{"New"}, {"Old"}, {}}}}, WritePermit::Change)).has_value());
  EXPECT_EQ(h.graph->message("msg-100")->header.labels, (std::vector<std::string>{"Keep", "New"}));
  ASSERT_TRUE(run(h.provider->apply({{"msg-100", SetLabels{{}, {}, {}}}}, WritePermit::Change)).has_value());
  EXPECT_TRUE(h.graph->message("msg-100")->header.labels.empty());
}

TEST(GraphProvider, CategoryEditsAdoptExistingNamesAndRefuseWhatCannotBeDone) {
  Harness h;
  h.graph->add_category("blue", "preset7");
  EXPECT_EQ(run(h.provider->change_label(CreateLabel{"Blue", LabelColour::sky}, WritePermit::Change)).value(),
            LabelChangeOutcome::created("blue"));
  EXPECT_EQ(run(h.provider->change_label(CreateLabel{"Green", LabelColour::green}, WritePermit::Change)).value(),
            LabelChangeOutcome::created("Green"));
  EXPECT_EQ(run(h.provider->change_label(RenameLabel{"Green", "Lime"}, WritePermit::Change)).value(),
            LabelChangeOutcome::rejected("a category can't be renamed"));
  EXPECT_EQ(run(h.provider->change_label(RecolourLabel{"GREEN", "Green", LabelColour::grey}, WritePermit::Change)).value(),
            LabelChangeOutcome::done());
  bool patched = false;
  for (const auto& r : h.graph->log()) {
    if (r.method == HttpMethod::Patch && r.url.find("masterCategories/") != std::string::npos) {
      patched = true;
      EXPECT_EQ(r.body, R"({"color":"preset12"})");
    }
  }
  EXPECT_TRUE(patched);
  h.graph->clear_log();
  EXPECT_EQ(run(h.provider->change_label(RecolourLabel{"Nope", "Nope", LabelColour::red}, WritePermit::Change)).value(),
            LabelChangeOutcome::gone());
  EXPECT_EQ(h.graph->count("/me/outlook/masterCategories/", HttpMethod::Patch), 0U);
  EXPECT_EQ(run(h.provider->change_label(DeleteLabel{"Green", "Green"}, WritePermit::Change)).value(), LabelChangeOutcome::done());
  h.graph->script("/me/outlook/masterCategories", json_answer(409, R"({"error":{"code":"Dup","message":"exists"}})"), HttpMethod::Post);
  EXPECT_EQ(run(h.provider->change_label(CreateLabel{"Purple", std::nullopt}, WritePermit::Change)).value(),
            LabelChangeOutcome::rejected("Dup: exists"));
  EXPECT_EQ(run(h.provider->change_label(CreateLabel{"X", std::nullopt}, WritePermit::Send)).error(),
            ProviderError::blocked("changing categories"));
  Harness plain({"Mail.ReadWrite"});
  for (LabelChange c : {LabelChange{CreateLabel{"A", std::nullopt}}, LabelChange{RenameLabel{"A", "B"}}}) {
    EXPECT_EQ(run(plain.provider->change_label(c, WritePermit::Change)).value(),
              LabelChangeOutcome::rejected("categories can't be managed without MailboxSettings.ReadWrite"));
  }
  EXPECT_TRUE(plain.graph->log().empty());
}

TEST(GraphProvider, FolderCreateAdoptsAFolderOfTheSameName) {
  Harness h;
  auto made = run(h.provider->create_folder("Projects", WritePermit::Change));
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->kind, FolderCreateOutcome::Kind::created);
  EXPECT_EQ(run(h.provider->create_folder("projects", WritePermit::Change)).value(), FolderCreateOutcome::created(made->text));
  h.graph->script("/me/mailFolders", json_answer(201, R"({"displayName":"x"})"), HttpMethod::Post);
  EXPECT_EQ(run(h.provider->create_folder("Other", WritePermit::Change)).value(),
            FolderCreateOutcome::retry("Graph answered a folder create without an id"));
  h.graph->script("/me/mailFolders", json_answer(409, R"({"error":{"code":"ErrorFolderExists","message":"m"}})"), HttpMethod::Post);
  h.graph->script("/me/mailFolders?$select", json_answer(200, R"({"value":[{"displayName":"late"},{"displayName":"Late","id":"9"}]})"));
  EXPECT_EQ(run(h.provider->create_folder("LATE", WritePermit::Change)).value(), FolderCreateOutcome::rejected("ErrorFolderExists: m"));
  EXPECT_EQ(run(h.provider->create_folder("x", WritePermit::Send)).error(), ProviderError::blocked("creating folders"));
}

TEST(GraphProvider, PeopleAndServerSearch) {
  Harness h;
  h.graph->add_person("Ann Lee", "ann@example.org");
  h.graph->add_person("Ann Other", "");
  auto people = run(h.provider->search_people("an\"n", 8, 2));
  ASSERT_TRUE(people.has_value());
  EXPECT_EQ(*people, (std::vector<PersonMatch>{{"ann@example.org", "Ann Lee", false}}));
  const auto log = h.graph->log();
  EXPECT_EQ(log.back().url, std::string(kRoot) +
                                "/users?$search=%22displayName%3Aann%22%20OR%20%22mail%3Aann%22&$select=displayName,mail&$top=8&$count=true");
  EXPECT_EQ(log.back().header("ConsistencyLevel"), "eventual");
  Harness no_directory({"Mail.ReadWrite"});
  EXPECT_TRUE(run(no_directory.provider->search_people("ann", 8, 2)).value().empty());
  EXPECT_TRUE(no_directory.graph->log().empty());

  SearchQuery q;
  q.words = {{SearchTerm::Kind::Word, "subject"}};
  q.unread = true;
  auto page = run(h.provider->search_server(q, std::nullopt, 50, 2));
  ASSERT_TRUE(page.has_value()) << page.error().display_text();
  EXPECT_EQ(page->messages.size(), 50U);
  EXPECT_EQ(page->unapplied, std::vector<std::uint8_t>{search_filter::kReadState});
  ASSERT_TRUE(page->next_page.has_value());
  const std::string search_url = h.graph->log().back().url;
  EXPECT_NE(search_url.find("/me/messages?$search=%22%28subject%20OR%20recipients%3Asubject%29%22&$select=id,"),
            std::string::npos) << search_url;
  auto more = run(h.provider->search_server(q, page->next_page, 50, 2));
  ASSERT_TRUE(more.has_value());
  EXPECT_EQ(more->messages.size(), 13U);
  EXPECT_FALSE(more->next_page.has_value());
  SearchQuery excluded;
  excluded.words = {{SearchTerm::Kind::Exclude, "x"}};
  h.graph->clear_log();
  EXPECT_EQ(run(h.provider->search_server(excluded, page->next_page, 50, 2)).value(), ServerHits{});
  EXPECT_TRUE(h.graph->log().empty());
}

}  // namespace
}  // namespace velmorant::graph::testing

namespace velmorant::graph::testing {

// Bodies ride in JSON batches that take the download cap (a body can hold its images inline), and
// a batch whose answer passes even that cap comes again in halves, so a few large bodies never
// keep the rest from arriving; a body too large alone is left out alone.
TEST(GraphProvider, LargeBodiesTakeTheDownloadCapAndABatchTooLargeComesInHalves) {
  auto box = contract::standard_mailbox();
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 20 && i < box.messages.size(); ++i) {
    box.messages[i].html = "<p>" + std::string(i == 7 ? 40'000 : 4'000, static_cast<char>('a' + i % 26)) + "</p>";
    ids.push_back(box.messages[i].header.remote_id);
  }
  Harness h(all_grants(), false);
  h.graph->load(box);
  // Small answers stop at 1,000 bytes; downloads at 20,000: one body fits, twenty do not, and the
  // eighth never does.
  h.transport->set_answer_caps(1'000, 20'000);
  auto got = run(h.provider->bodies(ids, 2));
  ASSERT_TRUE(got.has_value()) << got.error().display_text();
  ASSERT_EQ(got->size(), ids.size() - 1);
  for (const auto& body : *got) {
    EXPECT_NE(body.remote_id, ids[7]);
    EXPECT_NE(body.content.find(std::string(4'000, body.content[body.content.find("<p>") + 3])), std::string::npos);
  }
}

}  // namespace velmorant::graph::testing
