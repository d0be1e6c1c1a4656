// The thread drag format: the written text, and the reader's tolerance of damaged text.
#include <gtest/gtest.h>

#include <QMimeData>

#include <optional>

#include "velmorant/shell/list/thread_drag.hpp"

namespace velmorant::shell::list {
namespace {

using Payload = ThreadDrag::Payload;

TEST(ThreadDrag, WritesOnlyItsTypeAndReadsItBack) {
  const auto item = ThreadDrag::makeItem(7, {1201, 1187});
  EXPECT_EQ(item->formats(), QStringList{"co.tevrin.velmorant.threads"});
  EXPECT_EQ(item->data("co.tevrin.velmorant.threads"), QByteArray("7,1201,1187"));
  EXPECT_EQ(ThreadDrag::payload(item.get()), (Payload{7, {1201, 1187}}));

  const auto extremes = ThreadDrag::makeItem(-3, {INT64_MAX, INT64_MIN, 0});
  EXPECT_EQ(extremes->data("co.tevrin.velmorant.threads"),
            QByteArray("-3,9223372036854775807,-9223372036854775808,0"));
  EXPECT_EQ(ThreadDrag::payload(extremes.get()), (Payload{-3, {INT64_MAX, INT64_MIN, 0}}));
}

TEST(ThreadDrag, ReadsDamagedTextPieceByPiece) {
  struct Case {
    const char* text;
    std::optional<Payload> expected;
  };
  const Case cases[] = {
      {"3,10,11", Payload{3, {10, 11}}},
      {"3,,10,", Payload{3, {10}}},
      {",,3,10", Payload{3, {10}}},
      {"3,x,10", Payload{3, {10}}},
      {"3,x", std::nullopt},
      {"3", std::nullopt},
      {"", std::nullopt},
      {"+3,-4", Payload{3, {-4}}},
      {" 3,4", std::nullopt},
      {"3,4 ,5", Payload{3, {5}}},
      {"3,+-4,--5,+,-,4", Payload{3, {4}}},
      {"3,9223372036854775807", Payload{3, {INT64_MAX}}},
      {"3,92233720368547758070", std::nullopt},
      {"3,9223372036854775808,5", Payload{3, {5}}},
      {"3,-9223372036854775809,5", Payload{3, {5}}},
      {"3,١٢,5", Payload{3, {5}}},
      {"0x10,3,4", Payload{3, {4}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThreadDrag::parse(QString::fromUtf8(c.text)), c.expected) << c.text;
  }
}

TEST(ThreadDrag, DataWithoutTheTypeGivesNothing) {
  QMimeData other;
  other.setText("3,10,11");
  EXPECT_EQ(ThreadDrag::payload(&other), std::nullopt);
  EXPECT_EQ(ThreadDrag::payload(nullptr), std::nullopt);
}

}  // namespace
}  // namespace velmorant::shell::list
