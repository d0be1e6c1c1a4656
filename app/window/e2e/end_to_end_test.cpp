// The program end to end against a Gmail- and a Microsoft-speaking service on 127.0.0.1
// (velmorant-test-server):
// the application delegate as the program builds it, with the desktop's sign-in (loopback
// listener, libcurl, the Secret Service of the session the test runs in) configured through the
// environment to the server's addresses. Only the browser is the test's: a handler for https
// addresses that requests the authorize address and follows its redirect to the listener.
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
#include <QUrl>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include <velmorant/models/list_model.hpp>
#include <velmorant/shell/add_account_sheet.hpp>
#include <velmorant/shell/compose/compose_flow.hpp>
#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/compose/recipients.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/status_bar_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>
#include <velmorant/window/sign_in_banner.hpp>

#include "browser_opener.hpp"
#include "test_server.hpp"
#include "demo_options.hpp"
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

class EndToEnd : public ::testing::TestWithParam<Kind> {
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
  std::string mailbox() const {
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

  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    root_ = folder_.path().toStdString();
    const std::string mailbox = root_ + "/mailbox.json";
    std::ofstream(mailbox) << this->mailbox();
    ASSERT_TRUE(server_.start(gmail() ? QStringLiteral("--gmail") : QStringLiteral("--microsoft"),
                              QString::fromStdString(mailbox)));
    opener_ = std::make_unique<BrowserOpener>(server_.ready("ca_file"));
    QDesktopServices::setUrlHandler(QStringLiteral("https"), opener_.get(), "open");
  }

  void TearDown() override {
    delegate_.reset();
    QCoreApplication::processEvents();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    if (opener_) opener_->settle();
  }

  // No core holds the store's folder: the core of a launch that ended may still be letting its
  // store go on its own threads, and a second core on the folder is refused meanwhile. A quit
  // program has ended its process, so its user never meets this.
  bool storeReleased() const {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root_ + "/data", error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename() != "velmorant.lock") continue;
      const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      ::close(fd);
      if (!free) return false;
    }
    return true;
  }

  // The program as it starts for a user whose environment points the sign-in at the server.
  void launch() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return storeReleased(); }, kLong)) << "the store is still held";
    AppDelegate::Options options;
    options.identity = platform::AppIdentity::standard();
    options.environment = {{"XDG_DATA_HOME", root_ + "/data"},
                           {"XDG_CONFIG_HOME", root_ + "/config"},
                           {"XDG_CACHE_HOME", root_ + "/cache"},
                           {"HOME", root_},
                           {"VELMORANT_DEMO_MAILBOX", "0"}};
    options.environment.merge(server_.signInEnvironment(gmail()));
    options.makePool = false;
    options.makeEngine = offlineEngine;
    options.powerSources = quietPowerSources(root_);
    options.runAlert = [this](QMessageBox& alert) -> QAbstractButton* {
      alerts_.push_back(alert.text().toStdString() + " " + alert.informativeText().toStdString());
      return nullptr;
    };
    delegate_ = std::make_unique<AppDelegate>(options);
    launchWithoutModels(*delegate_);
    if (HasFatalFailure()) return;
    window_ = delegate_->mainWindow();
    ASSERT_TRUE(delegate_->core().has_value());
  }

  std::vector<bindings::AccountInfo> accounts() const {
    auto read = delegate_->core()->accounts();
    return read ? *read : std::vector<bindings::AccountInfo>{};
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
    delegate_->perform(CommandId::addAccount);
    auto* sheet = delegate_->addSheet();
    ASSERT_NE(sheet, nullptr);
    QAbstractButton* provider = nullptr;
    for (auto* button : sheet->providerButtons())
      if (button->text().contains(providerName())) provider = button;
    ASSERT_NE(provider, nullptr);
    // On the radio button's mark, where a person clicks.
    QTest::mouseClick(provider, Qt::LeftButton, {}, QPoint(provider->height() / 2, provider->height() / 2));
    ASSERT_TRUE(sheet->continueButton()->text().contains(providerName()))
        << sheet->continueButton()->text().toStdString();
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

  // Writes "Meeting notes" to ann@example.org with notes.txt attached, and clicks Send.
  void composeAndSend() {
    const QString attachment = folder_.filePath(QStringLiteral("notes.txt"));
    std::ofstream(attachment.toStdString()) << "Notes for the meeting.\n";
    window_->perform(CommandId::compose);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }, kLong))
        << window_->toast()->text().toStdString();
    auto* composer = window_->composeFlow()->composer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return composer->toField()->field()->hasFocus(); }, kLong));
    QTest::keyClicks(composer->toField()->field(), QStringLiteral("ann@example.org"));
    QTest::keyClick(composer->toField()->field(), Qt::Key_Tab);
    composer->subjectField()->setFocus();
    QTest::keyClicks(composer->subjectField(), QStringLiteral("Meeting notes"));
    composer->editor()->setFocus();
    QTest::keyClicks(composer->editor(), QStringLiteral("Here are the notes."));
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

  QTemporaryDir folder_;
  std::string root_;
  TestServer server_;
  std::unique_ptr<BrowserOpener> opener_;
  std::unique_ptr<AppDelegate> delegate_;
  MainWindowController* window_ = nullptr;
  std::vector<std::string> alerts_;
};

TEST_P(EndToEnd, SignInSyncChangeSendAndRelaunch) {
  launch();
  ASSERT_FALSE(HasFatalFailure());

  signInThroughTheBrowser();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(accounts().front().email, "me@example.org");
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 1);

  // The first sync shows the server's inbox.
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == inbox(); }, kLong)) << listed().join(", ").toStdString();

  // Archive one, flag one, label one: the server sees each change.
  ASSERT_TRUE(cursorOn(QStringLiteral("Quarterly figures")));
  window_->perform(CommandId::archive);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    const auto m = messageWithSubject(s, QStringLiteral("Quarterly figures"));
    return !m.isEmpty() && archived(m);
  })) << signInStory();
  ASSERT_TRUE(cursorOn(QStringLiteral("Lunch on Friday")));
  window_->perform(CommandId::toggleFlag);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return flagged(messageWithSubject(s, QStringLiteral("Lunch on Friday")));
  })) << signInStory();
  ASSERT_TRUE(cursorOn(QStringLiteral("Build plans")));
  window_->perform(CommandId::labelPicker);
  ASSERT_TRUE(window_->paletteShown());
  QTest::keyClicks(focus(), QStringLiteral("Projects"));
  QTest::keyClick(focus(), Qt::Key_Return);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return labelled(messageWithSubject(s, QStringLiteral("Build plans")));
  })) << signInStory();
  // Nothing else changed on the server.
  const auto untouched = messageWithSubject(server_.state(), QStringLiteral("Garden party"));
  EXPECT_FALSE(archived(untouched));
  EXPECT_FALSE(flagged(untouched));
  EXPECT_FALSE(labelled(untouched));

  // Compose and send with an attachment: the server gets the message, once.
  composeAndSend();
  ASSERT_FALSE(HasFatalFailure());
  QJsonObject message;
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    message = messageWithSubject(s, QStringLiteral("Meeting notes"));
    return sent(message);
  })) << signInStory();
  if (gmail()) {
    expectGmailMessage(message);
  } else {
    expectGraphMessage(message);
  }
  EXPECT_EQ(server_.state().value(QLatin1String("messages")).toArray().size(), 6) << signInStory();

  // Quit and launch again: still signed in, from the keyring, and the next sync is incremental.
  const QStringList first = requests(server_.state());
  EXPECT_FALSE(first.filter(fullListing()).isEmpty()) << first.join(QLatin1Char('\n')).toStdString();
  const qsizetype before = first.size();
  const int refreshes = server_.state().value(QLatin1String("refreshes")).toInt();
  delegate_.reset();
  window_ = nullptr;
  launch();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(accounts().size(), 1U);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !requests(server_.state()).mid(before).filter(changesSince()).isEmpty(); },
                              kLong))
      << signInStory() << "\nlater: " << requests(server_.state()).mid(before).join(QLatin1Char('\n')).toStdString();
  const QStringList later = requests(server_.state()).mid(before);
  EXPECT_TRUE(later.filter(fullListing()).isEmpty()) << later.join(QLatin1Char('\n')).toStdString();
  EXPECT_GT(server_.state().value(QLatin1String("refreshes")).toInt(), refreshes);
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 1);
  EXPECT_EQ(opener_->visits().size(), 1U);  // no browser the second time
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return listed() == QStringList{QStringLiteral("Build plans"), QStringLiteral("Garden party"), QStringLiteral("Lunch on Friday")};
  }, kLong)) << listed().join(", ").toStdString();

  // The refresh token is in the keyring, in no file of the program's.
  QDirIterator files(folder_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.fileName().endsWith(QLatin1String("mailbox.json")) || !file.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains("1//refresh-") || bytes.contains("M.refresh-")) << file.fileName().toStdString();
  }
}

// Access tokens that expire, a service that is busy for a while and a grant the user withdrew:
// the program refreshes, waits and retries, and asks to sign in again; each time the change the
// person made reaches the service.
TEST_P(EndToEnd, ExpiredTokensABusyServiceAndARevokedGrantRecover) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  signInThroughTheBrowser();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == inbox(); }, kLong)) << listed().join(", ").toStdString();
  look("inbox");

  // Every access token expires: the next call is refused, the program refreshes and goes on.
  const int refreshes = server_.state().value(QLatin1String("refreshes")).toInt();
  ASSERT_EQ(server_.command("expire"), "expired");
  ASSERT_TRUE(cursorOn(QStringLiteral("Lunch on Friday")));
  window_->perform(CommandId::toggleFlag);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return flagged(messageWithSubject(s, QStringLiteral("Lunch on Friday")));
  })) << signInStory();
  EXPECT_GT(server_.state().value(QLatin1String("refreshes")).toInt(), refreshes);

  // The service is busy (429, then 503 twice) for the next calls: the change still arrives.
  const QByteArray calls = gmail() ? "/users/me/" : "/me/";
  ASSERT_EQ(server_.command("fail " + calls + " 429"), "scripted");
  ASSERT_EQ(server_.command("fail " + calls + " 503 2"), "scripted");
  ASSERT_TRUE(cursorOn(QStringLiteral("Quarterly figures")));
  window_->perform(CommandId::archive);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return archived(messageWithSubject(s, QStringLiteral("Quarterly figures")));
  })) << signInStory();
  EXPECT_FALSE(window_->signInBanner()->isVisible());

  // The service asks for a longer wait (429 from Gmail, 503 from Graph, the last answer asking for
  // 31 s): the status bar says so and when the next try is due; a change made meanwhile is held,
  // and once the wait is over it reaches the service and the line clears.
  const QByteArray feed = gmail() ? "/history" : "/me/mailFolders/inbox/messages/delta";
  const QByteArray busy = gmail() ? " 429 " : " 503 ";
  ASSERT_EQ(server_.command("fail " + feed + busy + "4 1"), "scripted");
  ASSERT_EQ(server_.command("fail " + feed + busy + "1 31"), "scripted");
  window_->perform(CommandId::refresh);
  const auto waiting = [&] {
    return window_->status()->stateLabel()->text().contains(QStringLiteral(" asked us to slow down · retrying at "));
  };
  ASSERT_TRUE(QTest::qWaitFor(waiting, kLong))
      << window_->status()->stateLabel()->text().toStdString() << "\n" << signInStory();
  EXPECT_TRUE(window_->status()->stateLabel()->text().startsWith(gmail() ? QStringLiteral("Gmail")
                                                                           : QStringLiteral("Microsoft")))
      << window_->status()->stateLabel()->text().toStdString();
  EXPECT_FALSE(window_->signInBanner()->isVisible());
  look("waiting");
  ASSERT_TRUE(cursorOn(QStringLiteral("Garden party")));
  window_->perform(CommandId::toggleFlag);
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return flagged(messageWithSubject(s, QStringLiteral("Garden party")));
  })) << signInStory();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !waiting(); }, kLong))
      << window_->status()->stateLabel()->text().toStdString();
  ASSERT_EQ(server_.command("heal"), "healed");

  // The grant is withdrawn: the banner asks to sign in again, and signing in sends the change.
  ASSERT_EQ(server_.command("revoke"), "revoked");
  ASSERT_TRUE(cursorOn(QStringLiteral("Build plans")));
  window_->perform(CommandId::toggleFlag);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->signInBanner()->isVisible(); }, kLong)) << signInStory();
  EXPECT_FALSE(flagged(messageWithSubject(server_.state(), QStringLiteral("Build plans"))));
  look("sign-in-banner");
  QTest::mouseClick(window_->signInBanner()->button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return opener_->visits().size() == 2 && !delegate_->signingIn(); }, kLong))
      << signInStory();
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    return flagged(messageWithSubject(s, QStringLiteral("Build plans")));
  })) << signInStory();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->signInBanner()->isVisible(); }, kLong));
  EXPECT_EQ(server_.state().value(QLatin1String("exchanges")).toInt(), 2);
  EXPECT_EQ(accounts().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Services, EndToEnd, ::testing::Values(Kind::gmail, Kind::microsoft), kindName);

// The program itself (the velmorant executable, a process of its own) killed with SIGKILL in the
// middle of a first sync of 2,000 messages, and started again: the store ends holding what the
// server holds, and a message whose sending was queued before the kill reaches the server once.
// The account is signed in by the in-process flow first (the refresh token goes to the session's
// keyring, where the program finds it).
class KilledFirstSync : public EndToEnd {
 protected:
  static constexpr int kGenerated = 2000;

  // Messages of the last ten days, a minute apart: all of them within the first sync's reach. The
  // Graph service sends them fifty to a feed page (Gmail's listing pages are its own).
  std::string generated() const override {
    const qint64 first = QDateTime::currentMSecsSinceEpoch() - qint64{10} * 24 * 3600 * 1000;
    return R"(, "generate": {"count": )" + std::to_string(kGenerated) + R"(, "date": )" + std::to_string(first) +
           R"(}, "page_size": 50)";
  }

  void TearDown() override {
    stopProgram();
    EndToEnd::TearDown();
  }

  // The generated messages the server has handed out so far (Gmail: read by id, alone or inside
  // batches; Graph: in feed pages or reads).
  QSet<QString> served() {
    QSet<QString> out;
    static const QRegularExpression generatedId(QStringLiteral("^g\\d+$"));
    for (const auto& id : server_.state().value(QLatin1String("served")).toArray())
      if (generatedId.match(id.toString()).hasMatch()) out.insert(id.toString());
    return out;
  }

  // The pace of the first launches' sync. The Gmail service is met at Google's own quota, which
  // the program keeps to; the Graph service, which the program meets at its own speed, answers
  // each page of its message feed `ms` late instead: slowly while the window signs in and
  // queues the message (however long that takes on a busy machine, most of the mailbox is left),
  // faster for the program that is killed (it is killed once it has been served two pages more).
  // The launch after the kill goes at the loopback service's own speed.
  void pace(int ms) {
    if (gmail()) {
      if (ms == 0) {
        std::filesystem::create_directories(root_ + "/config/velmorant");
        std::ofstream(root_ + "/config/velmorant/sign-in.conf") << "[google]\nquota_units_per_minute = 1000000\n";
      }
      return;
    }
    ASSERT_EQ(server_.command("pace /me/mailFolders/inbox/messages/delta " + QByteArray::number(ms)), "paced");
  }

  // Starts the velmorant program on the test's folders, pointed at the server.
  void startProgram() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return storeReleased(); }, kLong)) << "the store is still held";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : std::map<std::string, std::string>{{"XDG_DATA_HOME", root_ + "/data"},
                                                                        {"XDG_CONFIG_HOME", root_ + "/config"},
                                                                        {"XDG_CACHE_HOME", root_ + "/cache"},
                                                                        {"HOME", root_},
                                                                        {"VELMORANT_DEMO_MAILBOX", "0"}})
      environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    for (const auto& [name, value] : server_.signInEnvironment(gmail()))
      environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    program_ = std::make_unique<QProcess>();
    program_->setProcessEnvironment(environment);
    program_->setProcessChannelMode(QProcess::MergedChannels);
    program_->setStandardOutputFile(QString::fromStdString(root_ + "/program-" + std::to_string(++launches_) + ".log"));
    program_->start(QStringLiteral(VELMORANT_PROGRAM), {});
    ASSERT_TRUE(program_->waitForStarted(kLong));
  }

  // SIGKILL: no chance to finish a write or to say goodbye.
  void killProgram() {
    if (!program_ || program_->state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(program_->processId()), SIGKILL);
    program_->waitForFinished(kLong);
  }
  void stopProgram() { killProgram(); program_.reset(); }

  // The program's output so far, for a failure's message.
  std::string programLog() const {
    std::ifstream in(root_ + "/program-" + std::to_string(launches_) + ".log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
  }

  // The subjects of the server's inbox, sorted.
  QStringList serverInbox() {
    QStringList out;
    for (const auto& m : server_.state().value(QLatin1String("messages")).toArray()) {
      const QJsonObject message = m.toObject();
      const bool inInbox = gmail() ? hasLabel(message, QStringLiteral("INBOX"))
                                   : message.value(QLatin1String("folder")).toString() == "inbox";
      if (inInbox) out << message.value(QLatin1String("subject")).toString();
    }
    out.sort();
    return out;
  }

  std::unique_ptr<QProcess> program_;
  int launches_ = 0;
};

TEST_P(KilledFirstSync, TheStoreEndsEqualToTheServerAndTheQueuedMessageIsSentOnce) {
  // Only the sending step is refused: the draft's uploads and reads go through.
  const QByteArray send = gmail() ? "POST /drafts/send" : "POST */send";
  pace(1500);
  ASSERT_FALSE(HasFatalFailure());
  launch();
  ASSERT_FALSE(HasFatalFailure());
  signInThroughTheBrowser();
  ASSERT_FALSE(HasFatalFailure());

  // Once the first messages show (the account's folders are known by then, its drafts folder
  // among them), a message written and sent while the service refuses to send it: it waits in the
  // outbox.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->list()->model() && window_->list()->model()->count() > 0; },
                              kLong))
      << signInStory();
  ASSERT_EQ(server_.command("fail " + send + " 503 1000"), "scripted");
  composeAndSend();
  ASSERT_FALSE(HasFatalFailure());
  const QRegularExpression sending(gmail() ? QStringLiteral("^POST /gmail/v1/users/me/drafts/send")
                                           : QStringLiteral("^POST /me/messages/[^/]+/send"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !requests(server_.state()).filter(sending).isEmpty(); }, kLong))
      << signInStory();
  delegate_.reset();
  window_ = nullptr;
  ASSERT_EQ(server_.command("heal"), "healed");

  // The program, its first sync still paced: killed once it has been served a hundred more
  // messages.
  const qsizetype before = served().size();
  EXPECT_LT(before, kGenerated) << "the first sync ended before the program was started";
  pace(300);
  ASSERT_FALSE(HasFatalFailure());
  startProgram();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return served().size() >= before + 100 || program_->state() == QProcess::NotRunning; }, kLong * 3))
      << programLog() << signInStory();
  ASSERT_EQ(program_->state(), QProcess::Running) << programLog();
  killProgram();
  EXPECT_LT(served().size(), kGenerated) << "the first sync ended before the kill";

  // Started again at the service's own speed: every message is read, and the queued message goes
  // out (asked about first, as its earlier attempt was not answered with success).
  pace(0);
  ASSERT_FALSE(HasFatalFailure());
  startProgram();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return served().size() == kGenerated && sent(messageWithSubject(server_.state(), QStringLiteral("Meeting notes")));
      },
      kLong * 8))
      << programLog() << "\nserved: " << served().size() << "\n" << signInStory();
  killProgram();

  // The store, read by the window of a later launch: every message of the server's inbox.
  launch();
  ASSERT_FALSE(HasFatalFailure());
  const QStringList expected = serverInbox();
  ASSERT_EQ(expected.size(), kGenerated + 4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == expected; }, kLong))
      << listed().size() << " listed of " << expected.size();

  // The message went out once, whole.
  int copies = 0;
  for (const auto& m : server_.state().value(QLatin1String("messages")).toArray())
    if (m.toObject().value(QLatin1String("subject")).toString() == QLatin1String("Meeting notes")) {
      ++copies;
      EXPECT_TRUE(sent(m.toObject()));
      if (gmail()) {
        expectGmailMessage(m.toObject());
      } else {
        expectGraphMessage(m.toObject());
      }
    }
  EXPECT_EQ(copies, 1) << signInStory();

  // And the store holds it once, among the sent mail.
  window_->perform(CommandId::goSent);
  ASSERT_TRUE(QTest::qWaitFor([&] { return listed() == QStringList{QStringLiteral("Meeting notes")}; }, kLong))
      << listed().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Services, KilledFirstSync, ::testing::Values(Kind::gmail, Kind::microsoft), kindName);

}  // namespace
}  // namespace velmorant::window
