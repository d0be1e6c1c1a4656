// The attachment preview window on files written to a temporary folder: images (capped, and
// refused without decoding when their declared size is too large), PDF pages, the first MiB of
// text as plain text, the card for anything else or for a link, stepping and closing by keys.
#include <gtest/gtest.h>

#include <array>

#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#if VELMORANT_HAVE_QTPDF
#include <QPdfWriter>
#endif

#include <velmorant/modules/program_module.hpp>
#include <velmorant/window/attachment_preview.hpp>
#include <velmorant/window/pdf_pages.hpp>

#include "module_cases.hpp"

namespace velmorant::window {
namespace {

using Kind = AttachmentPreview::Kind;

std::uint32_t crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void appendBig(QByteArray& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((value >> shift) & 0xff));
}

void appendChunk(QByteArray& png, const QByteArray& chunk) {
  appendBig(png, static_cast<std::uint32_t>(chunk.size() - 4));
  png += chunk;
  appendBig(png, crc32(chunk));
}

// A PNG whose header declares width × height and whose pixels are missing (an empty compressed
// stream): decoding it whole would need gigabytes, reading its size needs only the header.
QByteArray pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
  QByteArray header("IHDR");
  appendBig(header, width);
  appendBig(header, height);
  header.append("\x08\x06\x00\x00\x00", 5);
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  appendChunk(png, header);
  appendChunk(png, QByteArray("IDAT\x78\x9c\x03\x00\x00\x00\x00\x01", 12));
  appendChunk(png, QByteArray("IEND"));
  return png;
}

constexpr std::string_view kOnePagePdf =
    "%PDF-1.4\n"
    "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 420 595]/Contents 4 0 R>>endobj\n"
    "4 0 obj<</Length 0>>stream\n\nendstream endobj\n"
    "trailer<</Root 1 0 R>>\n"
    "%%EOF\n";

class Preview : public ::testing::Test {
 protected:
  QUrl write(const QString& name, const QByteArray& bytes) {
    QFile file(folder_.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QUrl::fromLocalFile(file.fileName());
  }
  QUrl image(const QString& name, QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = folder_.filePath(name);
    EXPECT_TRUE(picture.save(path, "PNG"));
    return QUrl::fromLocalFile(path);
  }

  QTemporaryDir folder_;
  AttachmentPreview preview_;
};

TEST_F(Preview, ImagesShowAtMostAtTheCapAndHugeOnesAreRefusedUndecoded) {
  struct Case {
    QUrl file;
    Kind kind;
    QSize shown;
  };
  const std::array cases{
      Case{image(QStringLiteral("small.png"), {300, 200}), Kind::image, {300, 200}},
      Case{image(QStringLiteral("wide.png"), {4096, 1024}), Kind::image, {2048, 512}},
      Case{write(QStringLiteral("huge.png"), pngHeaderOnly(60000, 60000)), Kind::card, {}},
      Case{write(QStringLiteral("broken.png"), pngHeaderOnly(40, 40)), Kind::card, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.fileName().toStdString());
    preview_.setFiles({c.file}, 0);
    EXPECT_EQ(preview_.kind(), c.kind);
    if (c.kind == Kind::image) EXPECT_EQ(preview_.imageLabel()->pixmap().size(), c.shown);
  }
  preview_.setFiles({cases[2].file}, 0);
  EXPECT_TRUE(preview_.cardLabel()->text().startsWith(QStringLiteral("huge.png\n")));
  EXPECT_TRUE(preview_.cardLabel()->text().endsWith(QStringLiteral("This image is too large to preview.")));
}

TEST_F(Preview, TextShowsOnlyItsFirstMebibyteAsPlainText) {
  QByteArray big(AttachmentPreview::kTextLimit, 'a');
  big += "TAIL-MARKER";
  preview_.setFiles({write(QStringLiteral("log.txt"), big)}, 0);
  ASSERT_EQ(preview_.kind(), Kind::text);
  const QString shown = preview_.textView()->toPlainText();
  EXPECT_EQ(shown.size(), AttachmentPreview::kTextLimit);
  EXPECT_FALSE(shown.contains(QStringLiteral("TAIL-MARKER")));

  // Markup is shown as its source, never rendered.
  preview_.setFiles({write(QStringLiteral("page.html"), "<html><body><b>bold</b><img src=x></body></html>")}, 0);
  ASSERT_EQ(preview_.kind(), Kind::text);
  EXPECT_TRUE(preview_.textView()->toPlainText().contains(QStringLiteral("<b>bold</b>")));
}

TEST_F(Preview, UnknownFilesAndLinksGetTheCard) {
  QByteArray binary(1000, '\0');
  for (int i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131) % 256);
  preview_.setFiles({write(QStringLiteral("blob.bin"), binary)}, 0);
  ASSERT_EQ(preview_.kind(), Kind::card);
  const QStringList lines = preview_.cardLabel()->text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], QStringLiteral("blob.bin"));
  EXPECT_EQ(lines[1], QStringLiteral("1 KB"));
  EXPECT_FALSE(lines[2].isEmpty());

  // A link is never followed, even to a readable text file.
  const QUrl target = write(QStringLiteral("secret.txt"), "do not show");
  const QString link = folder_.filePath(QStringLiteral("notes.txt"));
  ASSERT_TRUE(QFile::link(target.toLocalFile(), link));
  preview_.setFiles({QUrl::fromLocalFile(link)}, 0);
  EXPECT_EQ(preview_.kind(), Kind::card);
  EXPECT_EQ(preview_.cardLabel()->text(), QStringLiteral("notes.txt\nThis file can't be previewed."));
  EXPECT_TRUE(preview_.textView()->toPlainText().isEmpty());
}

TEST_F(Preview, PdfPagesAreDrawnWhenQtPdfIsThere) {
  preview_.setFiles({write(QStringLiteral("contract.pdf"), QByteArray(kOnePagePdf.data(), kOnePagePdf.size()))}, 0);
#if VELMORANT_HAVE_QTPDF
  ASSERT_EQ(preview_.kind(), Kind::pdf);
  EXPECT_EQ(preview_.pdfPagesShown(), 1);
#else
  EXPECT_EQ(preview_.kind(), Kind::card);
#endif
}

#if VELMORANT_HAVE_QTPDF
// A PDF module that cannot be used (missing, no library, not a module of ours, built for another
// version)
// gives the PDF the card that says it cannot be previewed; the module beside the program draws it
// again once it is the one looked for.
TEST_F(Preview, APdfModuleThatCannotBeUsedGivesTheCard) {
  const QUrl pdf = write(QStringLiteral("contract.pdf"), QByteArray(kOnePagePdf.data(), kOnePagePdf.size()));
  struct Case {
    const char* name;
    QString file;
  };
  const std::array cases{
      Case{"missing", folder_.filePath(QStringLiteral("velmorant-pdf.so"))},
      Case{"not a library", modules::testing::textFileAt(folder_.filePath(QStringLiteral("not-a-module.so")))},
      Case{"another library", modules::testing::anotherLibrary()},
      Case{"another interface version", modules::testing::otherVersionModule()},
  };
  struct Beside {
    ~Beside() { pdfModule().useFile(QString()); }
  } beside;
  for (const Case& c : cases) {
    ASSERT_FALSE(c.file.isEmpty()) << c.name;  // never the module beside the program
    pdfModule().useFile(c.file);
    auto pages = pdfPages();
    ASSERT_FALSE(pages.has_value()) << c.name;
    preview_.setFiles({pdf}, 0);
    EXPECT_EQ(preview_.kind(), Kind::card) << c.name;
    EXPECT_EQ(preview_.pdfPagesShown(), 0) << c.name;
    EXPECT_TRUE(preview_.cardLabel()->text().startsWith(QStringLiteral("contract.pdf\n"))) << c.name;
    EXPECT_TRUE(preview_.cardLabel()->text().endsWith(QStringLiteral("\nThis file can't be previewed."))) << c.name;
  }
  pdfModule().useFile(QString());
  preview_.setFiles({pdf}, 0);
  EXPECT_EQ(preview_.kind(), Kind::pdf);
  EXPECT_EQ(preview_.pdfPagesShown(), 1);
}

// A PDF of `pages` A4 pages, each with its number written on it.
QUrl pdfOfPages(const QString& path, int pages) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  QPainter painter(&writer);
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) writer.newPage();
    painter.drawText(QPointF(100, 200), QStringLiteral("Page %1").arg(page));
  }
  painter.end();
  return QUrl::fromLocalFile(path);
}

// On a PDF of several pages the up and down keys go from page to page and the page keys scroll by
// a screen; left and right still step files, and a one-page PDF leaves up and down to stepping.
TEST_F(Preview, KeysScrollTheManyPagesOfAPdfAndArrowsSidewaysStepFiles) {
  const QList<QUrl> files{write(QStringLiteral("a.txt"), "a"), pdfOfPages(folder_.filePath(QStringLiteral("three.pdf")), 3),
                          write(QStringLiteral("one.pdf"), QByteArray(kOnePagePdf.data(), kOnePagePdf.size()))};
  preview_.setFiles(files, 1);
  preview_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview_));
  ASSERT_EQ(preview_.kind(), Kind::pdf);
  ASSERT_EQ(preview_.pdfPagesShown(), 3);
  QCoreApplication::processEvents();
  const std::vector<int> tops = preview_.pdfPageTops();
  ASSERT_EQ(tops.size(), 3u);
  QScrollBar* bar = preview_.pdfScroll()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), tops[2] - bar->pageStep());  // the pages are taller than the window
  EXPECT_EQ(bar->value(), 0);

  struct Case {
    Qt::Key key;
    int value;  // the scroll position after the key; -1: the end
  };
  const int step = bar->pageStep();
  for (const auto& [key, value] : {Case{Qt::Key_Down, tops[1]}, Case{Qt::Key_Down, tops[2]}, Case{Qt::Key_Up, tops[1]},
                                   Case{Qt::Key_Up, 0}, Case{Qt::Key_Up, 0}, Case{Qt::Key_Down, tops[1]},
                                   Case{Qt::Key_Home, 0}, Case{Qt::Key_PageDown, step},
                                   Case{Qt::Key_PageDown, 2 * step}, Case{Qt::Key_PageUp, step}, Case{Qt::Key_End, -1},
                                   Case{Qt::Key_Down, -1}, Case{Qt::Key_Home, 0}}) {
    QTest::keyClick(&preview_, key);
    EXPECT_EQ(bar->value(), value < 0 ? bar->maximum() : std::min(value, bar->maximum())) << key;
    EXPECT_EQ(preview_.currentIndex(), 1) << key;
  }

  QTest::keyClick(&preview_, Qt::Key_Right);
  EXPECT_EQ(preview_.currentIndex(), 2);
  EXPECT_EQ(preview_.pdfPagesShown(), 1);
  QTest::keyClick(&preview_, Qt::Key_Up);  // one page: the arrow steps back
  EXPECT_EQ(preview_.currentIndex(), 1);
  EXPECT_EQ(bar->value(), 0);  // a PDF shows from its start
  QTest::keyClick(&preview_, Qt::Key_Left);
  EXPECT_EQ(preview_.currentIndex(), 0);
}
#endif

TEST_F(Preview, ArrowsStepSpaceAndEscapeCloseOtherKeysGoOutWithTheShownFile) {
  const QList<QUrl> files{write(QStringLiteral("a.txt"), "a"), write(QStringLiteral("b.txt"), "b"),
                          write(QStringLiteral("c.txt"), "c")};
  QList<QUrl> moved;
  QList<QUrl> keyed;
  preview_.onMoved = [&](const QUrl& file) { moved << file; };
  preview_.onKey = [&](QKeyEvent* event, const QUrl& file) {
    if (event->key() != Qt::Key_O) return false;
    keyed << file;
    return true;
  };
  preview_.setFiles(files, 1);
  preview_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&preview_));
  struct Step {
    Qt::Key key;
    int index;
  };
  for (const auto& [key, index] : {Step{Qt::Key_Right, 2}, Step{Qt::Key_Right, 2}, Step{Qt::Key_Left, 1},
                                   Step{Qt::Key_Up, 0}, Step{Qt::Key_Up, 0}, Step{Qt::Key_Down, 1}}) {
    QTest::keyClick(&preview_, key);
    EXPECT_EQ(preview_.currentIndex(), index);
  }
  EXPECT_EQ(moved, (QList<QUrl>{files[2], files[1], files[0], files[1]}));
  EXPECT_EQ(preview_.textView()->toPlainText(), QStringLiteral("b"));
  QTest::keyClick(&preview_, Qt::Key_O);
  EXPECT_EQ(keyed, QList<QUrl>{files[1]});

  // An index outside the new list keeps the place.
  preview_.setFiles(files, 7);
  EXPECT_EQ(preview_.currentIndex(), 1);

  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Escape}) {
    preview_.show();
    ASSERT_TRUE(preview_.isVisible());
    QTest::keyClick(&preview_, key);
    EXPECT_FALSE(preview_.isVisible());
  }
}

}  // namespace
}  // namespace velmorant::window
