// The chunked answer buffer: the text handed over in the chunks it was
// written into, and how the chunks grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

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
  EXPECT_TRUE(chunks.take() == expected);
  EXPECT_EQ(chunks.size(), 0u);
}

TEST(TextChunksTest, TakeHandsOverTheChunksThemselves) {
  // Sizes around the first chunk's end: nothing, one byte, exactly one
  // chunk, one byte into the second, and many chunks. The pieces are the
  // chunks (one per chunk, none empty), in order, with every byte.
  constexpr std::size_t first = 64u << 10;
  struct Case {
    std::size_t bytes;
    std::size_t pieces;
  } cases[] = {{0, 0}, {1, 1}, {first, 1}, {first + 1, 2}, {2 * first, 2}, {2 * first + 1, 3}, {40u << 20, 0}};
  for (const auto& c : cases) {
    db::TextChunks chunks;
    std::string expected;
    // Appends of an odd length, so that they straddle chunk ends.
    for (std::size_t i = 0; expected.size() < c.bytes; ++i) {
      std::string part(std::min<std::size_t>(997, c.bytes - expected.size()), static_cast<char>('a' + i % 26));
      chunks.append(part);
      expected += part;
    }
    const std::size_t held = chunks.chunk_count();
    json::TextPieces text = chunks.take();
    EXPECT_EQ(chunks.size(), 0u);
    EXPECT_EQ(chunks.chunk_count(), 0u);
    EXPECT_EQ(text.size(), c.bytes);
    EXPECT_EQ(text.pieces().size(), held) << c.bytes;
    if (c.pieces) {
      EXPECT_EQ(text.pieces().size(), c.pieces) << c.bytes;
    }
    for (auto p : text.pieces()) EXPECT_FALSE(p.empty()) << c.bytes;
    EXPECT_TRUE(text.joined() == expected) << c.bytes;
  }
}

TEST(TextChunksTest, TheChunksOutliveTheBufferAndItsReuse) {
  // The pieces own the chunks: the buffer may go or fill again while an
  // answer is still being sent from them.
  json::TextPieces first, second;
  {
    db::TextChunks chunks;
    chunks.append(std::string(100000, 'x'));
    first = chunks.take();
    chunks.append("after");
    second = chunks.take();
  }
  json::TextPieces copy = first;
  first = json::TextPieces();
  EXPECT_TRUE(copy == std::string(100000, 'x'));
  EXPECT_EQ(second, "after");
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

TEST(TextChunksTest, BlocksOfAFinishedAnswerServeTheNextWithinTheLimit) {
  // A block goes back to its pool when the answer's last piece goes, and
  // the next answer is written into it; beyond the limit it is unmapped.
  constexpr std::size_t block = db::kChunkBlockBytes;
  db::ChunkPool pool(block);
  const char* first_at = nullptr;
  {
    db::TextChunks chunks(pool);
    chunks.append(std::string(1000, 'a'));
    json::TextPieces answer = chunks.take();
    first_at = answer.pieces().front().data();
    EXPECT_EQ(pool.kept_bytes(), 0u);  // the buffer still fills the block
  }
  EXPECT_EQ(pool.kept_bytes(), block);
  {
    db::TextChunks chunks(pool);
    chunks.append("next");
    json::TextPieces answer = chunks.take();
    EXPECT_EQ(answer.pieces().front().data(), first_at);
    EXPECT_EQ(answer, "next");
    EXPECT_EQ(pool.kept_bytes(), 0u);
  }
  {
    // Two blocks at once: one is kept, the other unmapped.
    db::TextChunks a(pool), b(pool);
    a.append("a");
    b.append("b");
  }
  EXPECT_EQ(pool.kept_bytes(), block);
  pool.release_kept();
  EXPECT_EQ(pool.kept_bytes(), 0u);
}

TEST(TextChunksTest, AnAnswerThatFitsOneBlockHasNothingReadied) {
  // Most answers are small: they take one block and leave the pool's
  // thread alone, so the pool keeps just that block afterwards.
  db::ChunkPool pool(256u << 20);
  for (int i = 0; i < 3; ++i) {
    db::TextChunks chunks(pool);
    chunks.append(std::string(db::kChunkBlockBytes / 2, 'x'));
    EXPECT_EQ(chunks.take().size(), db::kChunkBlockBytes / 2);
  }
  EXPECT_EQ(pool.kept_bytes(), db::kChunkBlockBytes);
}

TEST(TextChunksTest, ALargeAnswerHasItsNextBlockReadiedAhead) {
  // Taking a block of several mebibytes has one of its size readied on the
  // pool's thread; a large text written across such blocks keeps every
  // byte in order.
  constexpr std::size_t M = 1u << 20;
  db::ChunkPool pool(256 * M);
  auto taken = pool.take(db::ChunkPool::kReadyAheadFrom);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pool.kept_bytes() < db::ChunkPool::kReadyAheadFrom && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(pool.kept_bytes(), db::ChunkPool::kReadyAheadFrom);
  pool.give_back(taken.first, taken.second);

  std::string expected;
  {
    db::TextChunks chunks(pool);
    for (int i = 0; expected.size() < 120 * M; ++i) {
      std::string part(4093, static_cast<char>('a' + i % 26));
      chunks.append(part);
      expected += part;
    }
    EXPECT_TRUE(chunks.take() == expected);
  }
  EXPECT_GE(pool.kept_bytes(), 120 * M);
}

}  // namespace
}  // namespace tw::test
