// Bodies of the sample definition's callables: enough behaviour to see each shape cross.
#include <atomic>
#include <string>

#include "velmorant/ffi/interface/bodies.hpp"
#include "sample_counter.hpp"

namespace velmorant::abi::bodies {

std::shared_ptr<Counter> counter_new(std::int64_t start, std::shared_ptr<abi::WallClock> clock) {
  return std::make_shared<Counter>(start, std::move(clock));
}

std::int64_t counter_add(const std::shared_ptr<Counter>& self, std::int64_t amount) {
  ++Counter::body_runs;
  return self->value += amount;
}

std::expected<Note, CoreError> counter_note(const std::shared_ptr<Counter>& self, std::string title, bool flag) {
  ++Counter::body_runs;
  if (title == "missing") return std::unexpected(CoreError::not_found());
  if (title == "throw") throw std::runtime_error("note failed");
  return Note{title, {"a", "b"}, static_cast<std::uint32_t>(self->value), {1, 2, 3}, flag, Mood::busy};
}

std::vector<Shape> counter_shapes(const std::shared_ptr<Counter>&, std::vector<Shape> shapes,
                                  std::optional<std::uint32_t> limit) {
  ++Counter::body_runs;
  if (limit && shapes.size() > *limit) shapes.resize(*limit);
  return shapes;
}

std::expected<void, CoreError> counter_fail(const std::shared_ptr<Counter>&, std::uint32_t kind) {
  if (kind == 5) return std::unexpected(CoreError::unsynced_changes(3));
  if (kind == 9) throw 9;
  return {};
}

std::int64_t counter_now(const std::shared_ptr<Counter>& self) {
  return self->clock ? self->clock->now_unix_ms() : -1;
}

std::shared_ptr<Counter> counter_child(const std::shared_ptr<Counter>& self) {
  return std::make_shared<Counter>(self->value * 10, self->clock);
}

std::int64_t counter_merge(const std::shared_ptr<Counter>& self, std::shared_ptr<Counter> other) {
  return self->value + other->value;
}

std::expected<std::optional<std::vector<std::uint8_t>>, CoreError> counter_read_secret(
    const std::shared_ptr<Counter>&, std::shared_ptr<abi::SecureStore> store, std::string key) {
  auto got = store->get(std::move(key));
  if (!got) {
    const auto& failed = std::get_if<SampleStoreError::Failed>(&got.error().value);
    const auto& unavailable = std::get_if<SampleStoreError::Unavailable>(&got.error().value);
    return std::unexpected(CoreError::store(failed ? failed->message : "unavailable: " + unavailable->message));
  }
  return *got;
}

Operation<std::expected<SampleToken, CoreError>> counter_token(const std::shared_ptr<Counter>&,
                                                               std::shared_ptr<abi::TokenProvider> provider,
                                                               std::string scope) {
  return provider->access_token(std::move(scope)).then([](std::expected<SampleToken, SampleAuthError> token)
                                                           -> std::expected<SampleToken, CoreError> {
    if (!token) {
      if (const auto* failed = std::get_if<SampleAuthError::Failed>(&token.error().value)) {
        return std::unexpected(CoreError::invalid_argument(failed->message));
      }
      return std::unexpected(CoreError::not_configured("sign-in"));
    }
    return *token;
  });
}

Operation<std::expected<std::shared_ptr<Counter>, CoreError>> counter_later(const std::shared_ptr<Counter>& self,
                                                                            std::int64_t amount) {
  auto [operation, completer] = Operation<std::expected<std::shared_ptr<Counter>, CoreError>>::pending(
      std::unexpected(CoreError::not_found()));
  Counter::pending_later = completer;
  const std::int64_t value = self->value + amount;
  return std::move(operation).then([value](std::expected<std::shared_ptr<Counter>, CoreError> made) {
    if (made && *made) (*made)->value = value;
    return made;
  });
}

std::string func_echo(std::string text) { return text; }

bool func_flip(bool value) { return !value; }

std::expected<std::string, CoreError> func_describe(Mood mood, std::optional<Shape> shape) {
  std::string out = mood == Mood::calm ? "calm" : mood == Mood::busy ? "busy" : "away";
  if (!shape) return out;
  if (std::holds_alternative<Shape::dot>(shape->value)) return out + " dot";
  if (const auto* c = std::get_if<Shape::Circle>(&shape->value)) return out + " circle " + std::to_string(c->radius);
  return std::unexpected(CoreError::invalid_argument("named shapes have no description"));
}

}  // namespace velmorant::abi::bodies
