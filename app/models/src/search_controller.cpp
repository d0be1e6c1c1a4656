#include "velmorant/models/search_controller.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

namespace velmorant::models {
namespace {

using bindings::CoreError;
using bindings::Failure;
using Reading = SearchBackend::Reading;
using ServerOutcome = SearchBackend::ServerOutcome;

// Runs `work` on the main thread, later.
void onMain(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// A serial queue of jobs on one thread; the thread ends once the queue is dropped and empty.
class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!running_) {
      running_ = true;
      std::thread([self = shared_from_this()] { self->drain(); }).detach();
    }
  }

 private:
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

// The core's session behind the controller.
class CoreSearchBackend : public SearchBackend {
 public:
  explicit CoreSearchBackend(bindings::SearchSession session) : session_(std::move(session)) {}

  Reading refine(const std::string& text, const std::vector<std::uint32_t>& disabled, std::int32_t offset) override {
    return session_.refine(text, disabled, offset);
  }
  void meaning(const bindings::AiEngine& engine, std::function<void(Reading)> done) override {
    keep(session_.meaning(engine), std::move(done));
  }
  void readWithModel(const bindings::AiEngine& engine, std::function<void(Reading)> done) override {
    keep(session_.readWithModel(engine), std::move(done));
  }
  ServerOutcome searchServer(const bindings::Core& core) override { return core.searchServer(session_); }
  bindings::MailView view() override { return session_.view(); }

 private:
  using Call = bindings::AsyncCall<bindings::SearchReading, CoreError>;
  // Holds each call until it completes (dropping one would cancel it).
  void keep(Call call, std::function<void(Reading)> done) {
    auto held = std::make_shared<Call>(std::move(call));
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(held);
    }
    std::weak_ptr<Call> weak = held;
    held->onComplete([this, weak, done = std::move(done)](const Call::Outcome& outcome) {
      done(outcome);
      std::lock_guard lock(mutex_);
      std::erase_if(calls_, [&](const std::shared_ptr<Call>& c) { return c == weak.lock(); });
    });
  }
  bindings::SearchSession session_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Call>> calls_;
};

}  // namespace

struct SearchController::State : std::enable_shared_from_this<SearchController::State> {
  std::shared_ptr<SearchBackend> backend;
  EngineSource engine;
  std::shared_ptr<SearchTrace> trace;
  SearchController* owner = nullptr;

  std::string shownError(const Failure<CoreError>& error) const {
    if (owner != nullptr && owner->failureText) return owner->failureText(error);
    return errorText(error);
  }
  std::shared_ptr<ListModel> model;  // over the session's result list, when made over the core

  std::string text;
  std::vector<std::uint32_t> disabled;
  std::optional<bindings::SearchReading> reading;
  std::optional<std::string> failure;
  std::uint64_t latest = 0;
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>();
  // The copy of `latest` the queue reads.
  struct Newest {
    std::mutex mutex;
    std::uint64_t value = 0;
  };
  std::shared_ptr<Newest> newest = std::make_shared<Newest>();
  std::shared_ptr<bool> meaningCancelled;  // the pending search by meaning, if any
  std::optional<std::uint64_t> interval;
  bool isPending = false;
  bool isSearchingServer = false;
  std::optional<std::string> serverNote;
  bool isReadingWithModel = false;
  std::optional<bindings::AiEngine> modelWhenReady;
  std::optional<bindings::Core> serverWhenReady;
  bool isEnded = false;
  std::optional<std::string> modelNote;

  void changed() {
    if (owner != nullptr && owner->onChange) owner->onChange();
  }

  void endInterval(std::string_view message) {
    if (interval && trace) trace->end(*interval, message);
    interval.reset();
  }

  void cancelMeaning() {
    if (meaningCancelled) *meaningCancelled = true;
    meaningCancelled.reset();
  }

  void run() {
    const std::uint64_t generation = ++latest;
    cancelMeaning();
    endInterval("superseded");
    isPending = true;
    if (trace) interval = trace->begin();
    {
      std::lock_guard lock(newest->mutex);
      newest->value = generation;
    }
    queue->post([backend = backend, newest = newest, text = text, disabled = disabled, generation,
                 offset = utcOffsetMinutes(), weak = weak_from_this()] {
      {
        std::lock_guard lock(newest->mutex);
        if (newest->value != generation) return;  // a newer request is queued behind this one
      }
      Reading result = backend->refine(text, disabled, offset);
      onMain([weak, generation, result = std::move(result)]() mutable {
        if (auto self = weak.lock()) self->applyLocal(generation, std::move(result));
      });
    });
  }

  void applyLocal(std::uint64_t generation, Reading result) {
    if (generation != latest) return;
    isPending = false;
    if (!result) {
      endInterval("failed");
      serverWhenReady.reset();
      failure = shownError(result.error());
      changed();
      return;
    }
    if (result->superseded) {
      endInterval("superseded");
      return;
    }
    endInterval("ok");
    accept(std::move(*result));
    failure.reset();
    changed();
    if (reading->wantsMeaning && engine) {
      if (std::optional<bindings::AiEngine> found = engine()) startMeaning(generation);
    }
    if (modelWhenReady) {
      bindings::AiEngine next = std::move(*modelWhenReady);
      modelWhenReady.reset();
      startModel(next);
    }
    if (serverWhenReady) {
      bindings::Core next = std::move(*serverWhenReady);
      serverWhenReady.reset();
      askServer(next);
    }
  }

  void accept(bindings::SearchReading value) {
    value.superseded = false;
    reading = std::move(value);
  }

  void startMeaning(std::uint64_t generation) {
    auto cancelled = std::make_shared<bool>(false);
    meaningCancelled = cancelled;
    QTimer::singleShot(150, QCoreApplication::instance(), [weak = weak_from_this(), cancelled, generation] {
      auto self = weak.lock();
      if (!self || *cancelled || generation != self->latest || !self->engine) return;
      std::optional<bindings::AiEngine> engine = self->engine();
      if (!engine) return;
      self->backend->meaning(*engine, [weak, cancelled, generation](Reading result) {
        onMain([weak, cancelled, generation, result = std::move(result)]() mutable {
          auto self = weak.lock();
          if (!self || *cancelled || generation != self->latest) return;
          if (!result || result->superseded) return;
          self->accept(std::move(*result));
          self->failure.reset();
          self->changed();
        });
      });
    });
  }

  void startModel(const bindings::AiEngine& engine) {
    if (isEnded) return;
    if (isReadingWithModel) {
      modelWhenReady = engine;
      return;
    }
    if (!reading || !reading->wantsModel) return;
    isReadingWithModel = true;
    modelNote.reset();
    changed();
    const std::uint64_t generation = latest;
    backend->readWithModel(engine, [weak = weak_from_this(), generation](Reading result) {
      onMain([weak, generation, result = std::move(result)]() mutable {
        if (auto self = weak.lock()) self->applyModel(generation, std::move(result));
      });
    });
  }

  void applyModel(std::uint64_t generation, Reading result) {
    isReadingWithModel = false;
    if (generation != latest) {
      changed();
      if (modelWhenReady && !isPending) {
        bindings::AiEngine next = std::move(*modelWhenReady);
        modelWhenReady.reset();
        startModel(next);
      }
      return;
    }
    if (!result) {
      const auto* core = std::get_if<CoreError>(&result.error());
      const bool notConfigured = core != nullptr && std::holds_alternative<CoreError::NotConfigured>(core->value);
      modelNote = notConfigured ? "the on-device model isn\u2019t set up" : "the on-device model couldn\u2019t read it";
    } else if (!result->superseded) {
      accept(std::move(*result));
      serverNote.reset();
    }
    changed();
  }

  void askServer(const bindings::Core& core) {
    if (isEnded) return;
    if (isPending || isSearchingServer) {
      serverWhenReady = core;
      return;
    }
    isSearchingServer = true;
    serverNote.reset();
    changed();
    const std::uint64_t generation = latest;
    std::thread([backend = backend, core = core, weak = weak_from_this(), generation] {
      ServerOutcome outcome = backend->searchServer(core);
      onMain([weak, generation, outcome = std::move(outcome)]() mutable {
        if (auto self = weak.lock()) self->applyServer(generation, std::move(outcome));
      });
    }).detach();
  }

  void applyServer(std::uint64_t generation, ServerOutcome outcome) {
    isSearchingServer = false;
    if (generation != latest) {
      changed();
      if (serverWhenReady && !isPending) {
        bindings::Core next = std::move(*serverWhenReady);
        serverWhenReady.reset();
        askServer(next);
      }
      return;
    }
    if (!outcome) {
      serverNote = "Couldn\u2019t search the server: " + shownError(outcome.error());
    } else if (outcome->reading.superseded) {
      serverNote = "The search changed while the server was asked: search the server again";
    } else {
      serverNote = serverStatusLine(*outcome);
      accept(std::move(outcome->reading));
    }
    changed();
  }
};

std::expected<std::unique_ptr<SearchController>, Failure<CoreError>> SearchController::create(
    const bindings::Core& core, std::int64_t account, EngineSource engine, std::shared_ptr<SearchTrace> trace,
    std::shared_ptr<MainQueue> queue) {
  const std::string empty;
  const std::vector<std::uint32_t> none;
  auto session = core.search(account, empty, none, utcOffsetMinutes());
  if (!session) return std::unexpected(session.error());
  auto backend = std::make_shared<CoreSearchBackend>(std::move(*session));
  auto results = std::make_shared<bindings::CoreMailView>(backend->view());
  auto controller = std::make_unique<SearchController>(std::move(backend), std::move(engine), std::move(trace));
  controller->state_->model = ListModel::create(std::move(results), queue ? std::move(queue) : qtMainQueue());
  return controller;
}

SearchController::SearchController(std::shared_ptr<SearchBackend> backend, EngineSource engine,
                                   std::shared_ptr<SearchTrace> trace)
    : state_(std::make_shared<State>()) {
  state_->backend = std::move(backend);
  state_->engine = std::move(engine);
  state_->trace = std::move(trace);
  state_->owner = this;
}

SearchController::~SearchController() {
  // Work still running finds the state gone and drops its result.
  state_->owner = nullptr;
  state_->cancelMeaning();
}

void SearchController::setText(const std::string& text) {
  State& s = *state_;
  if (s.isEnded || text == s.text) return;
  s.text = text;
  s.disabled.clear();
  s.serverNote.reset();
  s.modelNote.reset();
  s.modelWhenReady.reset();
  s.serverWhenReady.reset();
  s.run();
}

void SearchController::disable(std::uint32_t start) {
  State& s = *state_;
  if (s.isEnded || std::find(s.disabled.begin(), s.disabled.end(), start) != s.disabled.end()) return;
  s.disabled.push_back(start);
  s.serverNote.reset();
  s.modelWhenReady.reset();
  s.serverWhenReady.reset();
  s.run();
}

void SearchController::readWithModel(const bindings::AiEngine& engine) {
  State& s = *state_;
  if (!s.isPending && s.reading) {
    s.startModel(engine);
  } else if (!s.isEnded) {
    s.modelWhenReady = engine;
  }
}

void SearchController::searchServer(const bindings::Core& core) { state_->askServer(core); }

void SearchController::end() {
  State& s = *state_;
  s.isEnded = true;
  s.modelWhenReady.reset();
  s.serverWhenReady.reset();
  const std::uint64_t generation = ++s.latest;
  {
    std::lock_guard lock(s.newest->mutex);
    s.newest->value = generation;
  }
  s.isPending = false;
  s.cancelMeaning();
  s.endInterval("ended");
}

const std::shared_ptr<ListModel>& SearchController::model() const { return state_->model; }

bindings::MailView SearchController::view() const { return state_->backend->view(); }
const std::string& SearchController::text() const { return state_->text; }
const std::vector<std::uint32_t>& SearchController::disabled() const { return state_->disabled; }
const std::optional<bindings::SearchReading>& SearchController::reading() const { return state_->reading; }
const std::optional<std::string>& SearchController::failure() const { return state_->failure; }
bool SearchController::isPending() const { return state_->isPending; }
bool SearchController::isSearchingServer() const { return state_->isSearchingServer; }
const std::optional<std::string>& SearchController::serverNote() const { return state_->serverNote; }
bool SearchController::isReadingWithModel() const { return state_->isReadingWithModel; }
bool SearchController::isEnded() const { return state_->isEnded; }
const std::optional<std::string>& SearchController::modelNote() const { return state_->modelNote; }

std::string SearchController::serverStatusLine(const bindings::ServerSearchOutcome& outcome) {
  const auto joined = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
  };
  std::vector<std::string> parts;
  if (!outcome.searched.empty()) {
    parts.push_back((outcome.found == 0 ? std::string("nothing more") : std::to_string(outcome.found) + " found") +
                    " on " + joined(outcome.searched));
  }
  for (const bindings::ServerSearchFailure& failed : outcome.failed) parts.push_back(failed.provider + ": " + failed.reason);
  if (!outcome.incomplete.empty()) {
    parts.push_back("more on " + joined(outcome.incomplete) + " than shown: add words to narrow it");
  }
  if (!outcome.unavailable.empty()) parts.push_back(joined(outcome.unavailable) + " can\u2019t be searched online");
  if (parts.empty()) return "No account to search online";
  std::string line;
  for (const std::string& part : parts) line += (line.empty() ? "" : " · ") + part;
  return line;
}

std::string SearchController::errorText(const Failure<CoreError>& error) {
  if (const auto* core = std::get_if<CoreError>(&error)) {
    if (const auto* store = std::get_if<CoreError::Store>(&core->value)) return store->message;
    if (const auto* invalid = std::get_if<CoreError::InvalidArgument>(&core->value)) return invalid->message;
    if (const auto* missing = std::get_if<CoreError::NotConfigured>(&core->value)) return missing->feature + " isn't set up";
    return core->description();
  }
  return std::get<bindings::BindingError>(error).description();
}

std::int32_t SearchController::utcOffsetMinutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<std::int32_t>(local.tm_gmtoff / 60);
}

}  // namespace velmorant::models
