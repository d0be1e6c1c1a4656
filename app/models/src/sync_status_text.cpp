#include "velmorant/models/sync_status_text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "date_formatters.hpp"
#include "velmorant/models/app_number.hpp"
#include "velmorant/models/mail_date.hpp"
#include "velmorant/bindings/runtime/overloaded.hpp"

namespace velmorant::models {
namespace {

using bindings::Overloaded;

std::string changes(std::uint32_t count) { return std::to_string(count) + " change" + (count == 1 ? "" : "s"); }

std::string capitalised(const std::string& text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  if (unicode.isEmpty()) return text;
  const UChar32 first = unicode.char32At(0);
  icu::UnicodeString out;
  out.append(u_toupper(first));
  out.append(unicode, U16_LENGTH(first), unicode.length());
  return detail::toUtf8(out);
}

}  // namespace

std::string SyncStatusText::line(const bindings::SyncStatus& status, std::int64_t nowMs) {
  return stateLine(status.state, status.outboxPending, status.providerName, status.lastSyncedAt, nowMs);
}

std::string SyncStatusText::line(const bindings::AccountSyncStatus& status, std::int64_t nowMs) {
  std::string text = stateLine(status.state, status.outboxPending, status.providerName, status.lastSyncedAt, nowMs);
  for (const auto& piece : outboxTrouble(status.outboxFailed, status.outboxUnconfirmed)) text += " · " + piece;
  return text;
}

std::vector<std::string> SyncStatusText::outboxTrouble(std::uint32_t failed, std::uint32_t unconfirmed) {
  std::vector<std::string> out;
  if (failed > 0) out.push_back(changes(failed) + " couldn't be sent");
  if (unconfirmed > 0)
    out.push_back(std::to_string(unconfirmed) + " message" + (unconfirmed == 1 ? "" : "s") + " may not have been sent");
  return out;
}

std::string SyncStatusText::stateLine(const bindings::SyncState& state, std::uint32_t pending,
                                      const std::optional<std::string>& providerName,
                                      std::optional<std::int64_t> lastSyncedAt, std::int64_t nowMs) {
  using S = bindings::SyncState;
  const std::string waiting = pending > 0 ? " · " + changes(pending) + " waiting" : std::string();
  return std::visit(
      Overloaded{
          [&](const S::Syncing& s) {
            if (s.progress) {
              return "Syncing · " + std::to_string(s.progress->done) + " of " + std::to_string(s.progress->total) +
                     " folders" + waiting;
            }
            return "Syncing…" + waiting;
          },
          [&](const S::CatchingUp& s) { return capitalised(catchUpText(s.step)) + waiting; },
          [&](const S::Throttled& s) {
            // Whoever asked: the sign-in service, when it was not the mail service itself.
            return s.askedBy.value_or(providerName.value_or("The server")) + " asked us to slow down · retrying at " +
                   MailDate::timeText(s.retryAtUnixMs);
          },
          [&](const S::AuthRequired& s) { return s.reason.value_or("Sign in again to keep syncing") + waiting; },
          [&](const S::AdminConsentPending&) { return std::string("Waiting for your IT admin to approve Velmorant"); },
          [&](const S::Failed&) { return "Sync problem · retrying automatically" + waiting; },
          [&](const S::Unavailable& s) { return s.reason + waiting; },
          [&](const S::NotConfigured&) { return std::string("Sync isn't available in this build"); },
          [&](const S::NoAccount&) { return providerName ? "Sign in with " + *providerName : std::string("Sign in"); },
          [&](const S::Idle&) {
            if (!lastSyncedAt) return "Up to date" + waiting;
            const bool recent = nowMs - *lastSyncedAt < 60'000;
            return "Synced " + (recent ? std::string("just now") : relativePast(*lastSyncedAt, nowMs)) + waiting;
          },
          [&](const S::Offline&) { return "Offline" + waiting; },
          [&](const S::SignedOut&) { return "Signed out · sign in again to sync" + waiting; },
      },
      state.value);
}

std::string SyncStatusText::catchUpText(const bindings::CatchUp& step) {
  using C = bindings::CatchUp;
  return std::visit(
      Overloaded{
          [](const C::RecentText& s) { return "downloading recent messages · " + AppNumber::text(s.left) + " left"; },
          [](const C::OlderMail& s) {
            if (s.about) return "downloading older mail · " + AppNumber::text(s.listed) + " of about " + AppNumber::text(*s.about);
            return "downloading older mail · " + AppNumber::text(s.listed) + " so far";
          },
          [](const C::OlderHeaders& s) {
            return "downloading recipients of older mail · " + AppNumber::text(s.left) + " left";
          },
          [](const C::OlderInboxText& s) {
            return "downloading older Inbox messages · " + AppNumber::text(s.left) + " left";
          },
          [](const C::Attachments& s) { return "downloading recent attachments · " + AppNumber::text(s.left) + " left"; },
      },
      step.value);
}

std::string SyncStatusText::relativePast(std::int64_t thenMs, std::int64_t nowMs) {
  detail::DateFormatters& f = detail::dateFormatters();
  const std::int64_t seconds = nowMs > thenMs ? (nowMs - thenMs) / 1000 : 0;
  // Years and months as the calendar counts them; weeks, days and smaller units by length.
  UErrorCode status = U_ZERO_ERROR;
  f.calendar->setTime(static_cast<double>(thenMs), status);
  const std::int32_t years = f.calendar->fieldDifference(static_cast<double>(nowMs), UCAL_YEAR, status);
  const std::int32_t months = f.calendar->fieldDifference(static_cast<double>(nowMs), UCAL_MONTH, status);
  struct Unit {
    std::int64_t count;
    UDateRelativeUnit unit;
  };
  const Unit units[] = {
      {U_SUCCESS(status) ? years : 0, UDAT_RELATIVE_YEARS},
      {U_SUCCESS(status) ? months : 0, UDAT_RELATIVE_MONTHS},
      {seconds / (7 * 86400), UDAT_RELATIVE_WEEKS},
      {seconds / 86400, UDAT_RELATIVE_DAYS},
      {seconds / 3600, UDAT_RELATIVE_HOURS},
      {seconds / 60, UDAT_RELATIVE_MINUTES},
  };
  Unit chosen{seconds, UDAT_RELATIVE_SECONDS};
  for (const Unit& unit : units) {
    if (unit.count > 0) {
      chosen = unit;
      break;
    }
  }
  if (!f.relative) return AppNumber::text(chosen.count) + " ago";
  icu::UnicodeString out;
  status = U_ZERO_ERROR;
  f.relative->format(static_cast<double>(chosen.count), UDAT_DIRECTION_LAST, chosen.unit, out, status);
  return U_FAILURE(status) ? AppNumber::text(chosen.count) + " ago" : detail::toUtf8(out);
}

}  // namespace velmorant::models
