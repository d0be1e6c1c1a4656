// A store with one account for the engine's tests, with messages whose bodies are stored and
// queued work rows, and a worker over it whose slots the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "support/mail_fixture.hpp"
#include "support/scripted_runtime.hpp"
#include "velmorant/ai/engine_state.hpp"
#include "velmorant/ai/null_runtime.hpp"
#include "velmorant/ai/worker.hpp"

namespace velmorant::ai_testing {

// Polls until `done` holds; a test that never gets there fails after a generous limit. Used only
// for what other threads do; nothing here times the code under test.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class RecordingTrace final : public PlatformAiTrace {
 public:
  void batch_start(std::uint8_t lane, std::uint32_t items) override {
    std::lock_guard l(m_);
    calls.push_back("start " + std::to_string(lane) + " " + std::to_string(items));
  }
  void batch_end(std::uint8_t lane, std::uint32_t items) override {
    std::lock_guard l(m_);
    calls.push_back("end " + std::to_string(lane) + " " + std::to_string(items));
  }
  std::vector<std::string> taken() {
    std::lock_guard l(m_);
    return calls;
  }
  std::vector<std::string> calls;

 private:
  std::mutex m_;
};

class AiFixture : public mail_testing::MailFixture {
 protected:
  static std::string s(std::int64_t v) { return std::to_string(v); }

  // An Inbox message with its body stored, in its own thread unless `thread` is given.
  std::int64_t mail(const std::string& remote, const std::string& body, const std::string& subject = "Plan",
                    const std::string& thread = "") {
    RemoteMessage m = mail_testing::message(remote, db_.now() - 60000, subject, {"INBOX"});
    m.sender = MailAddress{remote + "@acme.io", std::string("Ann Lee")};
    m.provider_thread_id = thread.empty() ? remote : thread;
    const std::int64_t id = insert(m).message_id;
    std::string quoted;
    for (char c : body) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    db_.exec("UPDATE message SET body_state = 2 WHERE id = " + s(id) + "; UPDATE message_text SET body = '" + quoted +
             "' WHERE id = " + s(id));
    return id;
  }
  // `lane` is the stored lane, 1 to 5.
  void queue(std::int64_t message, const std::string& task, int lane) {
    db_.exec("INSERT OR REPLACE INTO ai_work(message_id, task, lane, attempts, not_before, received_at) VALUES (" +
             s(message) + ", '" + task + "', " + s(lane) + ", 0, NULL, " + s(db_.now()) + ")");
  }
  std::vector<std::string> work(std::int64_t message) {
    return db_.rows_of("SELECT task, lane, attempts, coalesce(not_before - " + s(db_.now()) +
                       ", 'NULL') FROM ai_work WHERE message_id = " + s(message) + " ORDER BY task");
  }
  std::shared_ptr<Store> store_handle() { return std::shared_ptr<Store>(std::shared_ptr<Store>{}, &db_.store()); }

  // An engine state whose slots hold `slot_a` for triage (flag set) and `models` for summaries.
  std::shared_ptr<AiEngineState> state_with(std::shared_ptr<ModelRuntime> slot_a,
                                            std::vector<std::shared_ptr<ModelRuntime>> models = {}) {
    AiEngineConfig config;
    config.build_slots = [slot_a, models](const std::shared_ptr<AiConditions>&) {
      AiSlots slots = null_slots();
      if (slot_a) {
        slots.slot_a = slot_a;
        slots.triage = true;
      }
      slots.models = models;
      slots.summaries = !models.empty();
      return slots;
    };
    auto state = AiEngineState::create(std::move(config));
    state->conditions()->replace_power({true, false, false, Thermal::nominal});  // on AC
    return state;
  }
};

}  // namespace velmorant::ai_testing
