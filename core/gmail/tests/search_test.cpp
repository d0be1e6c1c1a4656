#include "search.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmorant::gmail {
namespace {

// A file kind becomes Gmail's attachment search by file name, one name per extension of the kind,
// any of them (https://support.google.com/mail/answer/7190: has:attachment, filename:, and braces
// for OR); Gmail matches names more loosely than the kind does, so the filter is named unapplied.
TEST(GmailQuery, AFileKindIsAnAttachmentNamedByAnyOfItsExtensions) {
  struct Case {
    FileKind kind;
    const char* text;
  };
  const Case cases[] = {
      {FileKind::pdf, "has:attachment {filename:pdf}"},
      {FileKind::document,
       "has:attachment {filename:doc filename:docx filename:pages filename:odt filename:rtf filename:txt}"},
      {FileKind::spreadsheet,
       "has:attachment {filename:xls filename:xlsx filename:xlsm filename:numbers filename:ods filename:csv}"},
      {FileKind::presentation, "has:attachment {filename:ppt filename:pptx filename:key filename:odp}"},
      {FileKind::image,
       "has:attachment {filename:jpg filename:jpeg filename:png filename:gif filename:heic filename:heif "
       "filename:webp filename:tif filename:tiff filename:bmp}"},
      {FileKind::archive, "has:attachment {filename:zip filename:rar filename:7z filename:tar filename:gz filename:tgz}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SearchQuery query;
    query.file_kind = c.kind;
    const auto written = write_query(query);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->text, c.text);
    EXPECT_EQ(written->unapplied, std::vector<std::uint8_t>{search_filter::kFileKind});
  }
}

}  // namespace
}  // namespace velmorant::gmail
