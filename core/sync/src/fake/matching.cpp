// The demo provider's matching rules: people, server search, folders, file kinds and labels.
#include <unicode/unistr.h>

#include <algorithm>

#include "velmorant/store/search/parse.hpp"
#include "velmorant/sync/fake_mailbox.hpp"

namespace velmorant::fake {
namespace {

// Decides which demo messages and people fit a query, and which messages lie in a folder or carry
// a label. Text is compared as lowercase substrings, with ICU doing the lowercasing so that
// scripts beyond ASCII work too. matches_query joins the checks with a logical and, from words and
// people through attachments and dates to flags and folders; search_matches runs it over the
// stored messages. Nothing here changes the state, and returned pointers lead into it, so the
// caller must hold the mailbox lock while using them.
std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

// An empty needle is found in any text, so an empty search string excludes nothing by itself.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool listed(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string person_text(const MailAddress& a) { return a.name.value_or("") + " " + a.email; }

// Every term must (or, excluded, must not) occur in the text.
bool terms_hold(const std::vector<SearchTerm>& terms, std::string_view text) {
  for (const auto& term : terms) {
    const bool found = contains(text, lower(term.text));
    // Fails when a wanted term is missing or an excluded one is present. For an excluded "draft",
    // found is true in "contract draft" and equals the exclude test, so the text is rejected. An
    // empty term list holds for any text.
    if (found == (term.kind == SearchTerm::Kind::Exclude)) return false;
  }
  return true;
}

bool has_role(const std::vector<RemoteFolder>& folders, const std::vector<std::string>& ids, ContainerRole role) {
  for (const auto& f : folders) {
    if (f.role == role && std::find(ids.begin(), ids.end(), f.remote_id) != ids.end()) return true;
  }
  return false;
}

}  // namespace

// The query is not lowercased here, so it must arrive in lower case to match a name. Matches keep
// the order of people, and a limit of zero gives none.
std::vector<PersonMatch> people_matches(const std::vector<PersonMatch>& people, std::string_view query,
                                        std::uint32_t limit) {
  std::vector<PersonMatch> out;
  for (const auto& p : people) {
    if (out.size() >= limit) break;
    if (contains(p.email, query) || (p.name && contains(lower(*p.name), query))) out.push_back(p);
  }
  return out;
}

bool has_attachment_of_kind(const std::vector<DemoAttachment>& attachments, FileKind kind) {
  // The same extensions the store's own search matches file names by.
  const std::vector<std::string_view>& extensions = search::parse::extensions_of(kind);
  for (const auto& a : attachments) {
    const std::string name = lower(a.part.filename);
    for (const auto ext : extensions) {
      // The name must be longer than the extension so the index of the dot stays in range. For
      // "report.pdf" and "pdf" the dot is looked for at 10 - 3 - 1 = 6 and found; "mypdf" has a
      // "y" there instead and does not match.
      if (name.size() > ext.size() && name.ends_with(ext) && name[name.size() - ext.size() - 1] == '.') return true;
    }
  }
  return false;
}

// The whole name must be equal, ignoring case; a part of it is not enough. Several folders may
// share a name, and lying in one of them suffices.
bool in_named_folder(const std::vector<RemoteFolder>& folders, const std::vector<std::string>& container_ids,
                     std::string_view name) {
  const std::string wanted = lower(name);
  for (const auto& f : folders) {
    if (std::find(container_ids.begin(), container_ids.end(), f.remote_id) == container_ids.end()) continue;
    if (lower(f.name) == wanted) return true;
  }
  return false;
}

bool in_folder(const std::vector<RemoteFolder>& folders, const std::vector<std::string>& container_ids,
               const FolderRef& folder) {
  // A folder is given either by name or by role, and a name settles the answer before the role is
  // read from the variant.
  if (const auto* name = std::get_if<std::string>(&folder)) return in_named_folder(folders, container_ids, *name);
  const ContainerRole role = std::get<ContainerRole>(folder);
  const bool archive_folder_exists =
      std::any_of(folders.begin(), folders.end(), [](const RemoteFolder& f) { return f.role == ContainerRole::archive; });
  // The fallback below applies only to a search for archive in a folder list without that role.
  // There, a message lying only in Sent counts as archived, while one in both Sent and Inbox does
  // not.
  if (role != ContainerRole::archive || archive_folder_exists) return has_role(folders, container_ids, role);
  // No Archive folder: archived is what lies in no Inbox, Trash or Junk.
  return !has_role(folders, container_ids, ContainerRole::inbox) &&
         !has_role(folders, container_ids, ContainerRole::trash) &&
         !has_role(folders, container_ids, ContainerRole::junk);
}

// An empty query matches every message. A filter whose code is in unapplied is skipped, so listing
// more codes can only widen the result.
bool matches_query(const std::vector<RemoteFolder>& folders, const DemoMessage& message, const SearchQuery& query,
                   const std::vector<std::uint8_t>& unapplied) {
  const RemoteMessage& h = message.header;
  // Without a sender this stays empty, so any non-empty from term rejects the message.
  const std::string sender = h.sender ? lower(person_text(*h.sender)) : std::string();
  const std::string text = lower(h.subject + " " + h.snippet + " " + message.html) + " " + sender;
  if (!terms_hold(query.words, text)) return false;
  if (!terms_hold(query.subject, lower(h.subject))) return false;
  for (const auto& from : query.from) {
    if (!contains(sender, lower(from))) return false;
  }
  if (!query.to.empty()) {
    std::string recipients;
    for (const auto* list : {&message.headers.to, &message.headers.cc}) {
      for (const auto& a : *list) {
        if (!recipients.empty()) recipients += ' ';
        recipients += person_text(a);
      }
    }
    recipients = lower(recipients);
    // Each wanted recipient must occur somewhere in the joined To and Cc text, though not all in
    // the same address.
    for (const auto& to : query.to) {
      if (!contains(recipients, lower(to))) return false;
    }
  }
  if (query.has_attachment || query.file_kind) {
    // Asking for a file kind implies asking for an attachment, and this part holds even when the
    // kind filter is unapplied. The header flag alone is enough here, but the kind check needs
    // actual file names.
    if (message.attachments.empty() && !h.has_attachments) return false;
    if (query.file_kind && !listed(unapplied, search_filter::kFileKind) &&
        !has_attachment_of_kind(message.attachments, *query.file_kind)) {
      return false;
    }
  }
  if (query.dates) {
    // The range includes its start and excludes its end: with 1000 to 2000, a message dated 1000
    // passes and one dated 2000 does not. Either end may be open.
    if (query.dates->start && h.date < *query.dates->start) return false;
    if (query.dates->end && h.date >= *query.dates->end) return false;
  }
  // The two fields have opposite senses, so equality means a mismatch: unread = true rejects read
  // = true, and unread = false rejects read = false.
  if (query.unread && !listed(unapplied, search_filter::kReadState) && h.read == *query.unread) return false;
  if (query.flagged && !listed(unapplied, search_filter::kFlagged) && h.flag_state != kFlagFlagged) return false;
  if (query.folder && !listed(unapplied, search_filter::kFolder) && !in_folder(folders, h.containers, *query.folder)) {
    return false;
  }
  return true;
}

// Matches come in the order of state.messages(), with no sorting by date.
std::vector<const DemoMessage*> search_matches(const MailboxState& state, const SearchQuery& query,
                                               const std::vector<std::uint8_t>& unapplied) {
  std::vector<const DemoMessage*> out;
  for (const auto& [id, m] : state.messages()) {
    if (matches_query(state.folders, m, query, unapplied)) out.push_back(&m);
  }
  return out;
}

// The pointer leads into state.categories and must not be kept across a change to that list.
const RemoteLabel* label_by_id(const MailboxState& state, std::string_view id) {
  for (const auto& label : state.categories) {
    if (label.remote_id == id) return &label;
  }
  return nullptr;
}

// Ids are copied out, so a caller can store or remove messages while walking the result.
std::vector<std::string> messages_with_label(const MailboxState& state, std::string_view label_id) {
  std::vector<std::string> out;
  for (const auto& [id, m] : state.messages()) {
    const auto& labels = m.header.labels;
    if (std::find(labels.begin(), labels.end(), label_id) != labels.end()) out.push_back(id);
  }
  return out;
}

}  // namespace velmorant::fake
