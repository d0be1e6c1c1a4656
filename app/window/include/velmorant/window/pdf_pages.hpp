// The pages of a PDF drawn as images. Qt PDF (and what it brings: Qt Network, OpenJPEG) lives in a
// module of its own, "velmorant-pdf.so", opened when the first PDF is previewed, so that a launch
// maps none of it. Its one exported function, `void* velmorant_pdf(int interfaceVersion)`, answers
// the process's `PdfPages` (velmorant/modules/program_module.hpp opens it). Main thread only.
#pragma once

#include <expected>
#include <vector>

#include <QImage>
#include <QString>

namespace velmorant::modules {
class ProgramModule;
}

namespace velmorant::window {

inline constexpr char kPdfModule[] = "velmorant-pdf.so";
inline constexpr char kPdfEntry[] = "velmorant_pdf";
inline constexpr int kPdfInterfaceVersion = 1;

struct PdfPage {
  int index = 0;  // from 0, in the document
  QImage image;
};

class PdfPages {
 public:
  virtual ~PdfPages() = default;
  // The first `pageLimit` pages of the PDF at `path`, each drawn `width` pixels wide and at most
  // `maxHeight` high; a page that cannot be drawn is left out, and a file that is no readable PDF
  // gives none.
  [[nodiscard]] virtual std::vector<PdfPage> firstPages(const QString& path, int pageLimit, int width, int maxHeight) = 0;
};

// The process's PDF module, found beside the program or in the install's library folder.
[[nodiscard]] modules::ProgramModule& pdfModule();

// The process's pages, the module opened on the first call; a clear text when it cannot be.
[[nodiscard]] std::expected<PdfPages*, QString> pdfPages();

}  // namespace velmorant::window
