// The end-to-end tests' fixture: the test server started on a mailbox file, the program as a
// person starts it with its environment pointed at the server, the sign-in through the browser
// handler, the server's state and the list's rows read back, composing and sending, and the
// screens looked at light and dark. Shared by the end-to-end test programs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <velmorant/models/list_model.hpp>
#include <velmorant/shell/accounts/add_account_sheet.hpp>
#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/compose/recipients.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/status_bar_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>
#include <velmorant/window/sign_in_banner.hpp>

#include "program_fixture.hpp"
#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;

QJsonObject messageWithSubject(const QJsonObject& state, const QString& subject) {
  for (const auto& m : state.value(QLatin1String("messages")).toArray())
    if (m.toObject().value(QLatin1String("subject")).toString() == subject) return m.toObject();
  return {};
}

bool hasLabel(const QJsonObject& message, const QString& label) {
  return message.value(QLatin1String("labels")).toArray().contains(label);
}

QStringList requests(const QJsonObject& state) {
  QStringList out;
  for (const auto& r : state.value(QLatin1String("requests")).toArray()) out << r.toString();
  return out;
}

// --- A small MIME reader for the sent message -------------------------------------------------

struct Part {
  std::map<std::string, std::string> headers;  // names in lower case, values unfolded
  std::string body;
};

Part parsePart(const std::string& text) {
  Part part;
  std::size_t end = text.find("\r\n\r\n");
  const std::string head = text.substr(0, end);
  part.body = end == std::string::npos ? std::string() : text.substr(end + 4);
  std::string last;
  std::size_t at = 0;
  while (at < head.size()) {
    std::size_t eol = head.find("\r\n", at);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(at, eol - at);
    at = eol + 2;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      if (!last.empty()) part.headers[last] += " " + line.substr(line.find_first_not_of(" \t"));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    last = QString::fromStdString(line.substr(0, colon)).toLower().toStdString();
    part.headers[last] = QString::fromStdString(line.substr(colon + 1)).trimmed().toStdString();
  }
  return part;
}

std::string parameter(const std::string& value, const std::string& name) {
  const auto at = QString::fromStdString(value).indexOf(QString::fromStdString(name + "="), 0, Qt::CaseInsensitive);
  if (at < 0) return {};
  std::string rest = value.substr(static_cast<std::size_t>(at) + name.size() + 1);
  if (!rest.empty() && rest[0] == '"') return rest.substr(1, rest.find('"', 1) - 1);
  return rest.substr(0, rest.find_first_of("; "));
}

// Every leaf part of a message, depth first.
void leaves(const Part& part, std::vector<Part>& out) {
  const std::string type = part.headers.contains("content-type") ? part.headers.at("content-type") : "text/plain";
  if (!QString::fromStdString(type).startsWith(QLatin1String("multipart/"), Qt::CaseInsensitive)) {
    out.push_back(part);
    return;
  }
  const std::string delimiter = "--" + parameter(type, "boundary");
  std::size_t at = part.body.find(delimiter);
  while (at != std::string::npos) {
    const std::size_t start = part.body.find("\r\n", at) + 2;
    if (part.body.compare(at + delimiter.size(), 2, "--") == 0) break;
    const std::size_t next = part.body.find("\r\n" + delimiter, start);
    leaves(parsePart(part.body.substr(start, next - start)), out);
    at = next == std::string::npos ? next : next + 2;
  }
}

std::string decoded(const Part& part) {
  const std::string encoding =
      part.headers.contains("content-transfer-encoding") ? part.headers.at("content-transfer-encoding") : "";
  const QByteArray body = QByteArray::fromStdString(part.body);
  if (QString::fromStdString(encoding).compare(QLatin1String("base64"), Qt::CaseInsensitive) == 0)
    return QByteArray::fromBase64(body).toStdString();
  if (QString::fromStdString(encoding).compare(QLatin1String("quoted-printable"), Qt::CaseInsensitive) == 0) {
    QByteArray out;
    for (int i = 0; i < body.size(); ++i) {
      if (body[i] == '=' && i + 2 < body.size() && body[i + 1] == '\r') {
        i += 2;
      } else if (body[i] == '=' && i + 2 < body.size()) {
        out += static_cast<char>(body.mid(i + 1, 2).toInt(nullptr, 16));
        i += 2;
      } else {
        out += body[i];
      }
    }
    return out.toStdString();
  }
  return part.body;
}

// --- The test ---------------------------------------------------------------------------------

// The two services and what each shows of the same change.
enum class Kind { gmail, microsoft };

std::string kindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::gmail ? "Gmail" : "Microsoft";
}

class EndToEnd : public ::testing::TestWithParam<Kind>, protected ProgramFixture {
 protected:
  bool gmail() const { return GetParam() == Kind::gmail; }
  QString providerName() const { return gmail() ? QStringLiteral("Gmail") : QStringLiteral("Microsoft"); }
  bool archived(const QJsonObject& m) const {
    return gmail() ? !hasLabel(m, QStringLiteral("INBOX")) : m.value(QLatin1String("folder")).toString() == "archive";
  }
  bool flagged(const QJsonObject& m) const {
    return gmail() ? hasLabel(m, QStringLiteral("STARRED")) : m.value(QLatin1String("flagged")).toBool();
  }
  bool labelled(const QJsonObject& m) const {
    return gmail() ? hasLabel(m, QStringLiteral("Label_1"))
                   : m.value(QLatin1String("categories")).toArray().contains(QStringLiteral("Projects"));
  }
  bool sent(const QJsonObject& m) const {
    return gmail() ? hasLabel(m, QStringLiteral("SENT"))
                   : m.value(QLatin1String("folder")).toString() == "sentitems" && !m.value(QLatin1String("draft")).toBool();
  }
  // A listing of the whole mailbox, and a request for what changed since the last sync.
  QRegularExpression fullListing() const {
    // (Gmail: a search for one sent message, asked before a send is tried again, is not one.)
    return QRegularExpression(gmail() ? QStringLiteral("^GET /gmail/v1/users/me/messages\\?(?!.*q=rfc822msgid)")
                                      : QStringLiteral("^GET /me/mailFolders/[^/]+/messages/delta(?!\\?\\$(delta|skip)token)"));
  }
  QRegularExpression changesSince() const {
    return QRegularExpression(gmail() ? QStringLiteral("^GET /gmail/v1/users/me/history\\?")
                                      : QStringLiteral("^GET /me/mailFolders/[^/]+/messages/delta\\?\\$deltatoken="));
  }

  // The server's mailbox, as the test server reads it: five messages, four of them in the inbox.
  virtual std::string mailbox() const {
    return R"({"address": "me@example.org",
      "labels": [{"id": "Label_1", "name": "Projects"}],
      "messages": [
        {"id": "m1", "threadId": "t1", "labels": ["INBOX"], "date": 1700000000000, "subject": "Quarterly figures",
         "from": "Ann Archer <ann@example.org>"},
        {"id": "m2", "threadId": "t2", "labels": ["INBOX", "UNREAD"], "date": 1700000600000,
         "subject": "Lunch on Friday", "from": "Ben Baker <ben@example.org>"},
        {"id": "m3", "threadId": "t3", "labels": ["INBOX"], "date": 1700001200000, "subject": "Build plans",
         "from": "Cleo Carter <cleo@example.org>"},
        {"id": "m4", "threadId": "t4", "labels": ["INBOX"], "date": 1700001800000, "subject": "Garden party",
         "from": "Dan Dale <dan@example.org>"},
        {"id": "m5", "threadId": "t5", "labels": [], "date": 1699990000000, "subject": "Old receipt",
         "from": "Shop <shop@example.org>"}])" + generated() + "}";
  }
  // What the mailbox adds to its messages (the test server's "generate").
  virtual std::string generated() const { return {}; }

  void SetUp() override { startServer(gmail(), mailbox()); }
  void TearDown() override {
    watch_.reset();
    closeProgram();
  }

  // Records in `complaints_` every status and notice that says something could not be saved or
  // sent, and every failure the outbox counts, from now until the test ends.
  void watchStatus() {
    watch_ = std::make_unique<QTimer>();
    QObject::connect(watch_.get(), &QTimer::timeout, [this] {
      for (const QString& text : {statusText(), window_->toast()->text()}) {
        if (text.contains(QStringLiteral("couldn't")) || text.contains(QStringLiteral("Check Sent"))) complaints_ << text;
      }
      if (const auto status = delegate_->core()->syncStatus(); status && status->outboxFailed > 0) {
        complaints_ << QStringLiteral("%1 failed in the outbox").arg(status->outboxFailed);
      }
    });
    watch_->start(20);
  }

  // The program as it starts for a user whose environment points the sign-in at the server.
  void launch() {
    startProgram(server_.signInEnvironment(gmail()), [this](QMessageBox& alert) -> QAbstractButton* {
      alerts_.push_back(alert.text().toStdString() + " " + alert.informativeText().toStdString());
      return nullptr;
    });
  }

  // What the status bar says now, both its lines.
  QString statusText() const {
    return window_->status()->stateLabel()->text() + QStringLiteral(" | ") + window_->status()->detailLabel()->text();
  }

  // Whether the account's catch-up is over (nothing left to download).
  bool caughtUp() {
    const auto status = delegate_->core()->syncStatus();
    if (!status || status->accounts.empty()) return false;
    return std::holds_alternative<bindings::SyncState::Idle>(status->accounts.front().state.value);
  }

  // The stored body of the first message of the thread on the list's row showing `subject`, once
  // it is there.
  std::optional<std::string> storedBody(const QString& subject) {
    const auto& model = window_->list()->model();
    for (std::int64_t i = 0; model && i < model->count(); ++i) {
      const auto row = model->row(i);
      if (!row || QString::fromStdString(row->subject) != subject) continue;
      const auto thread = delegate_->core()->thread(row->threadId);
      // Only a body in the store: asking for one that is not would fetch it for the reader.
      if (!thread || thread->messages.empty() || thread->messages.front().bodyState != bindings::BodyState::cached) {
        return std::nullopt;
      }
      const auto body = delegate_->core()->messageBody(thread->messages.front().id, false, false);
      if (!body) return std::nullopt;
      if (const auto* ready = std::get_if<bindings::BodyResult::Ready>(&body->value)) return ready->body.document;
      return std::nullopt;
    }
    return std::nullopt;
  }

  // The subjects the list shows now (none until every row has been read).
  QStringList listed() const {
    QStringList out;
    const auto& model = window_->list()->model();
    if (!model) return out;
    for (std::int64_t i = 0; i < model->count(); ++i) {
      const auto row = model->row(i);
      if (!row) return {};
      out << QString::fromStdString(row->subject);
    }
    out.sort();
    return out;
  }

  // Puts the list's cursor on the row showing `subject`.
  bool cursorOn(const QString& subject) {
    const auto& model = window_->list()->model();
    for (std::int64_t i = 0; model && i < model->count(); ++i) {
      const auto row = model->row(i);
      if (row && QString::fromStdString(row->subject) == subject) {
        window_->list()->moveCursor(static_cast<int>(i));
        return window_->list()->cursorRow() && QString::fromStdString(window_->list()->cursorRow()->subject) == subject;
      }
    }
    return false;
  }

  // Waits until `read` gives a value, and keeps the value in `out`.
  template <class T, class Read>
  bool waitForValue(std::optional<T>& out, Read read) {
    return QTest::qWaitFor(
        [&] {
          out = read();
          return out.has_value();
        },
        kLong);
  }

  bool waitForServer(const std::function<bool(const QJsonObject&)>& condition) {
    return QTest::qWaitFor([&] { return condition(server_.state()); }, kLong);
  }

  // What the sign-in went through, for a failure's message.
  std::string signInStory() {
    std::string out = delegate_ ? "signing in: " + std::to_string(delegate_->signingIn()) + "\n" : std::string();
    for (const auto& alert : alerts_) out += "alert: " + alert + "\n";
    for (const auto& visit : opener_->visits())
      out += "visit: " + visit.authorizeUrl + " -> " + std::to_string(visit.authorizeStatus) + " " + visit.location +
             " -> " + std::to_string(visit.callbackStatus) + "\n";
    out += "server: " + QJsonDocument(server_.state()).toJson(QJsonDocument::Compact).toStdString();
    return out;
  }

  // The message the Gmail service got: its MIME read back.
  void expectGmailMessage(const QJsonObject& sent) {
    const std::string raw = QByteArray::fromBase64(sent.value(QLatin1String("raw")).toString().toLatin1()).toStdString();
    const Part message = parsePart(raw);
    EXPECT_EQ(message.headers.at("subject"), "Meeting notes");
    EXPECT_NE(message.headers.at("to").find("ann@example.org"), std::string::npos) << message.headers.at("to");
    std::vector<Part> parts;
    leaves(message, parts);
    std::map<std::string, std::string> bodies;  // "text/plain", "text/html", "notes.txt"
    for (const auto& part : parts) {
      const auto header = [&](const char* name) { return part.headers.contains(name) ? part.headers.at(name) : ""; };
      const std::string type =
          QString::fromStdString(header("content-type")).section(QLatin1Char(';'), 0, 0).trimmed().toLower().toStdString();
      std::string name = parameter(header("content-disposition"), "filename");
      if (name.empty()) name = parameter(header("content-type"), "name");
      bodies[name.empty() ? type : name] = decoded(part);
    }
    ASSERT_TRUE(bodies.contains("text/plain")) << raw;
    ASSERT_TRUE(bodies.contains("text/html")) << raw;
    ASSERT_TRUE(bodies.contains("notes.txt")) << raw;
    EXPECT_NE(bodies["text/plain"].find("Here are the notes."), std::string::npos);
    EXPECT_NE(bodies["text/html"].find("Here are the notes."), std::string::npos);
    EXPECT_EQ(bodies["notes.txt"], "Notes for the meeting.\n");
  }

  // The message the Graph service got: its fields and its attachment.
  void expectGraphMessage(const QJsonObject& sent) {
    EXPECT_TRUE(sent.value(QLatin1String("to")).toArray().contains(QStringLiteral("ann@example.org")));
    EXPECT_TRUE(sent.value(QLatin1String("html")).toString().contains(QStringLiteral("Here are the notes.")));
    const auto attachments = sent.value(QLatin1String("attachments")).toArray();
    ASSERT_EQ(attachments.size(), 1);
    const auto file = attachments.first().toObject();
    EXPECT_EQ(file.value(QLatin1String("name")).toString(), QStringLiteral("notes.txt"));
    EXPECT_EQ(QByteArray::fromBase64(file.value(QLatin1String("bytes")).toString().toLatin1()),
              QByteArray("Notes for the meeting.\n"));
  }

  // Add Account and the provider: the browser step goes through the server's authorize address.
  void signInThroughTheBrowser() {
    shell::AddAccountSheet* sheet = nullptr;
    chooseProvider(providerName(), sheet);
    ASSERT_FALSE(HasFatalFailure());
    look("add-account");
    QTest::mouseClick(sheet->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate_->signingIn() && accounts().size() == 1; }, kLong))
        << signInStory();
    EXPECT_TRUE(alerts_.empty()) << alerts_.front();
    opener_->settle();
    const auto visits = opener_->visits();
    ASSERT_EQ(visits.size(), 1U);
    EXPECT_EQ(visits.front().authorizeStatus, 302);
    EXPECT_EQ(visits.front().callbackStatus, 200);
    // Under a display without a window manager the closed sheet leaves no window active; a
    // person's desktop gives the main window its focus back.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }

  // Launches the program, signs in through the browser and waits for the first sync to list the
  // inbox.
  void launchSignedIn() {
    launch();
    ASSERT_FALSE(HasFatalFailure());
    signInThroughTheBrowser();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == inbox(); }, kLong)) << listed().join(", ").toStdString();
  }

  // Opens the composer and writes `words` to ann@example.org under `subject`.
  void composeToAnn(const QString& subject, const QString& words) {
    window_->perform(CommandId::compose);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }, kLong))
        << window_->toast()->text().toStdString();
    auto* composer = window_->composeFlow()->composer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer->toField()->field()->hasFocus(); }, kLong));
    QTest::keyClicks(composer->toField()->field(), QStringLiteral("ann@example.org"));
    QTest::keyClick(composer->toField()->field(), Qt::Key_Tab);
    composer->subjectField()->setFocus();
    QTest::keyClicks(composer->subjectField(), subject);
    composer->editor()->setFocus();
    QTest::keyClicks(composer->editor(), words);
  }

  // Writes "Meeting notes" to ann@example.org with notes.txt attached, and clicks Send.
  void composeAndSend() {
    const QString attachment = folder_.filePath(QStringLiteral("notes.txt"));
    std::ofstream(attachment.toStdString()) << "Notes for the meeting.\n";
    composeToAnn(QStringLiteral("Meeting notes"), QStringLiteral("Here are the notes."));
    if (HasFatalFailure()) return;
    auto* composer = window_->composeFlow()->composer();
    composer->attach({QUrl::fromLocalFile(attachment)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer->detail().attachments.size() == 1; }, kLong));
    QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
  }

  QStringList inbox() const {
    return {QStringLiteral("Build plans"), QStringLiteral("Garden party"), QStringLiteral("Lunch on Friday"),
            QStringLiteral("Quarterly figures")};
  }

  QWidget* focus() const { return QApplication::focusWidget() ? QApplication::focusWidget() : window_; }

  // The screens as a person sees them at this point, light and dark: in every shown window each
  // text fits its rectangle, no two shown siblings cover each other and text stands out from what
  // is behind it. The main window's picture is kept beside the test program
  // (e2e-<service>-<name>-<light|dark>.png) to look at.
  void look(const std::string& name) {
    // A toast part-way through its fade shows its text washed into the window behind it: the
    // screens are read once every fade has ended, as the screen tour reads them.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      const auto toasts = window_->findChildren<shell::ToastView*>();
      return std::none_of(toasts.begin(), toasts.end(), [](const auto* toast) { return toast->fading(); });
    })) << name;
    for (const bool dark : {false, true}) {
      screen::showAppearance(dark);
      QCoreApplication::processEvents();
      const std::string where = name + "/" + providerName().toStdString() + (dark ? "/dark" : "/light");
      const QString picture = QStringLiteral("e2e-%1-%2-%3.png")
                                  .arg(providerName().toLower(), QString::fromStdString(name),
                                       dark ? QStringLiteral("dark") : QStringLiteral("light"));
      EXPECT_TRUE(window_->grab().toImage().save(picture, "PNG")) << picture.toStdString();
      for (const auto& problem : screen::checkShown(where)) ADD_FAILURE() << problem.describe();
    }
    screen::showAppearance(false);
    QCoreApplication::processEvents();
  }

  std::unique_ptr<QTimer> watch_;
  QStringList complaints_;
};

}  // namespace
}  // namespace velmorant::window
