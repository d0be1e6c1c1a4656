// The account settings of the core object: the account list, the order, name, accent colour,
// remote-image choice and AI reach of each account, the trusted image senders and the image
// decision of one message, and the swipe actions.

#include <utility>

#include "store_call.hpp"
#include "velmorant/core/commands/catalogue.hpp"
#include "velmorant/ffi/core.hpp"
#include "velmorant/store/accounts/account_settings.hpp"
#include "velmorant/store/foundation/store_jobs.hpp"
#include "velmorant/store/reads/people_reads.hpp"
#include "velmorant/sync/registry.hpp"
#include "velmorant/sync/service.hpp"

namespace velmorant {
namespace {

using core_calls::on_store;

AccountInfo account_info(AccountRecord record, SyncEngine& engine) {
  AccountInfo info;
  info.id = record.id;
  info.email = std::move(record.email);
  info.display_name = std::move(record.display_name);
  info.provider_kind = lib::kind_from_word(record.provider);
  info.provider_name = lib::provider_name(record.provider);
  info.capabilities = record.capabilities;
  info.can_write = lib::account_can_write(engine, record.id);
  info.provider_account = std::move(record.provider_account);
  info.position = record.position;
  info.colour = record.colour;
  info.label = std::move(record.label);
  info.images = record.images;
  info.ai_reach = record.ai_reach;
  info.login_name = std::move(record.login_name);
  return info;
}

}  // namespace

Result<std::vector<AccountInfo>> Core::accounts() {
  auto engine = sync_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto records = on_store(*this, [](Store& s) { return read::accounts_in_order(*s.readers); });
  if (!records) return std::unexpected(std::move(records.error()));
  std::vector<AccountInfo> out;
  out.reserve(records->size());
  for (AccountRecord& r : *records) out.push_back(account_info(std::move(r), **engine));
  return out;
}

Status Core::reorder_accounts(const std::vector<std::int64_t>& account_ids) {
  return write([&](WriteTx& tx) { return accounts::reorder_accounts(tx, account_ids); });
}

Status Core::set_account_label(std::int64_t account_id, std::string_view label) {
  return write([&](WriteTx& tx) { return accounts::set_account_label(tx, account_id, label); });
}

Status Core::set_account_colour(std::int64_t account_id, AccountColour colour) {
  return write([&](WriteTx& tx) { return accounts::set_account_colour(tx, account_id, colour); });
}

Result<AccountColour> Core::next_account_colour() {
  auto records = on_store(*this, [](Store& s) { return read::accounts_in_order(*s.readers); });
  if (!records) return std::unexpected(std::move(records.error()));
  std::vector<AccountColour> in_use;
  in_use.reserve(records->size());
  for (const AccountRecord& r : *records) in_use.push_back(r.colour);
  return account_colour::least_used(in_use);
}

Status Core::set_account_images(std::int64_t account_id, ImagesChoice choice) {
  return write([&](WriteTx& tx) { return images::set_images_choice(tx, account_id, choice); });
}

Status Core::set_account_ai_reach(std::int64_t account_id, AiReach reach) {
  return write([&](WriteTx& tx) { return accounts::set_ai_reach(tx, account_id, reach); });
}

Result<std::vector<std::string>> Core::image_senders(std::int64_t account_id) {
  return on_store(*this, [&](Store& s) { return read::image_senders(*s.readers, account_id); });
}

Result<std::string> Core::trust_images_from(std::int64_t message_id) {
  return write([&](WriteTx& tx) { return images::trust_sender(tx, message_id); });
}

Status Core::untrust_image_sender(std::int64_t account_id, std::string_view address) {
  return write([&](WriteTx& tx) { return images::untrust_sender(tx, account_id, address); });
}

Result<ImageDecision> Core::remote_images(std::int64_t message_id) {
  return on_store(*this, [&](Store& s) { return read::remote_images_policy(*s.readers, message_id); });
}

Result<Swipes> Core::swipes() {
  return on_store(*this, [](Store& s) { return read::swipes(*s.readers, commands::swipe_availability()); });
}

Status Core::set_swipes(const Swipes& swipes) {
  return on_store(*this, [&](Store& s) {
    store::touch_clock(s);
    return swipes::set_swipes(s, swipes, commands::swipe_availability());
  });
}

}  // namespace velmorant
