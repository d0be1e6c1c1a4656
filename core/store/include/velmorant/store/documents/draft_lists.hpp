// The lists a draft keeps in its row: the To, Cc and Bcc recipients (`to_json`, `cc_json`,
// `bcc_json`) as arrays of {"name":...,"email":...}, and the attachments of a forwarded message
// that the user took off the draft (`dropped_json`) as arrays of
// {"source_id":...,"filename":...,"size":...}. An empty list is [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/store/foundation/error.hpp"

namespace velmorant {

// One recipient.
struct Address {
  std::optional<std::string> name = std::nullopt;  // written as null when absent; an empty name stays empty
  std::string email{};
  friend bool operator==(const Address&, const Address&) = default;
};

// An attachment of the source message not to be carried into the forward.
struct OriginalFile {
  std::string source_id{};  // the provider's id of the attachment
  std::string filename{};   // empty when the source gives none
  std::uint64_t size = 0;
  friend bool operator==(const OriginalFile&, const OriginalFile&) = default;
};

namespace json {

// Cannot fail.
std::string addresses_to_json(const std::vector<Address>& addresses);
std::string original_files_to_json(const std::vector<OriginalFile>& files);
// Failures are CoreError::Store "bad draft json: {}" around the reading error's text.
[[nodiscard]] Result<std::vector<Address>> parse_addresses(std::string_view text);
[[nodiscard]] Result<std::vector<OriginalFile>> parse_original_files(std::string_view text);

}  // namespace json
}  // namespace velmorant
