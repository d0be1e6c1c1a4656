// The release exports of the interface objects through the C ABI: a handle that is not a live
// object of the export's kind is refused with code 2 and touches nothing; a clone and its original
// are each released once, and a third release is refused.
#include <gtest/gtest.h>

#include <string>

#include "export_args_support.hpp"

namespace velmorant::export_args {
namespace {

struct ReleaseExport {
  std::string_view kind;
  Release release;
};

const ReleaseExport kReleases[] = {{"Core", &velmorant_core_free},
                                   {"AiEngine", &velmorant_ai_engine_free},
                                   {"MailView", &velmorant_mail_view_free},
                                   {"SearchSession", &velmorant_search_session_free},
                                   {"ProposedRule", &velmorant_proposed_rule_free}};

Outcome release_once(Release release, std::uint64_t handle) {
  VelmorantCallStatus status{};
  release(handle, &status);
  return finish(status);
}

TEST(ExportReleases, HandlesThatAreNotLiveObjectsOfTheKindAreRefused) {
  const LiveObjects live;
  for (const ReleaseExport& r : kReleases) {
    for (const BadHandle& bad : bad_handles(r.kind, false)) {
      const Outcome outcome = release_once(r.release, bad.handle);
      EXPECT_EQ(outcome.code, 2) << r.kind << ": " << bad.what;
      EXPECT_FALSE(outcome.message.empty()) << r.kind << ": " << bad.what;
      if (!bad.owner.empty()) release_object(bad.owner, bad.handle);
    }
    // The live object is still there.
    EXPECT_EQ(release_once(r.release, live_clone(r.kind)).code, 0) << r.kind;
  }
}

TEST(ExportReleases, ACloneAndItsOriginalAreEachReleasedOnce) {
  const LiveObjects live;
  for (const ReleaseExport& r : kReleases) {
    const std::uint64_t handle = fresh_object(r.kind);
    VelmorantCallStatus status{};
    const std::uint64_t clone = velmorant_object_clone(handle, &status);
    ASSERT_EQ(finish(status).code, 0) << r.kind;
    EXPECT_EQ(release_once(r.release, clone).code, 0) << r.kind;
    EXPECT_EQ(release_once(r.release, handle).code, 0) << r.kind;
    EXPECT_EQ(release_once(r.release, handle).code, 2) << r.kind << ": a third release";
  }
}

}  // namespace
}  // namespace velmorant::export_args
