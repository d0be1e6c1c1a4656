// The message-state maps of queued changes: for each message a change touches, the state it sets
// (`pending_mutation.args`) or the state it replaces (`pending_mutation.inverse`).
//
// Written form: one object whose member names are the message ids in decimal digits, ascending,
// each holding `{"kind":...}` followed by the state's one member, e.g.
// {"101":{"kind":"flag","value":false},"102":{"kind":"containers","ids":[4,17]}}.
// SQL reads `$.kind` and `$.ids` of the states in place, so those names and types are fixed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "velmorant/store/documents/json_error.hpp"

namespace velmorant {

struct MessageState {
  struct Containers {
    std::set<std::int64_t> ids;  // the containers holding the message
    friend bool operator==(const Containers&, const Containers&) = default;
  };
  struct Read {
    bool value = false;
    friend bool operator==(const Read&, const Read&) = default;
  };
  struct Flag {
    bool value = false;
    friend bool operator==(const Flag&, const Flag&) = default;
  };
  struct Labels {
    std::set<std::int64_t> ids;
    friend bool operator==(const Labels&, const Labels&) = default;
  };
  struct Draft {
    std::optional<std::string> remote_id;  // the provider's id of a draft message, if known
    friend bool operator==(const Draft&, const Draft&) = default;
  };

  std::variant<Containers, Read, Flag, Labels, Draft> state;

  friend bool operator==(const MessageState&, const MessageState&) = default;
};

// At most one state per message id, in ascending id order.
using MessageStateMap = std::map<std::int64_t, MessageState>;

namespace outbox {

// The document of a message-state map. Cannot fail.
std::string inverse_to_json(const MessageStateMap& states);
// Reads a message-state map; the error's text carries the position. Callers add their prefix
// ("bad mutation json: {}", "bad draft json: {}").
[[nodiscard]] json::JsonResult<MessageStateMap> parse_inverse_json(std::string_view text);

}  // namespace outbox
}  // namespace velmorant
