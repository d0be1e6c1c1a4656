#include "velmorant/render/cid_resolver.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace velmorant::render {
namespace {

// Over a real core on an empty mailbox: a message the core does not know yields no image (the
// core's failure is swallowed), the same as an image not stored yet.
TEST(CoreInlineImages, UnknownImagesYieldNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  bindings::Core core(bindings::CoreConfig{dir.path().toStdString()}, nullptr, nullptr, nullptr, nullptr, nullptr);
  CoreInlineImages images(core, 424242);
  EXPECT_FALSE(images.image("part1@example.test").has_value());
  EXPECT_FALSE(images.image("").has_value());
}

}  // namespace
}  // namespace velmorant::render
