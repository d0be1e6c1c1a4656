#include "velmorant/platform/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/fake_journal.hpp"
#include "velmorant/platform/system_error_log.hpp"

namespace velmorant::platform {
namespace {

using testing::FakeJournal;
using testing::JournalFields;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bindings::ErrorReport report(bindings::ErrorArea area, bindings::ErrorLevel level, std::optional<std::int64_t> account,
                             std::string code, std::string context, std::string detail) {
  return {area, level, account, std::move(code), std::move(context), std::move(detail)};
}

JournalFields expected(std::string message, std::string priority, std::string category) {
  return {{"MESSAGE", std::move(message)},
          {"PRIORITY", std::move(priority)},
          {"SYSLOG_IDENTIFIER", "velmorant"},
          {"VELMORANT_CATEGORY", std::move(category)}};
}

TEST(SystemErrorLog, EachReportIsOneJournalLineWithExactlyItsFields) {
  using bindings::ErrorArea;
  using bindings::ErrorLevel;
  struct Case {
    const char* name;
    bindings::ErrorReport report;
    JournalFields fields;
  };
  const Case cases[] = {
      {"error with account, no context", report(ErrorArea::body, ErrorLevel::error, 7, "fetch", "", "timeout"),
       expected("body fetch account=7: <private>", "3", "core")},
      {"notice with context, no account", report(ErrorArea::sync, ErrorLevel::notice, std::nullopt, "walk", "inbox", "x"),
       expected("sync walk inbox: <private>", "5", "core")},
      {"everything empty", report(ErrorArea::draft, ErrorLevel::error, std::nullopt, "", "", ""),
       expected("draft : <private>", "3", "core")},
      {"account and context", report(ErrorArea::outbox, ErrorLevel::notice, -2, "send", "smtp", "refused"),
       expected("outbox send account=-2 smtp: <private>", "5", "core")},
  };
  ScopedEnv hidden("VELMORANT_LOG_PRIVATE", nullptr);
  FakeJournal journal;
  SystemErrorLog log;
  for (const auto& c : cases) {
    log.report(c.report);
    const auto fields = journal.receive();
    ASSERT_TRUE(fields) << c.name;
    EXPECT_EQ(*fields, c.fields) << c.name;
  }
}

TEST(SystemErrorLog, PrivateDetailIsShownOnlyWhenTheEnvironmentSaysExactlyOne) {
  struct Case {
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"1", "body fetch account=7: timeout"},
      {nullptr, "body fetch account=7: <private>"},
      {"true", "body fetch account=7: <private>"},
      {" 1", "body fetch account=7: <private>"},
      {"01", "body fetch account=7: <private>"},
      {"", "body fetch account=7: <private>"},
  };
  FakeJournal journal;
  SystemErrorLog log;
  for (const auto& c : cases) {
    ScopedEnv env("VELMORANT_LOG_PRIVATE", c.value);
    log.report(report(bindings::ErrorArea::body, bindings::ErrorLevel::error, 7, "fetch", "", "timeout"));
    const auto fields = journal.receive();
    ASSERT_TRUE(fields) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(fields->find("MESSAGE")->second, c.message) << (c.value ? c.value : "(unset)");
  }
}

TEST(JournalLog, LevelsCategoriesAndMultiLineTextKeepTheirBytes) {
  ScopedEnv shown("VELMORANT_LOG_PRIVATE", "1");
  FakeJournal journal;
  struct Case {
    LogLevel level;
    const char* priority;
    std::string text;
  };
  const Case cases[] = {
      {LogLevel::error, "3", "plain"},
      {LogLevel::notice, "5", "two\nlines"},
      {LogLevel::info, "6", std::string("nul\0byte", 8)},
      {LogLevel::debug, "7", "trailing newline\n"},
  };
  for (const auto& c : cases) {
    log("sync", c.level, "value: {}", {privateArg(c.text)});
    const auto fields = journal.receive();
    ASSERT_TRUE(fields) << c.priority;
    EXPECT_EQ(*fields, expected("value: " + c.text, c.priority, "sync")) << c.priority;
  }
}

TEST(JournalLog, ALineLargerThanADatagramArrivesWhole) {
  FakeJournal journal;
  const std::string big(4 << 20, 'x');
  log("AI", LogLevel::info, "{}", {publicArg(big)});
  const auto fields = journal.receive();
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, expected(big, "6", "AI"));
}

TEST(JournalLog, SignInLinesGoThroughThePort) {
  ScopedEnv hidden("VELMORANT_LOG_PRIVATE", nullptr);
  FakeJournal journal;
  journalLogPort()->write(LogRecord{"sign-in", LogLevel::error, "sign-in failed for {}: {}",
                                    {publicArg("gmail"), privateArg("invalid_grant")}});
  const auto fields = journal.receive();
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, expected("sign-in failed for gmail: <private>", "3", "sign-in"));
}

TEST(JournalLog, WithoutAJournalTheLineGoesToStandardError) {
  ScopedEnv hidden("VELMORANT_LOG_PRIVATE", nullptr);
  struct Case {
    std::string socket;
  };
  const Case cases[] = {{"/nonexistent/velmorant/journal.socket"}, {""}, {std::string(200, 'a')}};
  for (const auto& c : cases) {
    setJournalSocket(c.socket);
    ::testing::internal::CaptureStderr();
    SystemErrorLog().report(report(bindings::ErrorArea::body, bindings::ErrorLevel::error, 7, "fetch", "", "timeout"));
    log("updates", LogLevel::notice, "feed {}", {publicArg("off")});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "velmorant[core] error: body fetch account=7: <private>\n"
              "velmorant[updates] notice: feed off\n");
  }
  setJournalSocket(std::string(kDefaultJournalSocket));
}

}  // namespace
}  // namespace velmorant::platform
