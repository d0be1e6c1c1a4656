// One save's synchronisation of a draft's files with the attachments of its copy in the mailbox
// (private). The listing taken at the start is matched with the kept state, then three passes run
// in turn: kept files the draft no longer carries come off, every local file ends up on the draft
// exactly once, and the source files a forward's user removed go. No file is ever held whole:
// uploads read a chunk at a time and contents are compared as they arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "drafts.hpp"
#include "provider_impl.hpp"
#include "velmorant/core/local_file.hpp"

namespace velmorant::graph {

class AttachmentSync {
 public:
  // `kept` is updated pass by pass, so that what was done before a failure is remembered.
  AttachmentSync(GraphProvider& provider, const OutgoingDraft& draft, const std::string& draft_id, const DraftSave& save,
                 KeptState& kept);

  Awaitable<ProviderResult<std::monostate>> run();

 private:
  using Done = ProviderResult<std::monostate>;

  // Kept files the draft no longer carries come off the mailbox draft.
  Awaitable<Done> remove_kept_files_gone();
  // Every local file ends up on the draft exactly once: recognised from the kept state or by its
  // content, else uploaded.
  Awaitable<Done> upload_files_missing();
  // Source attachments of a forward that the user removed.
  Awaitable<Done> drop_removed_source_files();

  // A copy an earlier save uploaded although its answer never arrived: same name, a size within
  // the slack and the same bytes.
  Awaitable<ProviderResult<std::optional<ListedAttachment>>> find_uploaded_copy(const OutgoingAttachment& file);
  // The file's bytes put on the draft: inline in one request while that stays under Graph's
  // request limit, else through an upload session, a chunk read at a time.
  Awaitable<Done> upload(const OutgoingAttachment& file);
  // The new attachment's id, when its name does not tell it apart by itself.
  Awaitable<ProviderResult<std::optional<std::string>>> id_of_upload(const OutgoingAttachment& file);
  // The ids of the draft's attachments of `name` that are to go (at most `excess` of them, told
  // apart from the ones kept by the bytes of the removed source files `removed`).
  Awaitable<ProviderResult<std::vector<std::string>>> source_copies_to_drop(const std::string& name,
                                                                           const std::vector<const OriginalFile*>& removed);
  // Whether the content at the address is the file's bytes, compared as it arrives.
  Awaitable<ProviderResult<bool>> same_content(std::string address, std::shared_ptr<const provider::LocalFile> file);
  Awaitable<Done> remove(const std::string& id);
  [[nodiscard]] std::string content_address(const std::string& id) const;

  GraphProvider& provider_;
  GraphClient& client_;
  const OutgoingDraft& draft_;
  const DraftSave& save_;
  KeptState& kept_;
  const std::string path_;  // the draft's attachments
  std::vector<OriginalFile> to_drop_;
  // The listing as it stands after this save's own changes.
  std::vector<ListedAttachment> snapshot_;
  drafts::Split lists_;
  // Per local file: not yet matched with a kept file.
  std::vector<bool> remaining_;
};

}  // namespace velmorant::graph
