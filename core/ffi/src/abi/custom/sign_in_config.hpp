// The converter of SignInConfig.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<SignInConfig> {
  static void write(WireWriter& out, const SignInConfig& config) {
    using Strings = std::vector<std::string>;
    out.write<std::int32_t>(static_cast<std::int32_t>(config.index()) + 1);
    if (const auto* ms = std::get_if<MicrosoftSignIn>(&config)) {
      Converter<std::string>::write(out, ms->client_id);
      Converter<std::string>::write(out, ms->authority);
      Converter<Strings>::write(out, ms->scopes);
      Converter<Strings>::write(out, ms->token_scopes);
      Converter<Strings>::write(out, ms->client_capabilities);
      return;
    }
    const auto& o = std::get<OAuthPkceSignIn>(config);
    Converter<std::string>::write(out, o.client_id);
    Converter<std::string>::write(out, o.authorize_url);
    Converter<std::string>::write(out, o.token_url);
    Converter<Strings>::write(out, o.scopes);
    Converter<Strings>::write(out, o.required_scopes);
    Converter<std::string>::write(out, o.redirect_uri);
    Converter<std::string>::write(out, o.callback_scheme);
    Converter<std::string>::write(out, o.profile_url);
    Converter<std::string>::write(out, o.profile_address_field);
    Converter<Strings>::write(out, o.missing_scope_reasons);
    Converter<std::optional<std::string>>::write(out, o.revoke_url);
  }
  static LiftResult<SignInConfig> try_read(WireReader& in) {
    using Strings = std::vector<std::string>;
    auto number = in.read_case(2, "SignInConfig");
    if (!number) return std::unexpected(std::move(number.error()));
    if (*number == 1) {
      MicrosoftSignIn ms;
      VELMORANT_ABI_READ(std::string, ms.client_id)
      VELMORANT_ABI_READ(std::string, ms.authority)
      VELMORANT_ABI_READ(Strings, ms.scopes)
      VELMORANT_ABI_READ(Strings, ms.token_scopes)
      VELMORANT_ABI_READ(Strings, ms.client_capabilities)
      return ms;
    }
    OAuthPkceSignIn o;
    VELMORANT_ABI_READ(std::string, o.client_id)
    VELMORANT_ABI_READ(std::string, o.authorize_url)
    VELMORANT_ABI_READ(std::string, o.token_url)
    VELMORANT_ABI_READ(Strings, o.scopes)
    VELMORANT_ABI_READ(Strings, o.required_scopes)
    VELMORANT_ABI_READ(std::string, o.redirect_uri)
    VELMORANT_ABI_READ(std::string, o.callback_scheme)
    VELMORANT_ABI_READ(std::string, o.profile_url)
    VELMORANT_ABI_READ(std::string, o.profile_address_field)
    VELMORANT_ABI_READ(Strings, o.missing_scope_reasons)
    VELMORANT_ABI_READ(std::optional<std::string>, o.revoke_url)
    return o;
  }
};

}  // namespace velmorant::abi
