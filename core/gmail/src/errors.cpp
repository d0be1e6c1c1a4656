#include "errors.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "model.hpp"
#include "velmorant/http/retry_after.hpp"
#include "velmorant/store/documents/json_reader.hpp"
#include "velmorant/text/json_escape.hpp"

namespace velmorant::gmail {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDefaultHint{10'000};
constexpr milliseconds kMaxHint{300'000};

bool has_reason(const std::vector<std::string>& reasons, std::string_view name) {
  return std::any_of(reasons.begin(), reasons.end(), [&](const std::string& r) { return model::iequals(r, name); });
}

bool parse_signed(std::string_view s, std::int64_t& out) {
  auto [end, ec] = std::from_chars(s.data() + (s.starts_with('+') ? 1 : 0), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc{} && end == s.data() + s.size();
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const auto next = s.find(sep, pos);
    out.push_back(s.substr(pos, next == std::string_view::npos ? next : next - pos));
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<milliseconds> retry_after_from_message(std::string_view message, std::int64_t now_unix_ms) {
  constexpr std::string_view kMarker = "Retry after ";
  const auto at = message.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = message.substr(at + kMarker.size());
  rest = rest.substr(0, rest.find(kMarker));
  rest = model::trim(rest);
  std::size_t word_end = 0;
  while (word_end < rest.size() && rest[word_end] != ' ' && rest[word_end] != '\t' && rest[word_end] != '\n' &&
         rest[word_end] != '\r')
    ++word_end;
  std::string_view word = rest.substr(0, word_end);
  if (!word.ends_with('Z')) return std::nullopt;
  word.remove_suffix(1);
  const auto t = word.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const auto date = split(word.substr(0, t), '-');
  std::string_view time = word.substr(t + 1);
  time = time.substr(0, time.find('.'));
  const auto clock = split(time, ':');
  if (date.size() < 3 || clock.size() < 3) return std::nullopt;
  std::int64_t v[6];
  const std::string_view fields[6] = {date[0], date[1], date[2], clock[0], clock[1], clock[2]};
  for (int i = 0; i < 6; ++i) {
    if (!parse_signed(fields[i], v[i])) return std::nullopt;
  }
  // Values are used as they are; wildly out-of-range ones only make a far date, capped below.
  for (auto x : v) {
    if (x > 1'000'000'000 || x < -1'000'000'000) return kMaxHint;
  }
  const std::int64_t instant = days_from_civil(v[0], v[1], v[2]) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
  const std::int64_t now_s = now_unix_ms / 1000;
  const std::int64_t delta = instant - now_s;
  if (delta <= 0) return milliseconds(0);
  return std::min(milliseconds(delta * 1000), kMaxHint);
}

ProviderError map_api_error(std::uint16_t status, std::string_view body, std::optional<std::string_view> retry_after,
                            ErrorContext context, std::int64_t now_unix_ms) {
  std::vector<std::string> reasons;
  std::string message;
  if (auto doc = json::Document::parse(body)) {
    if (const json::Value* error = model::member(doc->root(), "error")) {
      for (std::string_view list : {"errors", "details"}) {
        if (const auto* items = model::array_member(*error, list)) {
          for (const auto& item : *items) {
            if (const std::string* r = model::string_member(item, "reason")) reasons.push_back(*r);
          }
        }
      }
      if (const std::string* s = model::string_member(*error, "status")) reasons.push_back(*s);
      if (const std::string* m = model::string_member(*error, "message")) message = *m;
    }
  }
  const auto hint = [&] {
    if (auto h = http::retry_after(retry_after, now_unix_ms)) return *h;
    if (auto h = retry_after_from_message(message, now_unix_ms)) return *h;
    return kDefaultHint;
  };
  const auto fallback = [&] {
    return ProviderError::permanent(reasons.empty() ? std::to_string(status) : reasons.front(), message);
  };
  const std::string lower = model::ascii_lower(message);
  switch (status) {
    case 400:
      if (has_reason(reasons, "failedPrecondition") && lower.find("mail service") != std::string::npos)
        return ProviderError::blocked("Gmail for this account (mail isn't enabled)");
      if (context == ErrorContext::PageToken &&
          (lower.find("page token") != std::string::npos || lower.find("pagetoken") != std::string::npos))
        return ProviderError::cursor_expired();
      return fallback();
    case 401:
      return ProviderError::unauthorized();
    case 403:
      if (has_reason(reasons, "rateLimitExceeded") || has_reason(reasons, "userRateLimitExceeded") ||
          has_reason(reasons, "RATE_LIMIT_EXCEEDED") || has_reason(reasons, "quotaExceeded"))
        return ProviderError::throttled(hint());
      if (has_reason(reasons, "dailyLimitExceeded")) return ProviderError::throttled(kMaxHint);
      if (has_reason(reasons, "domainPolicy") || has_reason(reasons, "admin_policy_enforced"))
        return ProviderError::blocked("Gmail for this account (an administrator's policy)");
      if (has_reason(reasons, "insufficientPermissions") || has_reason(reasons, "ACCESS_TOKEN_SCOPE_INSUFFICIENT"))
        return ProviderError::access_missing();
      return fallback();
    case 404:
      return context == ErrorContext::HistoryCursor ? ProviderError::cursor_expired() : ProviderError::not_found();
    case 429:
      return ProviderError::throttled(hint());
    default:
      break;
  }
  if (status >= 500 && status <= 599) {
    std::string joined;
    for (std::size_t i = 0; i < reasons.size(); ++i) joined += (i > 0 ? "," : "") + reasons[i];
    return ProviderError::transient(std::to_string(status) + " " + joined);
  }
  return fallback();
}

std::string debug_text(const ProviderError& e) {
  using K = ProviderError::Kind;
  switch (e.kind) {
    case K::Throttled: return "Throttled(" + short_duration(e.retry_after) + ")";
    case K::Unauthorized: return "Unauthorized";
    case K::AccessMissing: return "AccessMissing";
    case K::CursorExpired: return "CursorExpired";
    case K::NotFound: return "NotFound";
    case K::Blocked: return "Blocked(" + json::escaped_str(e.text) + ")";
    case K::Transient: return "Transient(" + json::escaped_str(e.text) + ")";
    case K::Permanent: return "Permanent { code: " + json::escaped_str(e.code) + ", message: " + json::escaped_str(e.text) + " }";
    case K::Offline: return "Offline";
    case K::AdminConsentRequired: return "AdminConsentRequired";
  }
  return "Transient";
}

}  // namespace velmorant::gmail
