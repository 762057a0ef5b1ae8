// The chunked answer buffer: joining across chunks, and the spare room the
// answer's head and tail are written into.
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

}  // namespace
}  // namespace tw::test
