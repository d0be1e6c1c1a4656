// The converter of ComposeEdit. The composer's recipients are the store's draft addresses
// (`Address`), which cross the interface as `MailAddress` values: the optional name, then the
// address.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<ComposeEdit> {
  static void write(WireWriter& out, const ComposeEdit& edit) {
    write_addresses(out, edit.to);
    write_addresses(out, edit.cc);
    write_addresses(out, edit.bcc);
    Converter<std::string>::write(out, edit.subject);
    Converter<ComposeDoc>::write(out, edit.doc);
    Converter<bool>::write(out, edit.include_quote);
    Converter<bool>::write(out, edit.include_signature);
  }
  static LiftResult<ComposeEdit> try_read(WireReader& in) {
    ComposeEdit edit;
    if (auto failed = read_addresses(in, edit.to); failed) return std::unexpected(std::move(*failed));
    if (auto failed = read_addresses(in, edit.cc); failed) return std::unexpected(std::move(*failed));
    if (auto failed = read_addresses(in, edit.bcc); failed) return std::unexpected(std::move(*failed));
    VELMORANT_ABI_READ(std::string, edit.subject)
    VELMORANT_ABI_READ(ComposeDoc, edit.doc)
    VELMORANT_ABI_READ(bool, edit.include_quote)
    VELMORANT_ABI_READ(bool, edit.include_signature)
    return edit;
  }

 private:
  static void write_addresses(WireWriter& out, const std::vector<Address>& addresses) {
    std::vector<MailAddress> wire;
    wire.reserve(addresses.size());
    for (const Address& a : addresses) wire.push_back(MailAddress{a.email, a.name});
    Converter<std::vector<MailAddress>>::write(out, wire);
  }
  [[nodiscard]] static std::optional<LiftError> read_addresses(WireReader& in, std::vector<Address>& target) {
    auto wire = Converter<std::vector<MailAddress>>::try_read(in);
    if (!wire) return std::move(wire.error());
    target.clear();
    target.reserve(wire->size());
    for (MailAddress& a : *wire) target.push_back(Address{std::move(a.name), std::move(a.email)});
    return std::nullopt;
  }
};

}  // namespace velmorant::abi
