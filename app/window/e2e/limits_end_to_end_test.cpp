// The loopback Microsoft service at the edges the real one has: a mailbox Graph cannot reach shows
// its state in the window; attachments on both sides of Graph's 4 MB request limit (3,100,000
// bytes and 30 MB) reach the recipient whole, with four requests at most on the mailbox at once;
// and a first sync whose batches of bodies answer more than 64 MiB stores every body whole.
#include "end_to_end_fixture.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>
#include <set>

namespace velmorant::window {
namespace {

using LimitsEndToEnd = EndToEnd;

// On-premises and unlicensed mailboxes answer 404 MailboxNotEnabledForRESTAPI
// (https://learn.microsoft.com/en-us/graph/api/resources/mail-api-overview).
class UnreachableEndToEnd : public LimitsEndToEnd {
 protected:
  std::string generated() const override { return R"(, "unreachable": true)"; }
};

TEST_P(UnreachableEndToEnd, AMailboxGraphCannotReachShowsItsStateWithARetry) {
  launch();
  ASSERT_FALSE(HasFatalFailure());
  signInThroughTheBrowser();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return statusText().contains(QStringLiteral("This mailbox can't be reached")); },
      kLong))
      << statusText().toStdString();
  EXPECT_TRUE(statusText().contains(QStringLiteral("to try again"))) << statusText().toStdString();
  // At the window's own size the line's words are whole and its retry shows whole beside them
  // (the count of threads gives way first); at the smallest the bar is still the retry. The whole
  // sentence is on the bar's tooltip.
  auto* bar = window_->status();
  const QString whole = QStringLiteral(
      "This mailbox can't be reached through Microsoft Graph: it may be on an on-premises Exchange server or have no "
      "Exchange Online licence");
  for (const int width : {MainWindowController::kWidth, window_->minimumWidth()}) {
    SCOPED_TRACE(width);
    window_->resize(width, MainWindowController::kHeight);
    QCoreApplication::processEvents();
    (void)bar->grab();
    EXPECT_EQ(bar->stateLabel()->text(), QStringLiteral("This mailbox can't be reached"));
    EXPECT_EQ(bar->toolTip(), whole);
    EXPECT_TRUE(bar->activatable());
    if (width < MainWindowController::kWidth) continue;
    EXPECT_GE(bar->stateLabel()->width(), bar->stateLabel()->sizeHint().width())
        << statusText().toStdString() << " in a bar " << bar->width() << " wide";
    ASSERT_TRUE(bar->detailLabel()->isVisible()) << statusText().toStdString();
    const QString retry = bar->detailLabel()->text().section(QStringLiteral(" \u00b7 "), 0, 0);
    EXPECT_TRUE(retry.endsWith(QStringLiteral(" to try again"))) << retry.toStdString();
    EXPECT_GE(bar->detailLabel()->width(), QFontMetrics(bar->detailLabel()->font()).horizontalAdvance(retry))
        << "the retry is cut: " << statusText().toStdString();
  }
  window_->resize(MainWindowController::kWidth, MainWindowController::kHeight);
  QCoreApplication::processEvents();

  // The list says that the mailbox can't be reached, with its reason and a Try Again that asks
  // the service again.
  auto* empty = window_->list()->emptyView();
  ASSERT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->title()->text(), QStringLiteral("This mailbox can't be reached"));
  EXPECT_TRUE(empty->body()->text().startsWith(whole)) << empty->body()->text().toStdString();
  ASSERT_TRUE(empty->retry()->isVisible());
  look("unreachable-mailbox");
  const auto asked = requests(server_.state()).size();
  QTest::mouseClick(empty->retry(), Qt::LeftButton);
  EXPECT_TRUE(waitForServer([&](const QJsonObject& s) { return requests(s).size() > asked; }));
  // The service has the request, but its answer may still be on its way back or being stored: the
  // status line shows the retry meanwhile, and the mailbox's state again once the answer is in.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return statusText().contains(QStringLiteral("This mailbox can't be reached")); }, kLong))
      << statusText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Services, UnreachableEndToEnd, ::testing::Values(Kind::microsoft), kindName);

// Graph hands over the whole address of each next page (https://learn.microsoft.com/en-us/graph/paging);
// here the full walks' next links lead outside the service, so each walk of older mail ends on a
// link that is refused and never asked. After a few such walks the account says so, and it stays
// so while the Inbox's checks would succeed, every task resting, until the user retries.
class RefusedLinkEndToEnd : public LimitsEndToEnd {
 protected:
  std::string generated() const override {
    return R"(, "page_size": 2, "full_walk_link_root": "https://elsewhere.example/v1.0")";
  }
  // The first pages of full walks (no date filter, no token): one a walk.
  int walks() {
    const QRegularExpression walk(QStringLiteral("^GET /me/mailFolders/[^/]+/messages/delta(?![^ ]*(filter|token))"),
                                  QRegularExpression::CaseInsensitiveOption);
    int n = 0;
    for (const auto& r : requests(server_.state())) n += walk.match(r).hasMatch() ? 1 : 0;
    return n;
  }
};

TEST_P(RefusedLinkEndToEnd, TheAccountStaysUnavailableWithItsTasksRestingUntilTheUserRetries) {
  const QString reached = QStringLiteral("This mailbox can't be reached");
  const QString refused = QStringLiteral("The server answered with an address outside it, which Velmorant won't follow");
  launch();
  ASSERT_FALSE(HasFatalFailure());
  signInThroughTheBrowser();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(QTest::qWaitFor([&] { return statusText().contains(reached); }, 2 * kLong)) << statusText().toStdString();
  EXPECT_EQ(window_->status()->toolTip(), refused);
  EXPECT_TRUE(statusText().contains(QStringLiteral("to try again"))) << statusText().toStdString();
  const int walked = walks();
  EXPECT_GE(walked, 3);

  // Longer than two of the Inbox's checks (20 s each): the state stays whole, and no walk starts.
  QElapsedTimer watched;
  watched.start();
  QStringList seen;
  while (watched.elapsed() < 45'000) {
    QTest::qWait(200);
    if (!statusText().contains(reached)) seen << statusText();
  }
  EXPECT_TRUE(seen.isEmpty()) << "the state gave way to: " << seen.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(walks(), walked);

  // The user's retry walks again; the walks end on the same link, and the state comes back.
  window_->perform(CommandId::refresh);
  EXPECT_TRUE(waitForServer([&](const QJsonObject&) { return walks() > walked; }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return statusText().contains(reached) && walks() >= walked + 3; }, 2 * kLong))
      << statusText().toStdString() << "; walks " << walks();
}

INSTANTIATE_TEST_SUITE_P(Services, RefusedLinkEndToEnd, ::testing::Values(Kind::microsoft), kindName);

class AttachmentsEndToEnd : public LimitsEndToEnd {
 protected:
  std::string generated() const override { return R"(, "mailbox_concurrency": 4, "upload_host": "localhost")"; }
};

// A file of 3,100,000 bytes goes past Graph's 4 MB request limit once in Base64, so it goes by an
// upload session as the 30 MB one does (https://learn.microsoft.com/en-us/graph/outlook-large-attachments);
// both arrive whole, the sessions on the service's other host.
TEST_P(AttachmentsEndToEnd, FilesOnBothSidesOfTheRequestLimitArriveWhole) {
  ASSERT_NO_FATAL_FAILURE(launchSignedIn());
  std::map<QString, std::string> files;
  for (const auto& [name, size] : {std::pair{QStringLiteral("three.bin"), std::size_t{3'100'000}},
                                   std::pair{QStringLiteral("thirty.bin"), std::size_t{30'000'000}}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + size) % 251);
    std::ofstream(folder_.filePath(name).toStdString(), std::ios::binary) << bytes;
    files[name] = std::move(bytes);
  }
  window_->perform(CommandId::compose);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() != nullptr; }, kLong));
  auto* composer = window_->composeFlow()->composer();
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer->toField()->field()->hasFocus(); }, kLong));
  QTest::keyClicks(composer->toField()->field(), QStringLiteral("ann@example.org"));
  QTest::keyClick(composer->toField()->field(), Qt::Key_Tab);
  composer->subjectField()->setFocus();
  QTest::keyClicks(composer->subjectField(), QStringLiteral("Large files"));
  composer->editor()->setFocus();
  QTest::keyClicks(composer->editor(), QStringLiteral("Both files."));
  composer->attach({QUrl::fromLocalFile(folder_.filePath(QStringLiteral("three.bin"))),
                    QUrl::fromLocalFile(folder_.filePath(QStringLiteral("thirty.bin")))});
  ASSERT_TRUE(QTest::qWaitFor([&] { return composer->detail().attachments.size() == 2; }, kLong));
  QTest::mouseClick(composer->sendButton(), Qt::LeftButton);

  QJsonObject message;
  ASSERT_TRUE(waitForServer([&](const QJsonObject& s) {
    message = messageWithSubject(s, QStringLiteral("Large files"));
    return !message.isEmpty() && sent(message);
  })) << signInStory();
  const QJsonArray attachments = message.value(QLatin1String("attachments")).toArray();
  ASSERT_EQ(attachments.size(), 2);
  for (const auto& a : attachments) {
    const QJsonObject file = a.toObject();
    const QString name = file.value(QLatin1String("name")).toString();
    ASSERT_TRUE(files.contains(name)) << name.toStdString();
    EXPECT_EQ(QByteArray::fromBase64(file.value(QLatin1String("bytes")).toString().toLatin1()).toStdString() == files[name],
              true)
        << name.toStdString();
  }
  // Neither went inline: every request body the service took stayed under 4 MB, and the upload
  // sessions were used.
  EXPECT_GE(requests(server_.state()).filter(QStringLiteral("/createUploadSession")).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Services, AttachmentsEndToEnd, ::testing::Values(Kind::microsoft), kindName);

// Mail with pictures pasted in carries them in its HTML: a conversation of 20 messages with a
// picture of 2,600,000 bytes each (3,466,668 in Base64), kept in the Archive, where the first sync
// fetches no old message's body by itself. Shown in the list, its bodies are fetched 20 to one of
// Graph's JSON batches (https://learn.microsoft.com/en-us/graph/json-batching: 20 requests at
// most), whose answer is over 69 MB, past the 64 MiB an answer may hold unless it is a download.
class LargeBodiesEndToEnd : public LimitsEndToEnd {
 protected:
  static constexpr int kGenerated = 20;
  static constexpr std::size_t kImageBytes = 2'600'000;
  std::string generated() const override {
    return R"(, "generate": {"count": )" + std::to_string(kGenerated) + R"(, "date": 1700002000000, "image_bytes": )" +
           std::to_string(kImageBytes) + R"(, "thread": "photos", "labels": []}, "mailbox_concurrency": 4)";
  }

  // The length of the Base64 picture a stored body shows (0: none).
  static std::size_t pictureLength(const std::string& document) {
    static const std::string kStart = "data:image/png;base64,";
    const auto at = document.find(kStart);
    if (at == std::string::npos) return 0;
    const auto from = at + kStart.size();
    const auto end = document.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", from);
    return (end == std::string::npos ? document.size() : end) - from;
  }
};

TEST_P(LargeBodiesEndToEnd, ABatchOfLargeBodiesArrivesWhole) {
  ASSERT_NO_FATAL_FAILURE(launchSignedIn());
  // The Archive shows the conversation; its row is on the cursor, so its bodies are fetched.
  window_->perform(CommandId::goArchive);
  std::int64_t thread = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto& model = window_->list()->model();
        for (std::int64_t i = 0; model && i < model->count(); ++i) {
          const auto row = model->row(i);
          if (row && QString::fromStdString(row->subject).startsWith(QStringLiteral("Generated message"))) {
            thread = row->threadId;
            return cursorOn(QString::fromStdString(row->subject));
          }
        }
        return false;
      },
      kLong))
      << listed().join(", ").toStdString();
  // Every body is stored, each with its whole picture and the text after it.
  const std::size_t whole = (kImageBytes + 2) / 3 * 4;
  std::set<std::int64_t> stored;       // messages read back whole
  std::set<int> ends;                  // the messages whose closing text was seen
  std::map<std::int64_t, std::size_t> partial;  // message -> the picture's length stored
  const auto check = [&] {
    const auto detail = delegate_->core()->thread(thread);
    if (!detail) return false;
    for (const auto& message : detail->messages) {
      if (stored.contains(message.id) || message.bodyState != bindings::BodyState::cached) continue;
      const auto body = delegate_->core()->messageBody(message.id, false, false);
      const auto* ready = body ? std::get_if<bindings::BodyResult::Ready>(&body->value) : nullptr;
      if (!ready) continue;
      const std::string& document = ready->body.document;
      const auto end = document.find("End of generated message ");
      if (pictureLength(document) != whole || end == std::string::npos) {
        partial[message.id] = pictureLength(document);
        continue;
      }
      partial.erase(message.id);
      stored.insert(message.id);
      ends.insert(std::atoi(document.c_str() + end + 25));
    }
    return detail->messages.size() == static_cast<std::size_t>(kGenerated) && stored.size() == detail->messages.size();
  };
  ASSERT_TRUE(QTest::qWaitFor(check, 3 * kLong)) << [&] {
    std::string out = std::to_string(stored.size()) + " bodies stored whole; cut short (message: picture stored):";
    for (const auto& [id, length] : partial) out += " " + std::to_string(id) + ": " + std::to_string(length);
    return out + "; status: " + statusText().toStdString();
  }();
  EXPECT_EQ(ends.size(), static_cast<std::size_t>(kGenerated));
  // The status says the sync is done: nothing left to download.
  ASSERT_TRUE(QTest::qWaitFor([&] { return caughtUp(); }, kLong)) << statusText().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !statusText().contains(QStringLiteral("left")); }, kLong))
      << statusText().toStdString();
  EXPECT_TRUE(statusText().contains(QStringLiteral("Synced"))) << statusText().toStdString();
  look("large-bodies-synced");
}

INSTANTIATE_TEST_SUITE_P(Services, LargeBodiesEndToEnd, ::testing::Values(Kind::microsoft), kindName);

}  // namespace
}  // namespace velmorant::window
