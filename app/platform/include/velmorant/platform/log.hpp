// The application's one log layer. Every line carries a category ("core", "sync", "sign-in",
// "tokens", "updates", "Demo", "Accounts", "AI"), a level and a message whose "{}" places take
// public or private arguments. Lines go to the systemd journal over its native datagram protocol
// (fields MESSAGE, PRIORITY, SYSLOG_IDENTIFIER=velmorant, VELMORANT_CATEGORY); without a journal
// they go to standard error. Private arguments are written as "<private>" unless the environment
// has VELMORANT_LOG_PRIVATE=1.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velmorant/signin/log.hpp"

namespace velmorant::platform {

using signin::LogArgument;
using signin::LogLevel;
using signin::LogRecord;
using signin::privateArg;
using signin::publicArg;

// The application's identifier; every logger and signposter is under it.
inline constexpr std::string_view kSubsystem = "co.tevrin.velmorant";
inline constexpr std::string_view kSyslogIdentifier = "velmorant";
inline constexpr std::string_view kDefaultJournalSocket = "/run/systemd/journal/socket";

// The journal's priority of a level: error 3, notice 5, info 6, debug 7.
[[nodiscard]] int journalPriority(LogLevel level);

// The message as written: public arguments in place, private ones as "<private>" unless
// `showPrivate`.
[[nodiscard]] std::string messageText(const LogRecord& record, bool showPrivate);

// Whether private arguments are written (VELMORANT_LOG_PRIVATE is exactly "1").
[[nodiscard]] bool showsPrivateArguments();

// Writes one line. Safe from any thread; never fails (a line the journal refuses goes to
// standard error).
void log(const LogRecord& record);
void log(std::string_view category, LogLevel level, std::string_view message,
         std::vector<LogArgument> arguments = {});

// The journal socket the lines are sent to (tests point it at a socket of their own).
void setJournalSocket(std::string path);
[[nodiscard]] std::string journalSocket();

// The sign-in's log port over this layer.
[[nodiscard]] std::shared_ptr<signin::LogPort> journalLogPort();

}  // namespace velmorant::platform
