#include "velmorant/platform/network_path.hpp"

#include <QNetworkInformation>
#include <QObject>

#include <memory>

namespace velmorant::platform {

namespace {

class QtNetworkPath final : public NetworkPath {
 public:
  void start(std::function<void(bool)> report) override {
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
      return;
    auto* info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability)) return;
    receiver_ = std::make_unique<QObject>();
    auto deliver = [report = std::move(report)](QNetworkInformation::Reachability reachability) {
      if (reachability == QNetworkInformation::Reachability::Unknown) return;
      report(reachability == QNetworkInformation::Reachability::Online);
    };
    QObject::connect(info, &QNetworkInformation::reachabilityChanged, receiver_.get(), deliver);
    deliver(info->reachability());
  }

  void stop() override { receiver_.reset(); }

 private:
  std::unique_ptr<QObject> receiver_;  // the connection's context: gone, no more reports
};

}  // namespace

std::unique_ptr<NetworkPath> systemNetworkPath() { return std::make_unique<QtNetworkPath>(); }

}  // namespace velmorant::platform
