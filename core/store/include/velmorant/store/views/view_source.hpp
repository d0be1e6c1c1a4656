// What a thread list on screen is opened with (`ViewSpec`) and the operations every list source
// offers (`ViewSource`): the generation, the count, pages of rows, the observer, all thread ids and
// the positions of given times. A source is owned by whoever shows the list; the search source
// shares its view with the search session and the view hub's weak registry.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "velmorant/store/foundation/error.hpp"
#include "velmorant/store/views/mailbox_view.hpp"
#include "velmorant/store/views/search_view.hpp"
#include "velmorant/store/triage/split.hpp"

namespace velmorant {

struct Store;

namespace view_spec {
struct Inbox {
  std::int64_t account = 0;
  friend bool operator==(const Inbox&, const Inbox&) = default;
};
struct Split {
  std::int64_t account = 0;
  Triage triage = Triage::unsure;
  friend bool operator==(const Split&, const Split&) = default;
};
struct Splits {
  std::int64_t account = 0;
  std::vector<Triage> triages;  // kept as given, order included
  friend bool operator==(const Splits&, const Splits&) = default;
};
struct Container {
  std::int64_t container_id = 0;
  friend bool operator==(const Container&, const Container&) = default;
};
struct Label {
  std::int64_t account = 0;
  std::int64_t label = 0;
  friend bool operator==(const Label&, const Label&) = default;
};
struct Search {
  std::int64_t account = 0;
  friend bool operator==(const Search&, const Search&) = default;
};
struct Synthetic {
  std::uint32_t rows = 0;
  std::uint64_t seed = 0;
  friend bool operator==(const Synthetic&, const Synthetic&) = default;
};
}  // namespace view_spec

// What a list shows: an account's Inbox, one or several of its splits, a container, a label, the
// results of a search, or generated rows.
using ViewSpec = std::variant<view_spec::Inbox, view_spec::Split, view_spec::Splits, view_spec::Container,
                              view_spec::Label, view_spec::Search, view_spec::Synthetic>;

class ViewSource {
 public:
  virtual ~ViewSource() = default;
  virtual std::uint64_t generation() const = 0;
  virtual std::uint32_t count() const = 0;
  // Rows `start` up to `start + len`, cut at the count; `start` is returned as asked.
  [[nodiscard]] virtual Result<ViewPage> page(std::uint32_t start, std::uint32_t len) const = 0;
  // Replaces the observer (none stops notifications); the previous one is released.
  virtual void set_observer(std::shared_ptr<ViewObserver> observer) = 0;
  [[nodiscard]] virtual Result<ThreadIds> thread_ids() const = 0;
  // For each time, the number of rows at that time or newer.
  [[nodiscard]] virtual Result<Positions> positions(const std::vector<std::int64_t>& times) const = 0;
};

// A live view behind the source operations; holds one strong reference to it, shared with the
// view hub's weak registry (and, for a search, with its session).
template <class View>
class SharedViewSource final : public ViewSource {
 public:
  explicit SharedViewSource(std::shared_ptr<View> view) : view_(std::move(view)) {}
  std::uint64_t generation() const override { return view_->generation(); }
  std::uint32_t count() const override { return view_->count(); }
  [[nodiscard]] Result<ViewPage> page(std::uint32_t start, std::uint32_t len) const override {
    return view_->page(start, len);
  }
  void set_observer(std::shared_ptr<ViewObserver> observer) override { view_->set_observer(std::move(observer)); }
  [[nodiscard]] Result<ThreadIds> thread_ids() const override { return view_->thread_ids(); }
  [[nodiscard]] Result<Positions> positions(const std::vector<std::int64_t>& times) const override {
    return view_->positions(times);
  }
  const std::shared_ptr<View>& view() const { return view_; }

 private:
  std::shared_ptr<View> view_;
};

using SearchViewSource = SharedViewSource<SearchView>;
using MailboxViewSource = SharedViewSource<MailboxView>;

// A search session's list as it is handed out: the `ViewSpec` `search` with the account, the source the
// list is shown through, and the view itself, which the session keeps to install later results.
struct OpenedSearchView {
  ViewSpec spec;
  std::unique_ptr<ViewSource> source;
  std::shared_ptr<SearchView> view;
};

// A list as it is handed out: the `ViewSpec` it was opened with and the source it is shown through.
struct OpenedView {
  ViewSpec spec;
  std::unique_ptr<ViewSource> source;
};

namespace views {
// `register_search_view` with the result wrapped for showing; cannot fail.
[[nodiscard]] OpenedSearchView open_search_view(Store& store, std::int64_t account,
                                                const std::vector<std::int64_t>& ids, std::uint32_t related_start);

// The source of a list on screen, by its `ViewSpec`: a mailbox view (loaded and registered) for
// an Inbox, splits, a container or a label, a synthetic view for generated rows. InvalidArgument
// "a splits view needs at least one split" for an empty splits list and "search results are
// opened by a search" for `search`; NotFound for a missing container, or a label that is missing
// or of another account. Store read errors pass through.
[[nodiscard]] Result<OpenedView> open_mail_view(Store& store, const ViewSpec& spec);
}  // namespace views

}  // namespace velmorant
