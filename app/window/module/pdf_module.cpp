// The PDF module's one entry point (see velmorant/window/pdf_pages.hpp): pages drawn with Qt PDF.
#include <algorithm>

#include <QPdfDocument>

#include "velmorant/window/pdf_pages.hpp"

namespace velmorant::window {
namespace {

class QtPdfPages final : public PdfPages {
 public:
  std::vector<PdfPage> firstPages(const QString& path, int pageLimit, int width, int maxHeight) override {
    std::vector<PdfPage> pages;
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None || document.pageCount() <= 0) return pages;
    const int count = std::min(document.pageCount(), pageLimit);
    for (int page = 0; page < count; ++page) {
      const QSizeF points = document.pagePointSize(page);
      if (points.width() <= 0 || points.height() <= 0) continue;
      const QSize size(width, static_cast<int>(width * points.height() / points.width()));
      QImage image = document.render(page, size.boundedTo(QSize(width, maxHeight)));
      if (!image.isNull()) pages.push_back({page, std::move(image)});
    }
    return pages;
  }
};

}  // namespace
}  // namespace velmorant::window

extern "C" __attribute__((visibility("default"))) void* velmorant_pdf(int interfaceVersion) {
  if (interfaceVersion != velmorant::window::kPdfInterfaceVersion) return nullptr;
  static velmorant::window::QtPdfPages pages;
  return static_cast<velmorant::window::PdfPages*>(&pages);
}
