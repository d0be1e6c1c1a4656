// velmorant-test-server (testing/mail_server) as a child process for the end-to-end tests and
// benchmarks: its "ready" line, then one answer line per command.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <map>
#include <string>

namespace velmorant::window {

inline constexpr int kLong = 60000;  // generous: the machine may be busy

// The test server as a child process: its "ready" line, then one answer line per command.
class TestServer {
 public:
  bool start(const QString& mode, const QString& mailbox) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setReadChannel(QProcess::StandardOutput);
    process_.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    process_.start(QStringLiteral(VELMORANT_TEST_SERVER), {mode, mailbox});
    if (!process_.waitForStarted(kLong)) return false;
    const QByteArray line = readLine();
    if (!line.startsWith("ready ")) return false;
    ready_ = QJsonDocument::fromJson(line.mid(6)).object();
    return true;
  }
  ~TestServer() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.write("quit\n");
    process_.closeWriteChannel();
    if (!process_.waitForFinished(kLong)) process_.kill();
    process_.waitForFinished(kLong);
  }
  [[nodiscard]] std::string ready(const char* key) const { return ready_.value(QLatin1String(key)).toString().toStdString(); }
  QByteArray command(const QByteArray& line) {
    process_.write(line + "\n");
    process_.waitForBytesWritten(kLong);
    return readLine();
  }
  QJsonObject state() { return QJsonDocument::fromJson(command("state").mid(6)).object(); }
  // The environment that points the program's sign-in and provider at this server (started in
  // the Gmail mode when `gmail`, else in the Microsoft one).
  [[nodiscard]] std::map<std::string, std::string> signInEnvironment(bool gmail) const {
    std::map<std::string, std::string> out{{"VELMORANT_TEST_CA_FILE", ready("ca_file")}};
    if (gmail) {
      out["VELMORANT_GOOGLE_CLIENT_ID"] = ready("client_id");
      out["VELMORANT_GOOGLE_CLIENT_SECRET"] = ready("client_secret");
      out["VELMORANT_GOOGLE_AUTHORIZE_ADDRESS"] = ready("authorize_address");
      out["VELMORANT_GOOGLE_TOKEN_ADDRESS"] = ready("token_address");
      out["VELMORANT_GOOGLE_API_ADDRESS"] = ready("api_address");
    } else {
      out["VELMORANT_MICROSOFT_CLIENT_ID"] = ready("client_id");
      out["VELMORANT_MICROSOFT_LOGIN_ADDRESS"] = ready("login_address");
      out["VELMORANT_MICROSOFT_GRAPH_ADDRESS"] = ready("graph_address");
    }
    return out;
  }

 private:
  QByteArray readLine() {
    while (!process_.canReadLine()) {
      if (process_.state() == QProcess::NotRunning || !process_.waitForReadyRead(kLong)) return {};
    }
    return process_.readLine().trimmed();
  }
  QProcess process_;
  QJsonObject ready_;
};

}  // namespace velmorant::window
