#include "velmorant/window/pdf_pages.hpp"

#include "velmorant/modules/program_module.hpp"

namespace velmorant::window {

modules::ProgramModule& pdfModule() {
  static modules::ProgramModule shared({kPdfModule, kPdfEntry, kPdfInterfaceVersion, "PDF module", nullptr});
  return shared;
}

std::expected<PdfPages*, QString> pdfPages() {
  auto opened = pdfModule().get();
  if (!opened) return std::unexpected(opened.error());
  return static_cast<PdfPages*>(*opened);
}

}  // namespace velmorant::window
