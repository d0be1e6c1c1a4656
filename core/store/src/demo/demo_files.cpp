// The demo files and the seeding entry point: the mailbox in one write job, then the bytes of
// the attachments that carry demo files (the redlines and the cover here, the others made in
// demo_documents.cpp).
#include <array>
#include <vector>

#include <fmt/format.h>

#include "demo_documents.hpp"

#include "velmorant/store/content/blob_files.hpp"
#include "velmorant/store/foundation/connection_setup.hpp"
#include "velmorant/store/ai/content_reads.hpp"
#include "velmorant/store/demo/demo_content.hpp"
#include "velmorant/store/demo/demo_mailbox.hpp"
#include "velmorant/store/foundation/read.hpp"
#include "velmorant/store/foundation/store_jobs.hpp"
#include "velmorant/store/foundation/writer.hpp"

namespace velmorant {
namespace demo {
namespace {

// A one-page PDF 1.4 without a cross-reference table; the stream's length counts its line feed.
constexpr std::string_view kRedlinesPdf =
    "%PDF-1.4\n"
    "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 420 595]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
    "4 0 obj<</Length 62>>stream\n"
    "BT /F1 18 Tf 48 520 Td (Retainer Q1: redlines \\(demo\\)) Tj ET\n"
    "endstream endobj\n"
    "5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\n"
    "trailer<</Root 1 0 R>>\n"
    "%%EOF\n";
static_assert(kRedlinesPdf.size() == 408);

// One fully transparent grey-and-alpha pixel: signature, IHDR, one IDAT, IEND.
constexpr std::array<std::uint8_t, 68> kCoverPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00, 0x00, 0xb5, 0x1c, 0x0c, 0x02, 0x00,
    0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0x60, 0x00, 0x00, 0x00, 0x06, 0x00,
    0x02, 0x30, 0x81, 0xd0, 0x2f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

}  // namespace

std::span<const std::uint8_t> redlines_pdf() {
  return {reinterpret_cast<const std::uint8_t*>(kRedlinesPdf.data()), kRedlinesPdf.size()};
}

std::span<const std::uint8_t> cover_png() { return kCoverPng; }

Status attach_demo_files(Store& store) {
  auto missing = read::with_reader(*store.readers, [](db::Connection& conn) {
    return queries::demo_attachments_without_blob(conn, kCoverContentId);
  });
  if (!missing) return std::unexpected(missing.error());
  for (const AttachmentFetchRef& ref : *missing) {
    const auto made = demo_file(ref.attachment_remote_id);
    const auto bytes = made.empty() ? cover_png() : made;
    auto stored = blobs::store_attachment_bytes(store, ref.attachment_id, ref.message_remote_id,
                                                ref.attachment_remote_id, bytes);
    if (!stored) return std::unexpected(stored.error());
  }
  return {};
}

}  // namespace demo

namespace store {
Result<std::int64_t> seed_demo_mailbox(Store& store, std::uint32_t filler_count) {
  if (filler_count > kMaxDemoFillers) {
    return std::unexpected(CoreError::invalid_argument(
        fmt::format("a demo mailbox has at most {} filler messages, not {}", kMaxDemoFillers, filler_count)));
  }
  touch_clock(store);
  // The seeding is one transaction: the writer's page cache is large for its length.
  auto cache = [&store](std::string_view pragma) {
    return writer::call(store.writer, /*background=*/false, [pragma](WriteTx& tx) { return tx.conn.exec(pragma); });
  };
  if (auto ok = cache(db::kLargeCache); !ok) return std::unexpected(ok.error());
  auto account = writer::call(store.writer, /*background=*/false,
                              [filler_count](WriteTx& tx) { return jobs::seed_demo_mailbox(tx, filler_count); });
  if (auto ok = cache(db::kWriterCache); !ok && account) return std::unexpected(ok.error());
  if (!account) return account;
  if (auto ok = demo::attach_demo_files(store); !ok) return std::unexpected(ok.error());
  return account;
}
}  // namespace store

}  // namespace velmorant
