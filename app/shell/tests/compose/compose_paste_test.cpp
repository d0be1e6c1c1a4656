#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QMimeData>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include <velmorant/testing/temp_folder.hpp>

#include "compose/compose_support.hpp"
#include "velmorant/shell/compose/paste_reader.hpp"
#include "velmorant/shell/compose/pasted_pictures.hpp"

namespace velmorant::shell {
namespace {

using bindings::FontChoice;
using bindings::SizeStep;
using bindings::TextColor;
using bindings::TextRun;
using namespace testing;

// A page copied from a browser: a heading, styled text, a link, a list, a quote, a table, a
// picture that points at a local file, and a font nobody has.
constexpr const char* kBrowserHtml = R"(<html><head><style>p { margin: 0 }</style></head><body>
<h1>Title</h1>
<p style="font-family: Georgia, serif; font-size: 16px">Body <b>bold</b> <a href="https://example.com">link</a>
<span style="color: #e00000">red</span> <span style="color: #333333">grey</span></p>
<ul><li>one</li><li>two</li></ul>
<blockquote>quoted</blockquote>
<table><tr><td>c1</td><td>c2</td></tr></table>
<p><img src="file:///etc/hostname">after picture</p>
<p style="font-family: 'Comic Sans MS'; font-size: 28px">foreign</p>
</body></html>)";

// A paragraph copied from a word processor.
constexpr const char* kOfficeHtml = R"(<html xmlns:o="urn:schemas-microsoft-com:office:office"><body lang=EN-US>
<p class=MsoNormal><span style='font-size:11.0pt;font-family:"Times New Roman",serif'>Office <i>text</i></span></p>
<p class=MsoListParagraph style='mso-list:l0 level1 lfo1'><span style='font-size:28.0pt;font-family:"Courier New",monospace;color:#0070C0'>code</span></p>
</body></html>)";

class ComposePasteTest : public EditorTest {
 protected:
  ComposePasteTest() {
    pictures = std::make_shared<PastedPictures>(folder.path());
    editor().setPastedPictures(pictures);
    editor().onPasteFiles = [this](const QList<QUrl>& urls) { pasted.push_back(urls); };
  }
  void paste(QMimeData* data) {
    QApplication::clipboard()->setMimeData(data);
    editor().paste();
  }
  static QImage screenshot(QColor colour) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return image;
  }
  std::vector<TextRun> spansOf(std::size_t block) {
    return std::get<bindings::DocBlock::Text>(editor().composeDoc().blocks.at(block).value).block.spans;
  }

  velmorant::testing::TempFolder folder{"velmorant-compose"};
  std::shared_ptr<PastedPictures> pictures;
  std::vector<QList<QUrl>> pasted;
};

TEST_F(ComposePasteTest, CopiedFilesBecomeAttachmentsNotText) {
  editor().load(plainDoc({"body"}));
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile("/tmp/a.pdf"), QUrl::fromLocalFile("/tmp/b c.txt")});
  data->setText(QStringLiteral("/tmp/a.pdf\n/tmp/b c.txt"));
  paste(data);
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_EQ(pasted[0], (QList<QUrl>{QUrl::fromLocalFile("/tmp/a.pdf"), QUrl::fromLocalFile("/tmp/b c.txt")}));
  EXPECT_EQ(editor().toPlainText(), QStringLiteral("body"));
}

TEST_F(ComposePasteTest, EachScreenshotGetsItsOwnPrivateFile) {
  editor().load(plainDoc({""}));
  for (const QColor colour : {QColor(Qt::red), QColor(Qt::blue)}) {
    auto* data = new QMimeData;
    data->setImageData(screenshot(colour));
    paste(data);
  }
  ASSERT_EQ(pasted.size(), 2u);
  const QString first = pasted[0].front().toLocalFile();
  const QString second = pasted[1].front().toLocalFile();
  EXPECT_NE(first, second);
  for (const auto& [path, colour] : {std::pair{first, QColor(Qt::red)}, std::pair{second, QColor(Qt::blue)}}) {
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Pasted image.png"));
    const QImage read(path);
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.pixelColor(5, 5), colour);
    struct stat info {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  struct stat folderInfo {};
  ASSERT_EQ(::stat(pictures->folder().c_str(), &folderInfo), 0);
  EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
  EXPECT_EQ(editor().toPlainText(), QString());
  // Once the copies are made the files go, each with its own folder.
  EXPECT_TRUE(pictures->release(first.toStdString()));
  EXPECT_FALSE(QFileInfo::exists(first));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(first).path()));
  EXPECT_TRUE(QFileInfo::exists(second));
}

TEST_F(ComposePasteTest, APictureWithTextPastesTheText) {
  editor().load(plainDoc({""}));
  auto* data = new QMimeData;
  data->setImageData(screenshot(Qt::green));
  data->setText(QStringLiteral("caption"));
  paste(data);
  EXPECT_TRUE(pasted.empty());
  EXPECT_EQ(editor().toPlainText(), QStringLiteral("caption"));
}

TEST_F(ComposePasteTest, WithoutAReceiverFilesAndPicturesChangeNothing) {
  editor().onPasteFiles = nullptr;
  editor().load(plainDoc({"body"}));
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile("/tmp/a.pdf")});
  paste(files);
  auto* picture = new QMimeData;
  picture->setImageData(screenshot(Qt::red));
  paste(picture);
  EXPECT_EQ(editor().toPlainText(), QStringLiteral("body"));
  EXPECT_FALSE(std::filesystem::exists(pictures->folder()));
}

TEST_F(ComposePasteTest, BrowserHtmlIsSnappedToTheComposersStyles) {
  editor().load(bindings::ComposeDoc{});
  auto* data = new QMimeData;
  data->setHtml(QString::fromUtf8(kBrowserHtml));
  data->setText(QStringLiteral("Title Body bold link red grey one two quoted c1 c2 after picture foreign"));
  paste(data);
  const std::vector<std::string> lines = paragraphs(editor());
  for (const std::string& line : lines) EXPECT_EQ(line.substr(0, 2), "p|") << line;
  EXPECT_FALSE(editor().toPlainText().contains(QChar::ObjectReplacementCharacter));
  EXPECT_FALSE(editor().toPlainText().contains(u'\u2022'));
  const bindings::ComposeDoc doc = editor().composeDoc();
  std::map<std::string, TextRun> byText;
  for (const auto& block : doc.blocks) {
    for (const TextRun& r : std::get<bindings::DocBlock::Text>(block.value).block.spans) {
      EXPECT_FALSE(r.link) << r.text;
      byText[r.text] = r;
    }
  }
  ASSERT_TRUE(byText.contains("Title"));
  EXPECT_TRUE(byText["Title"].bold);
  EXPECT_EQ(byText["Title"].size, SizeStep::heading);
  ASSERT_TRUE(byText.contains("bold"));
  EXPECT_TRUE(byText["bold"].bold);
  EXPECT_EQ(byText["bold"].font, FontChoice::serif);
  EXPECT_EQ(byText["bold"].size, std::nullopt);  // 16px stays the normal size
  ASSERT_TRUE(byText.contains("red"));
  EXPECT_EQ(byText["red"].color, TextColor::red);
  const auto grey = std::find_if(byText.begin(), byText.end(), [](const auto& entry) {
    return entry.first.find("grey") != std::string::npos;
  });
  ASSERT_NE(grey, byText.end());
  EXPECT_EQ(grey->second.color, std::nullopt);
  ASSERT_TRUE(byText.contains("foreign"));
  EXPECT_EQ(byText["foreign"].font, std::nullopt);
  EXPECT_EQ(byText["foreign"].size, SizeStep::heading);
  for (const char* text : {"one", "two", "quoted", "c1", "c2", "after picture"}) EXPECT_TRUE(byText.contains(text)) << text;
  // One undo takes the whole paste back.
  editor().undo();
  EXPECT_TRUE(editor().toPlainText().isEmpty());
}

TEST_F(ComposePasteTest, OfficeHtmlKeepsTraitsAndSnapsSizes) {
  editor().load(bindings::ComposeDoc{});
  auto* data = new QMimeData;
  data->setHtml(QString::fromUtf8(kOfficeHtml));
  paste(data);
  EXPECT_EQ(paragraphs(editor()), (std::vector<std::string>{"p|Office text", "p|code"}));
  const auto first = spansOf(0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].font, FontChoice::serif);
  EXPECT_EQ(first[0].size, SizeStep::small);
  EXPECT_TRUE(first[1].italic);
  const auto second = spansOf(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].font, FontChoice::mono);
  EXPECT_EQ(second[0].size, SizeStep::heading);
  EXPECT_EQ(second[0].color, TextColor::blue);
}

TEST_F(ComposePasteTest, PlainTextTakesTheTypingFormat) {
  editor().load(plainDoc({"x"}));
  moveToEnd();
  editor().performFormat(bindings::CommandId::bold);
  auto* data = new QMimeData;
  data->setText(QStringLiteral(" pasted"));
  paste(data);
  const auto spans = spansOf(0);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[1].text, " pasted");
  EXPECT_TRUE(spans[1].bold);
}

TEST_F(ComposePasteTest, RtfAloneComesInAsPlainText) {
  editor().load(bindings::ComposeDoc{});
  auto* data = new QMimeData;
  data->setData(QStringLiteral("text/rtf"),
                R"({\rtf1\ansi\deff0{\fonttbl{\f0 Times;}}{\colortbl;\red255\green0\blue0;}{\*\generator x;}
\f0\fs24 Hello {\b bold} caf\'e9\par Second \u8364? line\tab end}
)");
  paste(data);
  EXPECT_EQ(paragraphs(editor()), (std::vector<std::string>{"p|Hello bold caf\u00e9", "p|Second \u20ac line\tend"}));
}

TEST(ComposePasteReader, RtfControlsAndGroups) {
  struct Case {
    const char* rtf;
    const char* text;
  };
  const std::vector<Case> cases = {
      {R"({\rtf1 plain})", "plain"},
      {R"({\rtf1 a\line b})", "a\nb"},
      {R"({\rtf1 \{braces\} and \\})", "{braces} and \\"},
      {R"({\rtf1{\info{\title T}}body})", "body"},
      {R"({\rtf1\uc2 x\u1576\'3f\'3fy})", "x\u0628y"},
      {R"({\rtf1 unterminated \)", "unterminated "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plainTextOfRtf(c.rtf), QString::fromUtf8(c.text)) << c.rtf;
}

TEST(ComposePastedPictures, RefusesAFolderThatIsALinkOrSomeoneElses) {
  platform::testing::app();
  velmorant::testing::TempFolder root("velmorant-compose");
  velmorant::testing::TempFolder elsewhere("velmorant-compose");
  std::filesystem::create_directory_symlink(elsewhere.path(), root.path() / "velmorant-pasted");
  const PastedPictures pictures(root.path());
  const auto written = pictures.write("png");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  // A folder of ours that others could enter is narrowed first.
  velmorant::testing::TempFolder other("velmorant-compose");
  std::filesystem::create_directory(other.path() / "velmorant-pasted");
  std::filesystem::permissions(other.path() / "velmorant-pasted", std::filesystem::perms(0755));
  const PastedPictures widened(other.path());
  const auto path = widened.write("png bytes");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(std::filesystem::status(widened.folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  // Only its own files are released.
  EXPECT_FALSE(widened.release(other.path() / "velmorant-pasted" / "Pasted image.png"));
  EXPECT_FALSE(widened.release("/etc/hostname"));
  EXPECT_TRUE(widened.release(*path));
}

}  // namespace
}  // namespace velmorant::shell
