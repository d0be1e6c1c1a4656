/*
 * Turns a view spec into an opened view. open_mail_view dispatches on the spec's type and wraps
 * the resulting mailbox view in a source, passing errors on unchanged. Searches take their own way
 * through open_search_view, because their ids come from the caller and not from the spec.
 */
#include "velmorant/store/views/view_source.hpp"

#include "velmorant/store/foundation/store.hpp"
#include "velmorant/store/views/synthetic_view.hpp"

namespace velmorant::views {
namespace {

// One bit per triage value, so that several splits fit in one mask: value 2 gives 4.
SplitSet split_bit(Triage triage) { return static_cast<SplitSet>(1u << static_cast<unsigned>(triage)); }

Result<std::unique_ptr<ViewSource>> mailbox_source(Result<std::shared_ptr<MailboxView>> view) {
  if (!view) return std::unexpected(view.error());
  return std::unique_ptr<ViewSource>(std::make_unique<MailboxViewSource>(std::move(*view)));
}

// The visitor needs an overload for each alternative of ViewSpec; without one, std::visit does not
// compile.
Result<std::unique_ptr<ViewSource>> source_for(Store& store, const ViewSpec& spec) {
  struct Opener {
    Store& store;
    Result<std::unique_ptr<ViewSource>> operator()(const view_spec::Inbox& s) const {
      return mailbox_source(open_inbox_view(store, s.account, ListScope::Container, 0));
    }
    Result<std::unique_ptr<ViewSource>> operator()(const view_spec::Split& s) const {
      return mailbox_source(open_inbox_view(store, s.account, ListScope::Splits, split_bit(s.triage)));
    }
    Result<std::unique_ptr<ViewSource>> operator()(const view_spec::Splits& s) const {
      // An empty list would leave the mask at 0, which names no split, so it is refused before a
      // view is opened.
      if (s.triages.empty()) {
        return std::unexpected(CoreError::invalid_argument("a splits view needs at least one split"));
      }
      SplitSet mask = 0;
      // Values 0 and 2 give mask 5, and a repeated triage changes nothing.
      for (Triage t : s.triages) mask |= split_bit(t);
      return mailbox_source(open_inbox_view(store, s.account, ListScope::Splits, mask));
    }
    Result<std::unique_ptr<ViewSource>> operator()(const view_spec::Container& s) const {
      return mailbox_source(open_container_view(store, s.container_id, ListScope::Container, 0));
    }
    Result<std::unique_ptr<ViewSource>> operator()(const view_spec::Label& s) const {
      auto owner = read::label_account(*store.readers, s.label);
      if (!owner) return std::unexpected(owner.error());
      // The outer result carries a read error and the inner optional a label without an owner. A
      // label of another account gets the same not_found as a missing one.
      if (!*owner || **owner != s.account) return std::unexpected(CoreError::not_found());
      return mailbox_source(open_list_view(store, s.account, s.label, ListScope::Label, 0));
    }
    Result<std::unique_ptr<ViewSource>> operator()(const view_spec::Search&) const {
      return std::unexpected(CoreError::invalid_argument("search results are opened by a search"));
    }
    Result<std::unique_ptr<ViewSource>> operator()(const view_spec::Synthetic& s) const {
      return open_synthetic(s);
    }
  };
  return std::visit(Opener{store}, spec);
}

}  // namespace

OpenedSearchView open_search_view(Store& store, std::int64_t account, const std::vector<std::int64_t>& ids,
                                  std::uint32_t related_start) {
  auto view = register_search_view(store, account, ids, related_start);
  // The source shares the view with the returned struct, so results installed through one are seen
  // through the other.
  auto source = std::make_unique<SearchViewSource>(view);
  return OpenedSearchView{view_spec::Search{account}, std::move(source), std::move(view)};
}

Result<OpenedView> open_mail_view(Store& store, const ViewSpec& spec) {
  // The spec is returned beside the source, which lets the caller see what was opened.
  auto source = source_for(store, spec);
  if (!source) return std::unexpected(source.error());
  return OpenedView{spec, std::move(*source)};
}

}  // namespace velmorant::views
