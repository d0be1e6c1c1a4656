// The composer's address suggestions: every change of the text typed in a recipient field asks the
// local contacts at once and, for two or more characters, the company directory a moment later
// (off the main thread); the popup under the field shows the rows, the keys move through them, a
// pick or a click makes a chip. Each query and each close advances a generation; a delayed step or
// an answer from an older generation is dropped.
#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <velmorant/bindings/interface.hpp>

#include "velmorant/shell/compose/recipients.hpp"
#include "velmorant/shell/session/timer_source.hpp"

class QWidget;

namespace velmorant::shell {

// Where suggestions come from; the directory search may block and runs off the main thread.
class ContactSource {
 public:
  virtual ~ContactSource() = default;
  [[nodiscard]] virtual std::expected<std::vector<bindings::ContactMatch>, std::string> contactSuggestions(
      std::int64_t account, const std::string& query, const std::vector<std::string>& exclude,
      std::uint32_t limit) const = 0;
  [[nodiscard]] virtual std::vector<bindings::ContactMatch> directorySearch(std::int64_t account,
                                                                           const std::string& query) const = 0;
};

class CoreContactSource final : public ContactSource {
 public:
  explicit CoreContactSource(bindings::Core core) : core_(std::move(core)) {}
  std::expected<std::vector<bindings::ContactMatch>, std::string> contactSuggestions(
      std::int64_t account, const std::string& query, const std::vector<std::string>& exclude,
      std::uint32_t limit) const override;
  std::vector<bindings::ContactMatch> directorySearch(std::int64_t account, const std::string& query) const override;

 private:
  bindings::Core core_;
};

class RecipientSuggestions final : public QObject {
  Q_OBJECT

 public:
  static constexpr int directoryDelayMs = 200;
  static constexpr int searchingDelayMs = 300;
  static constexpr std::uint32_t localLimit = 8;

  // The popup starts as a child of `root` (the composer's view) and floats in its window once shown.
  RecipientSuggestions(QWidget* root, std::shared_ptr<const ContactSource> source,
                       std::shared_ptr<TimerSource> timers, std::int64_t account);
  ~RecipientSuggestions() override;

  // Sets the fields' callbacks. `changed` marks the draft changed; `tabOutForward` moves the
  // keyboard on (the subject, or the editor).
  void wire(RecipientField* to, RecipientField* cc, RecipientField* bcc, std::function<void()> changed,
            std::function<void()> tabOutForward);

  void query(RecipientField* field, const QString& text);
  void showSuggestions();
  void closeAutocomplete();
  void clickRow(int index);

  [[nodiscard]] AutocompletePopup* popup() const { return popup_; }
  [[nodiscard]] const AutocompleteModel& model() const { return model_; }
  [[nodiscard]] bool searching() const { return searching_; }
  [[nodiscard]] bool directoryPending() const { return directoryPending_; }
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] RecipientField* activeField() const { return active_; }

 private:
  std::vector<std::string> chipEmails() const;

  QPointer<QWidget> root_;
  std::shared_ptr<const ContactSource> source_;
  std::shared_ptr<TimerSource> timers_;
  std::unique_ptr<Timer> searchingTimer_;  // shows the searching row
  std::unique_ptr<Timer> directoryTimer_;  // starts the directory search
  std::int64_t account_;
  QPointer<AutocompletePopup> popup_;
  AutocompleteModel model_;
  QPointer<RecipientField> active_;
  std::vector<QPointer<RecipientField>> fields_;
  std::uint64_t generation_ = 0;
  bool searching_ = false;
  bool directoryPending_ = false;
};

}  // namespace velmorant::shell
