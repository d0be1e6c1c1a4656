// Bodies of the core object's exports for folders, labels and label groups, threads, message
// bodies, summaries, attachments and remote images.
#include "velmorant/ffi/interface/bodies.hpp"

namespace velmorant::abi::bodies {

// An absent path is a successful answer, apart from an error, so a caller checks the result first
// and the optional second.
Result<std::optional<std::string>> core_attachment_path(const std::shared_ptr<Core>& self, std::int64_t attachment) {
  return self->attachment_path(attachment);
}

Result<std::vector<ContainerInfo>> core_containers(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->containers(account);
}

Result<std::int64_t> core_create_folder(const std::shared_ptr<Core>& self, std::int64_t account, std::string name) {
  return self->create_folder(account, name);
}

// The group is optional: with none given, the absence is passed on as it is and no default is
// filled in here. An id of 0 is not the same as none; it would go through as a group id.
Result<std::int64_t> core_create_label(const std::shared_ptr<Core>& self, std::int64_t account, std::string name,
                                       LabelColour colour, LabelScope scope, std::optional<std::int64_t> group) {
  return self->create_label(account, name, colour, scope, group);
}

Result<std::int64_t> core_create_label_group(const std::shared_ptr<Core>& self, std::int64_t account,
                                             std::string name, bool exclusive) {
  return self->create_label_group(account, name, exclusive);
}

Status core_delete_label(const std::shared_ptr<Core>& self, std::int64_t label) { return self->delete_label(label); }

Status core_delete_label_group(const std::shared_ptr<Core>& self, std::int64_t group) {
  return self->delete_label_group(group);
}

// The status brings no path with it; where the file lies is asked separately through
// core_attachment_path.
Status core_download_attachment(const std::shared_ptr<Core>& self, std::int64_t attachment) {
  return self->download_attachment(attachment);
}

Result<bool> core_hide_summary(const std::shared_ptr<Core>& self, std::int64_t thread) {
  return self->hide_summary(thread);
}

Result<std::vector<std::string>> core_image_senders(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->image_senders(account);
}

// Easily confused with core_label_uses: this one answers for a whole account with LabelUsage
// records, that one for a given list of threads with LabelUse records.
Result<std::vector<LabelUsage>> core_label_usage(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->label_usage(account);
}

Result<std::vector<LabelUse>> core_label_uses(const std::shared_ptr<Core>& self, std::vector<std::int64_t> threads) {
  return self->label_uses(threads);
}

Result<LabelList> core_labels(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->labels(account);
}

// Thread first, then message: both are 64-bit ids, so the compiler would not notice them swapped.
Status core_mark_seen(const std::shared_ptr<Core>& self, std::int64_t thread, std::int64_t message) {
  return self->mark_seen(thread, message);
}

// The two flags sit side by side and would compile in either order. Passing true, false lets
// remote images through and keeps quoted text; false, true does the opposite on both counts.
Result<BodyResult> core_message_body(const std::shared_ptr<Core>& self, std::int64_t message,
                                     bool allow_remote_images, bool hide_quoted) {
  // The image flag is the caller's choice for this one call. No stored decision is looked up in
  // this body; core_remote_images is the call that answers one for a message.
  return self->message_body(message, allow_remote_images, hide_quoted);
}

// Folder and label share one type, so position alone tells them apart: an absent folder with 7
// after it names label 7, and 7 with nothing after it names folder 7.
Result<std::vector<MoveDestination>> core_move_destinations(const std::shared_ptr<Core>& self, std::int64_t account,
                                                            std::optional<std::int64_t> folder,
                                                            std::optional<std::int64_t> label) {
  return self->move_destinations(account, folder, label);
}

Status core_open_folder(const std::shared_ptr<Core>& self, std::int64_t container) {
  return self->open_folder(container);
}

// Answers a status without any body; core_message_body remains the call that returns one, message
// by message, whereas this takes thread ids.
Status core_prefetch_bodies(const std::shared_ptr<Core>& self, std::vector<std::int64_t> threads) {
  return self->prefetch_bodies(threads);
}

// Colour and name are changed by separate calls with separate results. An edit of both can
// therefore succeed in one and fail in the other, and the caller has to check each.
Status core_recolour_label(const std::shared_ptr<Core>& self, std::int64_t label, LabelColour colour) {
  return self->recolour_label(label, colour);
}

Result<ImageDecision> core_remote_images(const std::shared_ptr<Core>& self, std::int64_t message) {
  return self->remote_images(message);
}

Status core_rename_label(const std::shared_ptr<Core>& self, std::int64_t label, std::string name) {
  return self->rename_label(label, name);
}

Status core_rename_label_group(const std::shared_ptr<Core>& self, std::int64_t group, std::string name) {
  return self->rename_label_group(group, name);
}

Result<bool> core_report_summary(const std::shared_ptr<Core>& self, std::int64_t thread) {
  return self->report_summary(thread);
}

// Passing no group is a valid request, not a missing argument, and goes to the core as an empty
// optional.
Status core_set_label_group(const std::shared_ptr<Core>& self, std::int64_t label, std::optional<std::int64_t> group) {
  return self->set_label_group(label, group);
}

Status core_set_label_group_exclusive(const std::shared_ptr<Core>& self, std::int64_t group, bool exclusive) {
  return self->set_label_group_exclusive(group, exclusive);
}

Result<std::vector<SidebarLabel>> core_sidebar_labels(const std::shared_ptr<Core>& self, std::int64_t account) {
  return self->sidebar_labels(account);
}

Result<ThreadDetail> core_thread(const std::shared_ptr<Core>& self, std::int64_t thread) {
  return self->thread(thread);
}

// Answers bare ids; names and colours have to come from another call, such as core_labels for the
// account.
Result<std::vector<std::int64_t>> core_thread_labels(const std::shared_ptr<Core>& self, std::int64_t thread) {
  return self->thread_labels(thread);
}

// No summary is an empty success, so a thread without one doesn't show up as an error.
Result<std::optional<ThreadSummary>> core_thread_summary(const std::shared_ptr<Core>& self, std::int64_t thread) {
  return self->thread_summary(thread);
}

// Takes a message, not an address, so the sender is worked out behind this call. Withdrawing the
// trust goes the other way: core_untrust_image_sender takes the account and the address, and needs
// no message at hand.
Result<std::string> core_trust_images_from(const std::shared_ptr<Core>& self, std::int64_t message) {
  return self->trust_images_from(message);
}

Status core_untrust_image_sender(const std::shared_ptr<Core>& self, std::int64_t account, std::string email) {
  return self->untrust_image_sender(account, email);
}

}  // namespace velmorant::abi::bodies
