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

TEST(TextChunksTest, ChunksStayAnEighthOfTheTextAndAtMostSixteenMebibytes) {
  // The chunk being copied out is alive beside the joined text: it must
  // stay small against it, while a large text takes few mappings.
  constexpr std::size_t K = 1024, M = K * K;
  struct Case {
    std::size_t held;
    std::size_t next;
  } cases[] = {
      {0, 64 * K},          {1, 64 * K},      {512 * K, 64 * K}, {1 * M, 128 * K},  {1 * M + 1, 128 * K},
      {2 * M - 1, 128 * K}, {2 * M, 256 * K}, {100 * M, 8 * M},  {128 * M, 16 * M}, {4096 * M, 16 * M},
  };
  for (const auto& c : cases) EXPECT_EQ(db::next_chunk_size(c.held), c.next) << c.held;

  // Appended text lands in chunks of that policy.
  db::TextChunks chunks;
  std::string piece(1000, 'q');
  std::size_t expected_chunks = 0;
  std::size_t held = 0;
  for (std::size_t room = 0; held < 40 * M; held += piece.size()) {
    if (room < piece.size()) {
      // A piece that does not fit opens the next chunk for its rest.
      ++expected_chunks;
      room += db::next_chunk_size(held + room);
    }
    chunks.append(piece);
    room -= piece.size();
  }
  EXPECT_EQ(chunks.chunk_count(), expected_chunks);
  EXPECT_LT(chunks.chunk_count(), 80u);
  EXPECT_EQ(chunks.take().size(), held);
}

}  // namespace
}  // namespace tw::test
