// "How triage is doing": the panel the window lays over its whole content. The window behind is
// dimmed; a rounded card in the middle shows a title line, four statistics of the last days, the
// user's rules beside the state of the on-device models, a status screen while the models are not
// ready, and a footer with the keys that work here.
//
// The panel holds no data source: it shows the `TriagePanelData` it is created with, and afterwards
// the window hands it new rules, the search index progress and, through a one-second refresh, new
// model states (the model rows are rebuilt only when those differ). The window routes its keys to
// `command`: next and previous move the cursor over the rules, the delete key removes the rule under
// it, back closes. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <velmorant/bindings/interface.hpp>
#include <velmorant/models/triage_rules.hpp>

#include "velmorant/shell/commands/command_registry.hpp"
#include "velmorant/shell/reader/triage_panel_data.hpp"

namespace velmorant::shell::reader {

class FlippedView;

class TriagePanelView : public QWidget {
 public:
  TriagePanelView(const TriagePanelData& data, CommandRegistry registry, QWidget* parent = nullptr);
  ~TriagePanelView() override;

  // Set by the window.
  std::function<void()> onClose;
  std::function<void(const models::PanelRule&)> onRemove;

  // Replaces the rules list; the cursor stays where it was, clamped to the last rule.
  void showRules(std::vector<models::PanelRule> rules);
  // Moves the cursor to `position` clamped to the rules; nothing without rules.
  void updateCursor(long long position);
  // Rebuilds "On this computer" and the status screen from the models and the index progress.
  void showModels();
  // Runs `action` every `seconds` on the main thread; a new value unlike the shown one replaces it
  // and rebuilds the model rows. One refresh at a time: a second call replaces the first.
  void scheduleRefresh(std::function<std::optional<PanelModels>()> action, double seconds);
  // One tick of the refresh, as the timer runs it.
  void refreshNow();
  // Stops the refresh (the window does it when it closes the panel).
  void stopRefresh();
  [[nodiscard]] QTimer* refreshTimer() const { return refreshTimer_.get(); }

  // The window's keys while the panel is open: nextThread, previousThread, trash (removes the rule
  // under the cursor through `onRemove`) and back (`onClose`). Answers whether the panel took it.
  bool command(bindings::CommandId id);

  // The window's removal of `rule`: the problem line is cleared, the rule leaves the list at once,
  // "Rule removed" is announced and `removeInCore` runs; when that fails the rules are read again
  // through `readRules` and the problem line says "Couldn't remove that rule.".
  void removeRule(const models::PanelRule& rule, const std::function<bool(const models::PanelRule&)>& removeInCore,
                  const std::function<std::vector<models::PanelRule>()>& readRules);

  void setIndex(std::optional<bindings::SearchIndexProgress> index) { index_ = index; }
  [[nodiscard]] const std::optional<bindings::SearchIndexProgress>& index() const { return index_; }
  [[nodiscard]] const std::optional<PanelModels>& models() const { return models_; }
  [[nodiscard]] const std::vector<models::PanelRule>& rules() const { return rules_; }
  [[nodiscard]] long long cursor() const { return cursor_; }

  // --- Child views --------------------------------------------------------------------------------
  [[nodiscard]] QWidget* panel() const { return panel_; }
  [[nodiscard]] QScrollArea* scroll() const { return scroll_; }
  [[nodiscard]] QWidget* rulesList() const { return rulesList_; }
  [[nodiscard]] QWidget* onThisComputer() const { return onThisMac_; }
  [[nodiscard]] QWidget* statusScreen() const { return statusScreen_; }
  [[nodiscard]] QWidget* statistics() const { return statistics_; }
  [[nodiscard]] QWidget* keyLegend() const { return keyLegend_; }
  [[nodiscard]] QLabel* subline() const { return subline_; }
  [[nodiscard]] QLabel* problem() const { return problem_; }

  // The panel's building blocks.
  [[nodiscard]] static QWidget* statView(const QString& value, const QString& caption);
  [[nodiscard]] static QWidget* section(const QString& title, const std::vector<QWidget*>& views);
  [[nodiscard]] static QWidget* modelRow(const QString& title, const QString& value);
  [[nodiscard]] static QWidget* statusRow(const ModelStatusRow& row);

  // The text shown when there are no rules, with the keys of the two "always" commands.
  [[nodiscard]] static QString emptyRulesText(const CommandRegistry& registry);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build(const bindings::TriageStats& stats);
  [[nodiscard]] QWidget* buildStatistics(const bindings::TriageStats& stats);
  [[nodiscard]] QWidget* buildKeyLegend();
  void layoutPanel();

  CommandRegistry registry_;
  QWidget* panel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  FlippedView* document_ = nullptr;
  QVBoxLayout* content_ = nullptr;
  QSpacerItem* afterStatus_ = nullptr;
  QWidget* statistics_ = nullptr;
  QWidget* rulesList_ = nullptr;
  QVBoxLayout* rulesLayout_ = nullptr;
  QWidget* onThisMac_ = nullptr;
  QVBoxLayout* onThisMacLayout_ = nullptr;
  QWidget* statusScreen_ = nullptr;
  QVBoxLayout* statusLayout_ = nullptr;
  QWidget* keyLegend_ = nullptr;
  QLabel* problem_ = nullptr;
  QLabel* subline_ = nullptr;
  std::unique_ptr<QTimer> refreshTimer_;
  std::function<std::optional<PanelModels>()> refreshAction_;
  std::optional<PanelModels> models_;
  std::optional<bindings::SearchIndexProgress> index_;
  bool hasAccount_ = false;
  std::vector<models::PanelRule> rules_;
  long long cursor_ = 0;
};

}  // namespace velmorant::shell::reader
