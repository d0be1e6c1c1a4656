#include "velmorant/shell/settings/intelligence_pane.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QThread>

#include <fstream>

#include <velmorant/platform/model_texts.hpp>

#include "velmorant/build_paths.h"

#include "palette/screenshot.hpp"
#include "palette/settings_core.hpp"
#include "palette/theme_scope.hpp"
#include "velmorant/shell/intelligence/ai_lifecycle.hpp"

namespace velmorant::shell {
namespace {

namespace fs = std::filesystem;

// An engine that does nothing: the pane only reads and stores the user's choice.
class IdleEngine final : public AiControl {
 public:
  // The language model's state, when a download is set up for it.
  std::optional<bindings::WeightState> language;
  std::optional<bindings::WeightState> weightState(ModelSlot slot) const override {
    return slot == ModelSlot::language ? language : std::nullopt;
  }
  void setWanted(bool) override {}
  std::expected<void, std::string> start() override { return {}; }
  void inputSeen() override {}
  void powerChanged(const bindings::PowerState&) override {}
  void removeModels() override {}
  void shutdown() override {}
};

// Runs the event loop until the lifecycle's file checks have come back.
void settle(const AILifecycle& lifecycle) {
  for (int i = 0; i < 3000 && lifecycle.checkingFiles(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  QCoreApplication::processEvents();
  ASSERT_FALSE(lifecycle.checkingFiles());
}

class IntelligencePaneTest : public ::testing::Test {
 protected:
  std::unique_ptr<AILifecycle> makeLifecycle(std::shared_ptr<IdleEngine> engine = std::make_shared<IdleEngine>()) {
    platform::PowerSources sources;
    sources.sysRoot = QString::fromStdString((theme_.folder() / "sys").string());
    sources.procRoot = QString::fromStdString((theme_.folder() / "proc").string());
    return std::make_unique<AILifecycle>(std::move(engine), theme_.defaults(), sources, [] { return 0.0; });
  }

  testing::ThemeScope theme_;
  testing::SettingsCore store_;
  std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
};

TEST_F(IntelligencePaneTest, WithoutALifecycleTheChoiceWaitsForAnAccount) {
  IntelligencePane pane(theme_.defaults(), nullptr, timers_);
  EXPECT_EQ(pane.title(), QStringLiteral("Intelligence"));
  EXPECT_EQ(pane.downloadModels()->text(), QStringLiteral("Download and use models on this computer"));
  EXPECT_TRUE(pane.downloadModels()->isChecked());
  EXPECT_FALSE(pane.downloadModels()->isEnabled());
  EXPECT_EQ(pane.footer()->text(), QStringLiteral("Models download once an account is signed in."));
  EXPECT_TRUE(pane.disk()->text().isEmpty());
  EXPECT_TRUE(pane.accountNote()->text().contains(QStringLiteral("leaves this computer")));
  pane.toggle(false);  // nothing to tell
  EXPECT_FALSE(theme_.defaults()->boolean(kModelsWantedKey).has_value());
}

TEST_F(IntelligencePaneTest, TurningModelsOffStoresTheChoiceAndSaysSoAtOnce) {
  auto engine = std::make_shared<IdleEngine>();
  engine->language = bindings::WeightState{bindings::WeightState::Waiting{0, 1'000'000}};
  auto lifecycle = makeLifecycle(engine);
  IntelligencePane pane(theme_.defaults(), nullptr, timers_);
  pane.lifecycle = [&] { return lifecycle.get(); };
  pane.refresh();
  EXPECT_TRUE(pane.downloadModels()->isEnabled());
  EXPECT_TRUE(pane.downloadModels()->isChecked());
  EXPECT_EQ(pane.downloadModels()->text(), QStringLiteral("Download and use models on this computer"));
  EXPECT_EQ(pane.footer()->text(),
            QStringLiteral("Downloads wait for mains power. Your mail never leaves this computer."));
  pane.downloadModels()->click();
  EXPECT_EQ(theme_.defaults()->boolean(kModelsWantedKey), std::optional<bool>(false));
  EXPECT_FALSE(pane.downloadModels()->isChecked());
  EXPECT_EQ(pane.footer()->text(), QStringLiteral("Models are off and the files they downloaded are removed; files "
                                                  "you chose stay. Sorting waits in Unsure and search uses keywords."));
  lifecycle->stop();
}

// Nothing set up to download: the checkbox does not offer downloads, and the footer says that the
// models are the files the user chooses.
TEST_F(IntelligencePaneTest, WithNothingToDownloadTheChoiceIsOnlyToUseModels) {
  auto lifecycle = makeLifecycle();
  IntelligencePane pane(theme_.defaults(), nullptr, timers_);
  pane.lifecycle = [&] { return lifecycle.get(); };
  pane.refresh();
  EXPECT_EQ(pane.downloadModels()->text(), QStringLiteral("Use models on this computer"));
  EXPECT_TRUE(pane.downloadModels()->isChecked());
  EXPECT_EQ(pane.footer()->text(), QStringLiteral("Nothing is downloaded: the models are the files you choose. Your "
                                                  "mail never leaves this computer."));
  lifecycle->stop();
}

TEST_F(IntelligencePaneTest, DiskLineFollowsTheModelsFolder) {
  IntelligencePane pane(theme_.defaults(), nullptr, timers_);
  const fs::path models = theme_.folder() / "Models";
  fs::create_directories(models);
  pane.weightsDirectory = [&] { return std::optional<fs::path>(models); };
  pane.refresh();
  EXPECT_EQ(pane.disk()->text().toStdString(), "Disk used: " + platform::ModelStateText::sizeText(0));
  {
    std::ofstream file(models / "triage.bin", std::ios::binary);
    file << std::string(64 * 1024, 'x');
  }
  fs::create_directories(models / "nested");
  std::ofstream(models / "nested" / "facts.json") << "{}";
  const auto size = IntelligencePane::folderSize(models);
  EXPECT_GE(size, 64u * 1024u);
  pane.refresh();
  EXPECT_EQ(pane.disk()->text().toStdString(), "Disk used: " + platform::ModelStateText::sizeText(size));
  EXPECT_EQ(IntelligencePane::folderSize(theme_.folder() / "missing"), 0u);
}

TEST_F(IntelligencePaneTest, OnlineModelsArePerAccountAndAFailureRevertsThePopUp) {
  const auto ids = store_.addAccounts(2);
  IntelligencePane pane(theme_.defaults(), nullptr, timers_);
  pane.core = store_.core();
  pane.refresh();
  ASSERT_EQ(pane.shownAccounts().size(), 2u);
  const int builds = pane.accountRowBuilds();
  pane.refresh();
  EXPECT_EQ(pane.accountRowBuilds(), builds);  // nothing changed: the rows stay
  ASSERT_NE(pane.reachPopup(ids[1]), nullptr);
  EXPECT_EQ(pane.reachPopup(ids[1])->currentText(), QStringLiteral("Local only"));
  pane.reachChanged(ids[1], 1);
  const auto stored = store_.accounts();
  EXPECT_EQ(stored[0].aiReach, bindings::AiReach::localOnly);
  EXPECT_EQ(stored[1].aiReach, bindings::AiReach::allowOnline);
  EXPECT_EQ(pane.reachPopup(ids[1])->currentText(), QStringLiteral("Allow online models"));
  // An account without a label is listed by its address.
  const auto* popup = pane.reachPopup(ids[0]);
  const std::string expected = stored[0].label && !stored[0].label->empty() ? *stored[0].label : stored[0].email;
  EXPECT_EQ(popup->accessibleName().toStdString(), expected);

  // Storing fails for an account that has gone: its row is built again from what is stored.
  ASSERT_TRUE(store_.core().removeAccount(ids[0], true).has_value());
  pane.reachPopup(ids[0])->setCurrentIndex(1);
  pane.reachChanged(ids[0], 1);
  EXPECT_EQ(pane.reachPopup(ids[0]), nullptr);
  EXPECT_EQ(pane.shownAccounts().size(), 1u);
}

TEST_F(IntelligencePaneTest, RefreshesOnceASecondOnlyWhileShown) {
  IntelligencePane pane(theme_.defaults(), nullptr, timers_);
  const fs::path models = theme_.folder() / "Models";
  fs::create_directories(models);
  pane.weightsDirectory = [&] { return std::optional<fs::path>(models); };
  EXPECT_FALSE(pane.refreshing());
  pane.show();
  EXPECT_TRUE(pane.refreshing());
  const QString before = pane.disk()->text();
  std::ofstream(models / "weights.bin", std::ios::binary) << std::string(3 * 1000 * 1000, 'w');
  timers_->advance(std::chrono::milliseconds(1000));
  EXPECT_NE(pane.disk()->text(), before);
  pane.hide();
  EXPECT_FALSE(pane.refreshing());
  EXPECT_EQ(timers_->pending(), 0u);
}

#ifdef VELMORANT_TINY_MODELS_DIR
// The real engine over the tiny models the build writes: a file dropped into the models folder is
// found at start; "Choose model file…" checks the file, names what is wrong with a bad one and
// changes nothing, and uses and remembers a good one.
TEST_F(IntelligencePaneTest, ModelFilesAreFoundCheckedAndRemembered) {
  const fs::path tiny(VELMORANT_TINY_MODELS_DIR);
  const fs::path models = theme_.folder() / "models";
  fs::create_directories(models);
  fs::copy_file(tiny / "tiny-embed.gguf", models / "embed.gguf");
  const fs::path damaged = theme_.folder() / "half.gguf";
  {
    std::string data(fs::file_size(tiny / "tiny-gen.gguf"), '\0');
    std::ifstream(tiny / "tiny-gen.gguf", std::ios::binary).read(data.data(), static_cast<std::streamsize>(data.size()));
    std::ofstream(damaged, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size() / 2));
  }
  auto control = std::make_shared<CoreAiControl>(
      bindings::AiEngine(models.string(), std::nullopt, nullptr, nullptr, nullptr,
                         bindings::DeviceFacts{bindings::DeviceKind::desktop, 8ULL << 30}),
      store_.core());
  platform::PowerSources sources;
  sources.sysRoot = QString::fromStdString((theme_.folder() / "sys").string());
  sources.procRoot = QString::fromStdString((theme_.folder() / "proc").string());
  auto lifecycle = std::make_unique<AILifecycle>(control, theme_.defaults(), sources, [] { return 0.0; });
  lifecycle->findModelFiles(models);
  EXPECT_TRUE(lifecycle->checkingFiles());  // off the main thread: the call returns at once
  settle(*lifecycle);
  EXPECT_EQ(lifecycle->modelFile(ModelSlot::embedding), models / "embed.gguf");
  EXPECT_EQ(lifecycle->modelFile(ModelSlot::language), std::nullopt);

  IntelligencePane pane(theme_.defaults(), nullptr, timers_);
  pane.lifecycle = [&] { return lifecycle.get(); };
  pane.weightsDirectory = [&] { return std::optional<fs::path>(models); };
  pane.refresh();
  const auto& language = pane.modelRow(ModelSlot::language);
  const auto& embedding = pane.modelRow(ModelSlot::embedding);
  EXPECT_EQ(language.choose->text(), QStringLiteral("Choose model file\u2026"));
  EXPECT_TRUE(language.choose->isEnabled());
  EXPECT_EQ(language.state->text(), QStringLiteral("No model"));
  EXPECT_TRUE(language.detail->text().contains(QString::fromStdString(models.string())));
  EXPECT_TRUE(language.detail->text().contains(QStringLiteral("\u201cModels that work\u201d section")));
  EXPECT_EQ(embedding.state->text(), QStringLiteral("Ready"));
  EXPECT_EQ(embedding.detail->text(), QStringLiteral("From ") + QString::fromStdString((models / "embed.gguf").string()) +
                                         QStringLiteral(" \u00B7 ") +
                                         QString::fromStdString(platform::ModelStateText::sizeText(
                                             fs::file_size(models / "embed.gguf"))));

  // Each wrong file is named with its fault; nothing changes.
  struct Case {
    const char* name;
    ModelSlot slot;
    fs::path file;
    std::string error;
  };
  const Case wrong[] = {
      {"truncated", ModelSlot::language, damaged, "\u201chalf.gguf\u201d is incomplete"},
      {"not GGUF", ModelSlot::language, theme_.folder() / "sys", "\u201csys\u201d is not a file that can be read."},
      {"other dimensions", ModelSlot::embedding, tiny / "tiny-gen.gguf",
       "\u201ctiny-gen.gguf\u201d has 64 dimensions; the embedding model needs 768."},
      {"a base model", ModelSlot::language, tiny / "tiny-base.gguf", "\u201ctiny-base.gguf\u201d has no chat template"},
  };
  fs::create_directories(theme_.folder() / "sys");
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.name);
    pane.pickModelFile = [&](ModelSlot) { return std::optional<fs::path>(c.file); };
    pane.chooseModelFile(c.slot);
    // The check runs off the main thread; meanwhile the row says so and its button waits.
    const auto& row = pane.modelRow(c.slot);
    EXPECT_EQ(row.state->text(), QStringLiteral("Checking the file\u2026"));
    EXPECT_FALSE(row.choose->isEnabled());
    settle(*lifecycle);
    // The warning stands under the row of the model it was for, and only there.
    const auto& other = pane.modelRow(c.slot == ModelSlot::language ? ModelSlot::embedding : ModelSlot::language);
    EXPECT_TRUE(row.problem->text().startsWith(QString::fromStdString(c.error))) << row.problem->text().toStdString();
    EXPECT_FALSE(row.problem->isHidden());
    EXPECT_TRUE(other.problem->isHidden());
    EXPECT_TRUE(row.choose->isEnabled());
    row.problem->hide();
  }
  EXPECT_EQ(lifecycle->modelFile(ModelSlot::language), std::nullopt);
  EXPECT_EQ(lifecycle->modelFile(ModelSlot::embedding), models / "embed.gguf");
  EXPECT_EQ(language.state->text(), QStringLiteral("No model"));
  EXPECT_FALSE(theme_.defaults()->text(kLanguageModelFileKey).has_value());
  EXPECT_EQ(pane.downloadModels()->text(), QStringLiteral("Use models on this computer"));

  // On screen: the language model's warning lies in its own row, above the embedding model's.
  pane.pickModelFile = [&](ModelSlot) { return std::optional<fs::path>(damaged); };
  pane.chooseModelFile(ModelSlot::language);
  settle(*lifecycle);
  pane.show();
  // Sized as the settings window sizes its pane: wrapped notes take their height at its width.
  pane.layout()->activate();
  pane.resize(pane.width(), std::max(pane.sizeHint().height(), pane.layout()->totalHeightForWidth(pane.width())));
  QCoreApplication::processEvents();
  const int problemBottom = language.problem->mapTo(&pane, QPoint(0, language.problem->height())).y();
  const int embeddingTop = embedding.title->mapTo(&pane, QPoint(0, 0)).y();
  EXPECT_LT(problemBottom, embeddingTop);
  EXPECT_GT(language.problem->mapTo(&pane, QPoint(0, 0)).y(), language.detail->mapTo(&pane, QPoint(0, 0)).y());
  EXPECT_LE(language.problem->fontMetrics()
                .boundingRect(QRect(0, 0, language.problem->width(), 10'000), Qt::TextWordWrap, language.problem->text())
                .height(),
            language.problem->height());
  testing::screenshot(pane, "intelligence-pane-bad-file");
  pane.hide();

  // A good file is used at once and remembered; cancelling the dialog changes nothing.
  pane.pickModelFile = [&](ModelSlot) { return std::optional<fs::path>(tiny / "tiny-gen.gguf"); };
  language.choose->click();
  settle(*lifecycle);
  EXPECT_TRUE(language.problem->isHidden());
  EXPECT_EQ(language.state->text(), QStringLiteral("Ready"));
  EXPECT_EQ(theme_.defaults()->text(kLanguageModelFileKey), (tiny / "tiny-gen.gguf").string());
  pane.pickModelFile = [&](ModelSlot) { return std::optional<fs::path>(); };
  language.choose->click();
  EXPECT_EQ(lifecycle->modelFile(ModelSlot::language), tiny / "tiny-gen.gguf");
  lifecycle->stop();

  // The next start finds the remembered file before the folder's.
  auto again = std::make_shared<CoreAiControl>(
      bindings::AiEngine(models.string(), std::nullopt, nullptr, nullptr, nullptr,
                         bindings::DeviceFacts{bindings::DeviceKind::desktop, 8ULL << 30}),
      store_.core());
  AILifecycle next(again, theme_.defaults(), sources, [] { return 0.0; });
  next.findModelFiles(models);
  settle(next);
  EXPECT_EQ(next.modelFile(ModelSlot::language), tiny / "tiny-gen.gguf");
  EXPECT_EQ(again->weightState(ModelSlot::language), bindings::WeightState{bindings::WeightState::Ready{}});

  // A chosen file that went is named as missing, never as a download that failed.
  fs::remove(models / "embed.gguf");
  IntelligencePane later(theme_.defaults(), nullptr, timers_);
  later.lifecycle = [&] { return &next; };
  later.refresh();
  EXPECT_EQ(later.modelRow(ModelSlot::embedding).state->text(), QStringLiteral("File missing"));
  EXPECT_EQ(later.modelRow(ModelSlot::embedding).detail->text(),
            QStringLiteral("\u201c") + "embed.gguf" + QStringLiteral("\u201d is no longer there: choose it again or another file."));
  next.stop();
}
#endif

}  // namespace
}  // namespace velmorant::shell
