/*
 * Turns a core error report into one log line with a public and a private half. Area, code,
 * account and context form the public prefix, while the detail text goes in as a private argument.
 */
#include "velmorant/platform/system_error_log.hpp"

#include "velmorant/platform/log.hpp"

namespace velmorant::platform {
namespace {

std::string_view areaName(bindings::ErrorArea area) {
  switch (area) {
    case bindings::ErrorArea::sync: return "sync";
    case bindings::ErrorArea::backfill: return "backfill";
    case bindings::ErrorArea::body: return "body";
    case bindings::ErrorArea::attachment: return "attachment";
    case bindings::ErrorArea::outbox: return "outbox";
    case bindings::ErrorArea::draft: return "draft";
  }
  // Reached only by a value outside the enumerators, which is then logged as sync.
  return "sync";
}

}  // namespace

// Area sync, code x and account 7 without a context give "sync x account=7:".
std::string SystemErrorLog::publicPrefix(const bindings::ErrorReport& report) {
  std::string prefix(areaName(report.area));
  prefix += ' ';
  prefix += report.code;
  if (report.account) prefix += " account=" + std::to_string(*report.account);
  if (!report.context.empty()) {
    prefix += ' ';
    prefix += report.context;
  }
  prefix += ':';
  return prefix;
}

void SystemErrorLog::report(bindings::ErrorReport report) {
  const LogLevel level = report.level == bindings::ErrorLevel::error ? LogLevel::error : LogLevel::notice;
  // The braces fix the order of evaluation: the prefix is built before detail is moved out of the
  // report.
  log("core", level, "{} {}", {publicArg(publicPrefix(report)), privateArg(std::move(report.detail))});
}

}  // namespace velmorant::platform
