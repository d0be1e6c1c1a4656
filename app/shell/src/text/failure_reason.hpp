// The sentence a failure of the core reads as, for every part of the shell that tells a person
// why something did not happen: the settings' alerts, the composer's notices and the on-device
// models' choices. The core's invalid-argument messages are already worded for people and are
// kept; every other kind of error gets a plain sentence.
#pragma once

#include <string>

#include <velmorant/bindings/interface.hpp>

namespace velmorant::shell {

// The text of a failure alone ("the mail store failed (…)", "drafts folder isn't set up").
[[nodiscard]] std::string failureReason(const bindings::Failure<bindings::CoreError>& failure);

}  // namespace velmorant::shell
