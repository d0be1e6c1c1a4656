// One search of the window, from the first typed character until the search closes: reruns the
// core's search session whenever the text or the switched-off chips change, keeps the newest
// reading only, and offers results by meaning, a reading by the on-device model and a search of
// the providers' servers. Everything but the core calls runs on the main (GUI) thread; the
// blocking calls run on a serial worker or on threads of their own and come back queued.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velmorant/bindings/interface.hpp>
#include "velmorant/models/list_model.hpp"

namespace velmorant::models {

// The core's search session as the controller uses it. refine and searchServer block and are
// called off the main thread; meaning and readWithModel call `done` once, on any thread.
class SearchBackend {
 public:
  using Reading = std::expected<bindings::SearchReading, bindings::Failure<bindings::CoreError>>;
  using ServerOutcome = std::expected<bindings::ServerSearchOutcome, bindings::Failure<bindings::CoreError>>;

  virtual ~SearchBackend() = default;
  virtual Reading refine(const std::string& text, const std::vector<std::uint32_t>& disabled,
                         std::int32_t utcOffsetMinutes) = 0;
  virtual void meaning(const bindings::AiEngine& engine, std::function<void(Reading)> done) = 0;
  virtual void readWithModel(const bindings::AiEngine& engine, std::function<void(Reading)> done) = 0;
  virtual ServerOutcome searchServer(const bindings::Core& core) = 0;
  // The session's live result list (the same for the session's life).
  virtual bindings::MailView view() = 0;
};

// The "Search" intervals of the controller: each run begins one, ended "ok", "failed",
// "superseded" or "ended".
class SearchTrace {
 public:
  virtual ~SearchTrace() = default;
  virtual std::uint64_t begin() = 0;
  virtual void end(std::uint64_t interval, std::string_view message) = 0;
};

class SearchController {
 public:
  using EngineSource = std::function<std::optional<bindings::AiEngine>()>;

  // Opens the core's search session for the account (empty text, no chip off). Fails with the
  // core's error; no search runs yet.
  // Opens the core's search session for the account (empty text, no chip off) and the list model
  // over its result list, on `queue` (the application's main queue when none). Fails with the
  // core's error; no search runs yet. Main thread.
  static std::expected<std::unique_ptr<SearchController>, bindings::Failure<bindings::CoreError>> create(
      const bindings::Core& core, std::int64_t account, EngineSource engine, std::shared_ptr<SearchTrace> trace = {},
      std::shared_ptr<MainQueue> queue = nullptr);
  SearchController(std::shared_ptr<SearchBackend> backend, EngineSource engine, std::shared_ptr<SearchTrace> trace = {});
  ~SearchController();
  SearchController(const SearchController&) = delete;
  SearchController& operator=(const SearchController&) = delete;

  void setText(const std::string& text);
  // Switches off the chip that starts at `start` in the typed text.
  void disable(std::uint32_t start);
  void readWithModel(const bindings::AiEngine& engine);
  void searchServer(const bindings::Core& core);
  void end();

  // The session's live result list, for the window's list model.
  bindings::MailView view() const;
  // The list model over the session's result list, made (and its first page read) when the
  // controller is created over the core; none over another backend.
  const std::shared_ptr<ListModel>& model() const;
  const std::string& text() const;
  const std::vector<std::uint32_t>& disabled() const;
  const std::optional<bindings::SearchReading>& reading() const;
  const std::optional<std::string>& failure() const;
  bool isPending() const;
  bool isSearchingServer() const;
  const std::optional<std::string>& serverNote() const;
  bool isReadingWithModel() const;
  bool isEnded() const;
  const std::optional<std::string>& modelNote() const;
  // Called after every visible change.
  std::function<void()> onChange;
  // The words a failed search reads as; the window gives the shell's plain wording, which also
  // logs the failure's details. errorText when unset.
  std::function<std::string(const bindings::Failure<bindings::CoreError>&)> failureText;

  // The status line of a server search.
  static std::string serverStatusLine(const bindings::ServerSearchOutcome& outcome);
  // The text of a failed call: a store or argument error's message, "<feature> isn't set up",
  // or the error's description.
  static std::string errorText(const bindings::Failure<bindings::CoreError>& error);
  // The local zone's offset from UTC now, in whole minutes.
  static std::int32_t utcOffsetMinutes();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmorant::models
