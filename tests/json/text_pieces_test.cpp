// The pieced read-only text: equality whatever the cut, cutting out a
// range without copying, and joining that lets each piece go.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/text_pieces.hpp"

namespace tw::test {
namespace {

using json::TextPieces;

// `parts` as pieces, each owned by a string of its own.
TextPieces cut(const std::vector<std::string>& parts) {
  TextPieces out;
  for (const auto& p : parts) {
    auto owned = std::make_shared<const std::string>(p);
    out.append(*owned, owned);
  }
  return out;
}

TEST(TextPiecesTest, EqualityIgnoresWhereTheTextIsCut) {
  struct Case {
    std::vector<std::string> a, b;
    bool equal;
  } cases[] = {
      {{}, {}, true},
      {{""}, {}, true},  // an empty part adds no piece
      {{"abc"}, {"a", "bc"}, true},
      {{"ab", "cd", "e"}, {"a", "bcd", "", "e"}, true},
      {{"abc"}, {"abd"}, false},
      {{"ab", "c"}, {"a", "bd"}, false},
      {{"abc"}, {"ab"}, false},
      {{"a"}, {}, false},
  };
  for (const auto& c : cases) {
    TextPieces a = cut(c.a), b = cut(c.b);
    EXPECT_EQ(a == b, c.equal) << a << " | " << b;
    EXPECT_EQ(b == a, c.equal) << a << " | " << b;
    EXPECT_EQ(a == b.joined(), c.equal) << a << " | " << b;
    for (auto p : b.pieces()) EXPECT_FALSE(p.empty());
  }
}

TEST(TextPiecesTest, SubstrSharesThePiecesItSpans) {
  const TextPieces text = cut({"[ab", "cdef", "g]"});
  const std::string whole = "[abcdefg]";
  struct Case {
    std::size_t pos, n;
    std::size_t pieces;
  } cases[] = {
      {0, std::string::npos, 3},
      {1, std::string::npos, 3},
      {0, 8, 3},
      {1, 7, 3},
      {3, 4, 1},
      {2, 3, 2},
      {9, std::string::npos, 0},
      {20, 5, 0},
      {4, 0, 0},
      {5, 100, 2},
  };
  for (const auto& c : cases) {
    TextPieces part = text.substr(c.pos, c.n);
    EXPECT_EQ(part.joined(), whole.substr(std::min(c.pos, whole.size()), c.n)) << c.pos << "+" << c.n;
    EXPECT_EQ(part.pieces().size(), c.pieces) << c.pos << "+" << c.n;
    EXPECT_EQ(part.size(), part.joined().size());
  }
  // No byte is copied: the middle of a piece is a view into it.
  EXPECT_EQ(text.substr(4, 2).pieces().front().data(), text.pieces()[1].data() + 1);
}

TEST(TextPiecesTest, MoveToLetsEachPieceGoAndLeavesNothing) {
  std::weak_ptr<const std::string> first, second;
  TextPieces text;
  {
    auto a = std::make_shared<const std::string>("{\"a\":");
    auto b = std::make_shared<const std::string>("1}");
    first = a;
    second = b;
    text.append(*a, a);
    text.append(*b, b);
  }
  TextPieces shared = text.substr(5);  // keeps the second piece alive
  std::string out = "x";
  std::move(text).move_to(out);
  EXPECT_EQ(out, "x{\"a\":1}");
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(text.pieces().empty());
  EXPECT_TRUE(first.expired());
  EXPECT_FALSE(second.expired());
  EXPECT_EQ(shared, "1}");
}

TEST(TextPiecesTest, DrainHandsEachPieceOnThenLetsItGo) {
  // Each piece's memory goes once the piece is handed on (and before the
  // next one is), unless another copy holds it; a throw lets the rest go.
  std::vector<std::weak_ptr<const std::string>> owners;
  TextPieces text;
  for (const char* part : {"[1,", "2,", "3]"}) {
    auto owned = std::make_shared<const std::string>(part);
    owners.push_back(owned);
    text.append(*owned, owned);
  }
  TextPieces shared = text.substr(3, 2);  // holds the second piece
  std::string out;
  std::vector<bool> earlier_gone;
  std::move(text).drain([&](std::string_view p) {
    earlier_gone.push_back(out.empty() || owners[0].expired());
    out += p;
  });
  EXPECT_EQ(out, "[1,2,3]");
  EXPECT_EQ(earlier_gone, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(text.empty());
  EXPECT_TRUE(owners[0].expired());
  EXPECT_FALSE(owners[1].expired());
  EXPECT_TRUE(owners[2].expired());
  EXPECT_EQ(shared, "2,");

  TextPieces failing = cut({"a", "b"});
  EXPECT_THROW(std::move(failing).drain([](std::string_view) { throw std::runtime_error("full"); }),
               std::runtime_error);
  EXPECT_TRUE(failing.empty());
}

TEST(TextPiecesTest, AppendChainsAndLiteralsHoldNothing) {
  TextPieces text = TextPieces::literal("[");
  text.append(TextPieces(std::string("1,2")));
  text.append(TextPieces::literal(""));
  text.append(TextPieces::literal("]"));
  EXPECT_EQ(text, "[1,2]");
  EXPECT_EQ(text.pieces().size(), 3u);
  EXPECT_TRUE(TextPieces(std::string()).empty());
  EXPECT_EQ(TextPieces(), "");
}

}  // namespace
}  // namespace tw::test
