// Confinement helpers: plain names, reversible folder names and the
// component-wise inside test.
#include "util/confined_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks that encoded folder names decode to the original and stay a single plain component, and
// that the inside test compares whole path components. Both tests walk a table and trace the
// current row, so a failure names its input.
TEST(ConfinedPath, FolderNamesRoundTripAndStayOneLevel) {
  for (const std::string& name :
       std::vector<std::string>{"plain", "a/b", "..", ".", "a\\b", "100%", "%2F", std::string("n\0l", 3), "ä/ö", ""}) {
    SCOPED_TRACE(name);
    const std::string folder = tw::encode_folder_name(name);
    EXPECT_EQ(tw::decode_folder_name(folder), name);
    // The empty name is tested for its round trip only.
    if (!name.empty()) {
      EXPECT_FALSE(tw::check_plain_name(folder, "x")) << folder;
    }
  }
  EXPECT_EQ(tw::encode_folder_name("a/b"), "a%2Fb");
  // "%of" is no escape, since "o" is not a hexadecimal digit, so the text stays unchanged.
  EXPECT_EQ(tw::decode_folder_name("50%off"), "50%off");
}

TEST(ConfinedPath, InsideIsComponentWise) {
  struct Case {
    const char* outer;
    const char* inner;
    bool inside;
  };
  // "/d/snapshots2/c" starts with the outer text but has another component; a folder does not lie
  // inside itself.
  const std::vector<Case> cases = {
      {"/d/snapshots", "/d/snapshots/c/t", true},        {"/d/snapshots/", "/d/snapshots/c", true},
      {"/d/snapshots", "/d/snapshots", false},           {"/d/snapshots", "/d/snapshots/", false},
      {"/d/snapshots", "/d/snapshots2/c", false},        {"/d/snapshots", "/d/snapshots/../x", false},
      {"/d/snapshots", "/d/snapshots/c/../../x", false}, {"/d/snapshots", "/d", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.outer) + " " + c.inner);
    EXPECT_EQ(tw::lies_inside(c.outer, c.inner), c.inside);
  }
}
