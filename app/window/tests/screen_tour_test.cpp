// A tour of the real window on the demo mailbox as a person sees it, at two window sizes, light
// and dark (and, run again with QT_SCALE_FACTOR=2, at twice the pixels): every shown label and
// button holds its text, no shown widgets cover each other, and all text, the mail body's too,
// stands out from its background. The problems known and being mended are listed once, below.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iostream>
#include <set>
#include <tuple>

#include <velmorant/shell/compose/composer.hpp>
#include <velmorant/shell/compose/recipient_suggestions.hpp>
#include <velmorant/shell/compose/recipients.hpp>
#include <velmorant/shell/list/list_table_view.hpp>
#include <velmorant/shell/list/list_view_controller.hpp>
#include <velmorant/shell/palette/shortcut_sheet_view.hpp>
#include <velmorant/shell/palette/toast_view.hpp>
#include <velmorant/shell/reader/thread_view_controller.hpp>
#include <velmorant/shell/settings/settings_window.hpp>
#include <velmorant/shell/sidebar/sidebar_view_controller.hpp>
#include <velmorant/shell/sidebar/split_bar.hpp>
#include <velmorant/shell/session/timer_source.hpp>
#include <velmorant/window/app_delegate.hpp>
#include <velmorant/window/main_window_controller.hpp>

#include "demo_window.hpp"
#include "screen_check.hpp"

namespace velmorant::window {
namespace {

using bindings::CommandId;
using screen::Check;

// Problems known and being mended; remove an entry when its mend lands (the tour names the
// entries that no longer match anything).
const std::vector<screen::Known> kKnown{};

// The screens scripts/screenshots.sh keeps pictures of.
const std::set<std::string> kPictured{"list", "thread", "composer-suggestions", "palette", "settings-general"};

class ScreenTour : public DemoWindow {
 protected:
  ScreenTour() { withBodies_ = true; }

  void TearDown() override {
    screen::showAppearance(false);
    DemoWindow::TearDown();
  }

  // Checks every shown window as `name` (with the size, appearance and scale added). With
  // VELMORANT_SCREENSHOTS_DIR set, the pictured screens at the smaller size are saved there, of
  // `pictured`'s window (by default the main window).
  void look(const std::string& name, QWidget* pictured = nullptr) {
    QCoreApplication::processEvents();
    // A toast part-way through its fade shows its text washed into the window behind it: the
    // screen is read once the fade has ended (an earlier toast may fade out on the test's clock).
    ASSERT_TRUE(QTest::qWaitFor([&] {
      const auto toasts = window_->findChildren<shell::ToastView*>();
      return std::none_of(toasts.begin(), toasts.end(), [](const auto* toast) { return toast->fading(); });
    })) << name;
    const std::string where = name + "/" + place_;
    ++screens_;
    const QString pictures = qEnvironmentVariable("VELMORANT_SCREENSHOTS_DIR");
    if (!pictures.isEmpty() && kPictured.contains(name) && window_->width() == 1000) {
      const QString file = pictures + "/" + QString::fromStdString(name) + (dark_ ? "-dark" : "-light") + ".png";
      EXPECT_TRUE((pictured ? pictured->window() : window_)->grab().toImage().save(file, "PNG", 0)) << file.toStdString();
    }
    auto found = screen::checkShown(where);
    problems_.insert(problems_.end(), found.begin(), found.end());
  }

  // The open thread's body: its grabbed text against its grabbed background.
  void lookAtBody(const std::string& name) {
    // The web view is the mail engine module's, loaded at run time: found by its class.
    QWidget* body = nullptr;
    const std::string where = name + "/" + place_;
    if (!QTest::qWaitFor(
        [&] {
          for (auto* view : window_->findChildren<QWidget*>())
            if (view->inherits("QWebEngineView") && view->isVisible() && view->width() > 0 && view->height() > 0)
              body = view;
          return body != nullptr;
        },
        20000)) {
      problems_.push_back({where, Check::contrast, "mail body", "no mail body shown"});
      return;
    }
    // The view's own picture, else what the display shows of it.
    std::optional<screen::Ink> ink;
    if (!QTest::qWaitFor(
        [&] {
          const QImage drawn = body->grab().toImage();
          ink = screen::inkContrast(drawn, drawn.rect());
          if (!ink) {
            const QPoint at = body->mapTo(window_, QPoint());
            const QImage shown =
                window_->screen()->grabWindow(window_->winId(), at.x(), at.y(), body->width(), body->height()).toImage();
            ink = screen::inkContrast(shown, shown.rect());
          }
          return ink.has_value();
        },
        20000)) {
      problems_.push_back({where, Check::contrast, "mail body", "the body was never drawn"});
      return;
    }
    if (ink->ratio < screen::kMinContrast) {
      problems_.push_back({where, Check::contrast, "mail body " + screen::widgetName(body),
                           std::to_string(ink->ratio) + ":1 (" + ink->text.name().toStdString() + " on " +
                               ink->background.name().toStdString() + ")"});
    }
  }

  // Attaches a small PDF to `composer` and waits for its chip.
  void attachAFile(shell::ComposerViewController* composer) {
    const QString file = folder_->filePath(QStringLiteral("Signed-NDA-scan.pdf"));
    if (!QFile::exists(file)) {
      QFile made(file);
      ASSERT_TRUE(made.open(QIODevice::WriteOnly));
      made.write("%PDF-1.4\n%%EOF\n");
    }
    composer->attach({QUrl::fromLocalFile(file)});
    ASSERT_TRUE(QTest::qWaitFor([&] {
      return composer->addingFiles() == 0 && !composer->findChildren<shell::AttachmentChip*>().isEmpty();
    }));
  }

  void tour(bool settingsToo) {
    auto* table = list_->table();
    table->setFocus();
    list_->moveCursor(0);
    look("list");

    window_->perform(CommandId::openThread);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isThreadOpen(); }));
    ASSERT_NO_FATAL_FAILURE(lookAtBody("thread"));
    look("thread");
    window_->perform(CommandId::back);

    // Search results come after the typing pause, on the test's clock.
    const auto searched = [&](bool any) {
      return QTest::qWaitFor([&] {
        timers_->advance(std::chrono::milliseconds(50));
        return window_->search() && list_->model() && list_->model()->generation() &&
               (list_->model()->count() > 0) == any;
      });
    };
    window_->setSearchText(QStringLiteral("the"));
    ASSERT_TRUE(searched(true));
    look("search");
    window_->setSearchText(QStringLiteral("qwertyzz"));
    ASSERT_TRUE(searched(false));
    look("search-empty");
    window_->endSearch(true);

    // An empty folder: the first of the account's folders with nothing in it.
    for (const auto& row : window_->sidebar()->rows()) {
      const auto* folder = row.folder();
      if (!folder || folder->role == bindings::ContainerRole::inbox) continue;
      window_->showSource(MainWindowController::Source{*folder}, true);
      if (QTest::qWaitFor([&] { return list_->model() && list_->model()->generation(); }) &&
          list_->model()->count() == 0) {
        look("empty-folder");
        break;
      }
    }
    window_->perform(CommandId::goInbox);
    ASSERT_TRUE(waitForRows(*window_));

    list_->moveCursor(0);
    window_->perform(CommandId::archive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->toast() && window_->toast()->isVisible(); }));
    look("toast");
    EXPECT_EQ(window_->toast()->opacity(), 1.0) << place_;
    window_->perform(CommandId::undo);

    window_->perform(CommandId::commandPalette);
    ASSERT_TRUE(window_->paletteShown());
    look("palette");
    window_->closePalette();

    window_->perform(CommandId::compose);
    auto* composer = window_->composeFlow()->composer();
    ASSERT_NE(composer, nullptr);
    composer->toField()->field()->setFocus();
    QTest::keyClicks(composer->toField()->field(), QStringLiteral("lay"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
      timers_->advance(std::chrono::milliseconds(shell::RecipientSuggestions::searchingDelayMs));
      auto* popup = composer->suggestions()->popup();
      return popup && popup->isVisible() && !composer->suggestions()->model().local.empty();
    }));
    look("composer-suggestions", composer);
    composer->suggestions()->closeAutocomplete();

    // A file attached: its chip names it and tells where its upload stands.
    ASSERT_NO_FATAL_FAILURE(attachAFile(composer));
    look("composer-attachment", composer);
    window_->composeFlow()->discardComposer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() == nullptr; }));

    if (!settingsToo) return;
    window_->perform(CommandId::settings);
    auto* settings = delegate_->settings();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    using Pane = shell::SettingsWindow::Pane;
    for (const auto& [pane, name] : {std::pair{Pane::general, "settings-general"}, std::pair{Pane::accounts, "settings-accounts"},
                                     std::pair{Pane::labels, "settings-labels"},
                                     std::pair{Pane::intelligence, "settings-intelligence"}}) {
      settings->selectTab(pane);
      ASSERT_TRUE(QTest::qWaitFor([&] { return settings->currentPane() == pane; }));
      look(name, settings);
    }
    settings->close();
  }

  std::string place_;
  bool dark_ = false;
  std::vector<screen::Problem> problems_;
  int screens_ = 0;
};

TEST_F(ScreenTour, EveryScreenHoldsItsTextsApartAndReadable) {
  const double scale = window_->devicePixelRatioF();
  for (const QSize size : {QSize(1000, 700), QSize(1600, 1000)}) {
    for (const bool dark : {false, true}) {
      screen::showAppearance(dark);
      dark_ = dark;
      window_->resize(size);
      ASSERT_TRUE(QTest::qWaitFor([&] { return window_->size() == size; })) << window_->width() << "x" << window_->height();
      place_ = std::to_string(size.width()) + "x" + std::to_string(size.height()) + (dark ? "/dark" : "/light") + "/x" +
               std::to_string(static_cast<int>(scale));
      ASSERT_NO_FATAL_FAILURE(tour(size.width() == 1000));
    }
  }
  // The shortcut sheet, and Escape closes it. The window has the keys again once the settings
  // window has closed.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  list_->table()->setFocus();
  window_->perform(CommandId::shortcutSheet);
  ASSERT_NE(window_->shortcutSheet(), nullptr);
  look("shortcuts");
  key(Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->shortcutSheet() == nullptr; }, 30000));
  EXPECT_GE(screens_, 40);

  std::vector<int> used;
  const auto left = screen::unexpected(problems_, kKnown, &used);
  for (const auto& problem : left) ADD_FAILURE() << problem.describe();
  for (std::size_t i = 0; i < kKnown.size(); ++i) {
    if (used[i] == 0)
      std::cout << "known problem no longer seen (remove its entry): " << kKnown[i].screen << " " << kKnown[i].widget
                << "\n";
  }
}

// The smallest window the program allows, light and dark: the inbox with its split tabs, every
// tab inside the list's pane and every split's name readable, and the compose sheet with a file
// attached, its rows apart.
TEST_F(ScreenTour, TheSmallestWindowHoldsTheSplitTabsAndTheComposeSheet) {
  const QSize size(MainWindowController::kMinWidth, MainWindowController::kMinHeight);
  const double scale = window_->devicePixelRatioF();
  for (const bool dark : {false, true}) {
    screen::showAppearance(dark);
    dark_ = dark;
    window_->resize(size);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->size() == size; })) << window_->width() << "x" << window_->height();
    place_ = "smallest" + std::string(dark ? "/dark" : "/light") + "/x" + std::to_string(static_cast<int>(scale));
    window_->perform(CommandId::goInbox);
    ASSERT_TRUE(waitForRows(*window_));
    ASSERT_NE(window_->splitBar(), nullptr);
    ASSERT_TRUE(window_->splitBar()->isVisible());
    list_->table()->setFocus();
    list_->moveCursor(0);
    look("list");
    // Every split's name reads: whole, or at least its first three letters before the "…".
    for (const auto split : shell::sidebar::InboxSplit::cycle()) {
      const auto* tab = window_->splitBar()->tab(split);
      const QString name = QString::fromStdString(split.title());
      const QString shown = tab->shownRuns()[1];
      const bool stub = shown.endsWith(QStringLiteral("…")) && shown.size() > 3 && name.startsWith(shown.chopped(1));
      EXPECT_TRUE(shown == name || stub) << place_ << ": " << shown.toStdString() << " of "
                                         << tab->titleText().toStdString();
    }

    window_->perform(CommandId::compose);
    auto* composer = window_->composeFlow()->composer();
    ASSERT_NE(composer, nullptr);
    ASSERT_NO_FATAL_FAILURE(attachAFile(composer));
    look("composer-attachment", composer);
    window_->composeFlow()->discardComposer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->composeFlow()->composer() == nullptr; }));
  }
  EXPECT_EQ(screens_, 4);
  for (const auto& problem : screen::unexpected(problems_, kKnown)) ADD_FAILURE() << problem.describe();
}

// The measure itself: known colour pairs, and ink read from drawn text.
TEST(ScreenCheck, ContrastOfColoursAndOfDrawnText) {
  EXPECT_NEAR(screen::contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(screen::contrastRatio(QColor(0x767676), Qt::white), 4.54, 0.01);
  EXPECT_NEAR(screen::contrastRatio(Qt::red, Qt::red), 1.0, 0.001);

  for (const auto& [ink, paper, low] : {std::tuple{QColor(0x1d1d1f), QColor(0xffffff), false},
                                        std::tuple{QColor(0x2a2a2a), QColor(0x1e1e1e), true},
                                        std::tuple{QColor(0x999999), QColor(0xffffff), true}}) {
    QImage image(200, 40, QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    painter.setPen(ink);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Priya sent the agenda"));
    painter.end();
    const auto measured = screen::inkContrast(image, image.rect());
    ASSERT_TRUE(measured.has_value());
    EXPECT_EQ(measured->background, paper);
    EXPECT_NEAR(measured->ratio, screen::contrastRatio(ink, paper), 0.5) << ink.name().toStdString();
    EXPECT_EQ(measured->ratio < screen::kMinContrast, low) << ink.name().toStdString();
  }
  QImage blank(20, 20, QImage::Format_RGB32);
  blank.fill(Qt::white);
  EXPECT_FALSE(screen::inkContrast(blank, blank.rect()).has_value());
}

// The checks on a small window: a squeezed label, a label cut on purpose with its tooltip, two
// children placed over each other, and pale text.
TEST(ScreenCheck, NamesSqueezedOverlappingAndPaleWidgets) {
  QWidget top;
  top.resize(400, 200);
  QPalette palette = top.palette();
  palette.setColor(QPalette::Window, Qt::white);
  palette.setColor(QPalette::WindowText, Qt::black);
  top.setPalette(palette);
  top.setAutoFillBackground(true);
  auto* squeezed = new QLabel(QStringLiteral("A sentence far too long for its room"), &top);
  squeezed->setGeometry(10, 10, 60, 30);
  auto* cut = new QLabel(QStringLiteral("Another sentence too long for its room"), &top);
  cut->setGeometry(10, 50, 60, 30);
  cut->setToolTip(cut->text());
  auto* pale = new QLabel(QStringLiteral("Pale"), &top);
  pale->setObjectName(QStringLiteral("pale"));
  pale->setGeometry(10, 100, 100, 30);
  pale->setStyleSheet(QStringLiteral("color: #bbbbbb"));
  auto* over = new QLabel(QStringLiteral("Over"), &top);
  over->setGeometry(90, 125, 100, 30);
  top.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));

  const auto problems = screen::check(&top, "sample/1");
  const auto has = [&](Check check, const std::string& widget) {
    return std::any_of(problems.begin(), problems.end(), [&](const screen::Problem& p) {
      return p.check == check && p.widget.find(widget) != std::string::npos;
    });
  };
  EXPECT_TRUE(has(Check::fits, "far too long"));
  EXPECT_FALSE(has(Check::fits, "Another sentence"));
  EXPECT_TRUE(has(Check::contrast, "#pale"));
  EXPECT_FALSE(has(Check::contrast, "far too long"));
  EXPECT_TRUE(has(Check::overlap, "#pale"));
  EXPECT_EQ(problems.size(), 3u);
  for (const auto& problem : problems) EXPECT_EQ(problem.screen, "sample/1");

  // Known entries take their problems out and count them.
  std::vector<int> used;
  const auto left = screen::unexpected(problems, {{"sample", Check::overlap, "Over", ""}, {"other", Check::fits, "far", ""}},
                                       &used);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(used, (std::vector<int>{1, 0}));
}

// A child running past its parent's edge is named, by any side; one inside is not, nor the
// content of a scroll area, of which its view shows a part on purpose.
TEST(ScreenCheck, NamesAChildRunningPastItsParentsEdge) {
  struct Case {
    const char* name;
    QRect child;  // in a 200x100 parent
    bool scrolled;
    bool named;
  };
  const Case cases[] = {
      {"inside", QRect(10, 10, 180, 80), false, false},
      {"touching the edges", QRect(0, 0, 200, 100), false, false},
      {"past the right edge", QRect(150, 10, 80, 30), false, true},
      {"past the bottom edge", QRect(10, 80, 50, 40), false, true},
      {"past the left edge", QRect(-20, 10, 50, 30), false, true},
      {"a scroll area's content", QRect(0, 0, 400, 300), true, false},
  };
  for (const auto& c : cases) {
    QWidget top;
    top.resize(300, 200);
    QWidget* parent = nullptr;
    if (c.scrolled) {
      auto* area = new QScrollArea(&top);
      area->setGeometry(10, 10, 200, 100);
      area->setWidgetResizable(false);
      auto* content = new QWidget;
      content->setObjectName(QStringLiteral("child"));
      content->setGeometry(c.child);
      area->setWidget(content);
    } else {
      parent = new QWidget(&top);
      parent->setGeometry(10, 10, 200, 100);
      auto* child = new QWidget(parent);
      child->setObjectName(QStringLiteral("child"));
      child->setGeometry(c.child);
    }
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    const auto problems = screen::check(&top, "edge");
    const bool named = std::any_of(problems.begin(), problems.end(), [](const screen::Problem& p) {
      return p.check == Check::outside && p.widget.find("#child") != std::string::npos;
    });
    EXPECT_EQ(named, c.named) << c.name;
  }
}

// Text under a layer that paints over it (the dim beneath the palette) is not what a person sees:
// its contrast is not read. A layer that paints nothing there (a full-size host of a small toast)
// hides nothing, nor does a layer stacked beneath the text.
TEST(ScreenCheck, TextUnderAPaintedLayerIsNotRead) {
  class Layer final : public QWidget {
   public:
    Layer(QWidget* parent, bool paints) : QWidget(parent), paints_(paints) {}

   protected:
    void paintEvent(QPaintEvent*) override {
      if (!paints_) return;
      QPainter painter(this);
      painter.fillRect(rect(), QColor(0, 0, 0, 120));
    }

   private:
    bool paints_;
  };
  for (const auto& [paints, above, hidden] :
       {std::tuple{true, true, true}, std::tuple{false, true, false}, std::tuple{true, false, false}}) {
    QWidget top;
    top.resize(300, 120);
    QPalette palette = top.palette();
    palette.setColor(QPalette::Window, Qt::white);
    top.setPalette(palette);
    top.setAutoFillBackground(true);
    auto* pale = new QLabel(QStringLiteral("Pale"), &top);
    pale->setObjectName(QStringLiteral("pale"));
    pale->setGeometry(10, 10, 100, 30);
    pale->setStyleSheet(QStringLiteral("color: #bbbbbb"));
    auto* layer = new Layer(&top, paints);
    layer->setGeometry(top.rect());
    if (!above) layer->lower();
    top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
    const auto problems = screen::check(&top, "layer");
    const bool read = std::any_of(problems.begin(), problems.end(), [](const screen::Problem& p) {
      return p.check == Check::contrast && p.widget.find("#pale") != std::string::npos;
    });
    EXPECT_EQ(read, !hidden) << "paints " << paints << ", above " << above;
  }
}

}  // namespace
}  // namespace velmorant::window
