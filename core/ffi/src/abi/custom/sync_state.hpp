// The converter of SyncState.
#pragma once

#include "abi/custom/detail.hpp"

namespace velmorant::abi {

template <>
struct Converter<SyncState> {
  using Kind = SyncState::Kind;
  static void write(WireWriter& out, const SyncState& s) {
    custom_detail::write_kind(out, s.kind, 1);
    switch (s.kind) {
      case Kind::syncing: Converter<std::optional<SyncProgress>>::write(out, s.progress); break;
      case Kind::catchingUp: Converter<CatchUp>::write(out, s.catch_up.value_or(CatchUp{})); break;
      case Kind::throttled:
        out.write<std::int64_t>(s.retry_at_ms);
        Converter<std::optional<std::string>>::write(out, s.text);
        break;
      case Kind::authRequired:
      case Kind::adminConsentPending: Converter<std::optional<std::string>>::write(out, s.text); break;
      case Kind::failed: Converter<std::string>::write(out, s.text.value_or(std::string())); break;
      case Kind::unavailable:
        Converter<std::string>::write(out, s.text.value_or(std::string()));
        Converter<bool>::write(out, s.keeps_trying);
        break;
      default: break;
    }
  }
  static LiftResult<SyncState> try_read(WireReader& in) {
    auto kind = custom_detail::read_kind<Kind>(in, 12, "SyncState", 1);
    if (!kind) return std::unexpected(std::move(kind.error()));
    SyncState s = SyncState::of(*kind);
    switch (s.kind) {
      case Kind::syncing: VELMORANT_ABI_READ(std::optional<SyncProgress>, s.progress) break;
      case Kind::catchingUp: VELMORANT_ABI_READ(CatchUp, s.catch_up) break;
      case Kind::throttled:
        VELMORANT_ABI_READ(std::int64_t, s.retry_at_ms)
        VELMORANT_ABI_READ(std::optional<std::string>, s.text)
        break;
      case Kind::authRequired:
      case Kind::adminConsentPending: VELMORANT_ABI_READ(std::optional<std::string>, s.text) break;
      case Kind::failed: VELMORANT_ABI_READ(std::string, s.text) break;
      case Kind::unavailable:
        VELMORANT_ABI_READ(std::string, s.text)
        VELMORANT_ABI_READ(bool, s.keeps_trying)
        break;
      default: break;
    }
    return s;
  }
};

}  // namespace velmorant::abi
