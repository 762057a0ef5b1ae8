// The chunked answer buffer: joining across chunks, the spare room the
// answer's closing fields are written into, and how the chunks grow.
#include <gtest/gtest.h>

#include "db/common/text_chunks.hpp"

namespace tw::test {
namespace {

TEST(TextChunksTest, JoinsAppendsAcrossChunkBoundaries) {
  db::TextChunks chunks;
  std::string piece(1000, 'a');
  piece.back() = 'z';
  std::string expected;
  for (int i = 0; i < 40000; ++i) {  // about 40 MB: several chunks
    chunks.append(piece);
    expected += piece;
  }
  EXPECT_EQ(chunks.size(), expected.size());
  EXPECT_EQ(chunks.take(), expected);
  EXPECT_EQ(chunks.size(), 0u);
}

TEST(TextChunksTest, TheJoinedTextLeavesRoomForTheAnswer) {
  // Small and large texts alike: without the room the answer is copied
  // once more when it is built, which doubles the peak of a large result.
  for (std::size_t n : {std::size_t{0}, std::size_t{10}, std::size_t{3} << 20}) {
    db::TextChunks chunks;
    chunks.append(std::string(n, 'x'));
    std::string text = chunks.take();
    EXPECT_EQ(text.size(), n);
    EXPECT_GE(text.capacity(), n + db::kAnswerHeadroom) << n;
  }
}

TEST(TextChunksTest, ChunksGrowToAQuarterMebibyteAndNoFurther) {
  // The chunk being copied out is alive beside the joined text: past
  // 256 KiB it would be a large part of a result of a few megabytes.
  constexpr std::size_t K = 1024;
  struct Case {
    std::size_t bytes;
    std::size_t chunks;
  } cases[] = {
      {1, 1},           {64 * K, 1},      {64 * K + 1, 2}, {192 * K, 2},
      {192 * K + 1, 3}, {448 * K + 1, 4}, {1024 * K, 6},   {(192 + 256 * 40) * K, 42},
  };
  for (const auto& c : cases) {
    db::TextChunks chunks;
    std::string piece(1000, 'q');
    for (std::size_t n = c.bytes; n;) {
      std::size_t k = std::min(n, piece.size());
      chunks.append(std::string_view(piece).substr(0, k));
      n -= k;
    }
    EXPECT_EQ(chunks.chunk_count(), c.chunks) << c.bytes;
    EXPECT_EQ(chunks.take().size(), c.bytes);
    EXPECT_EQ(chunks.chunk_count(), 0u);
  }
}

}  // namespace
}  // namespace tw::test
