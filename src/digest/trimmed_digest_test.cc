// SPDX-License-Identifier: Apache-2.0
#include "digest/trimmed_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "str_hash.h"
#include "trim.h"

namespace hashsum {
namespace {

const HashName& Sha256() { return *LookupHashName("sha256sum"); }

std::string Streamed(const HashName& hash, const std::string& input,
                     const std::vector<size_t>& cuts) {
  TrimmedDigest digest(hash);
  size_t at = 0;
  for (size_t cut : cuts) {
    digest.Feed(std::string_view(input).substr(at, cut - at));
    at = cut;
  }
  digest.Feed(std::string_view(input).substr(at));
  return digest.Finish();
}

std::string Whole(const HashName& hash, const std::string& input) {
  return StrHash(hash, TrimSpace(input));
}

TEST(TrimmedDigest, SameAsTrimmingWholeInput) {
  const std::string cases[] = {
      "",
      "   ",
      "abc",
      "  abc \r\n",
      "a b",
      "a  \n  b\n",
      "\xc2\xa0x\xc2\xa0",
      "x\xc2",
      "x \xe2\x80",
      "\xe2\x80\x80",
      "x\xe2\x80\x80y",
      "x\xa0",
      std::string(1, '\0'),
  };
  for (const std::string& input : cases) {
    EXPECT_EQ(Streamed(Sha256(), input, {}), Whole(Sha256(), input))
        << testing::PrintToString(input);
  }
}

TEST(TrimmedDigest, EveryAlgorithm) {
  const std::string input = " \xe3\x80\x80 hello\n world \xc2\x85\n";
  for (const HashName& hash : HashNames) {
    EXPECT_EQ(Streamed(hash, input, {1, 2, 3, 9, 10, 20}), StrHash(hash, "hello\n world"))
        << hash.name;
  }
}

// Every cut position through the multi-byte white-space characters.
TEST(TrimmedDigest, CutInsideEveryCharacter) {
  const std::string input =
      "\xc2\xa0\xe1\x9a\x80q\xe2\x80\x8a\xe2\x81\x9fr\xe3\x80\x80\xe2\x80\x8b\xc2\xe2\x80\xa9";
  for (size_t a = 0; a <= input.size(); ++a) {
    for (size_t b = a; b <= input.size(); ++b) {
      ASSERT_EQ(Streamed(Sha256(), input, {a, b}), Whole(Sha256(), input)) << a << "," << b;
    }
  }
}

// White space longer than what is held as bytes goes through the copied state,
// both when data follows it and when it is trailing.
TEST(TrimmedDigest, LongRunsOfWhiteSpace) {
  const std::string run(TrimmedDigest::kMaxHeld * 3 + 5, ' ');
  const std::string inputs[] = {"a" + run + "b", "a" + run, run + "a" + run + "b" + run,
                                "a" + run + "b" + run + "c"};
  for (const std::string& input : inputs) {
    const size_t n = input.size();
    EXPECT_EQ(Streamed(Sha256(), input, {7, 70000, 70001, n - 3}), Whole(Sha256(), input));
  }
}

// Multi-byte characters next to runs long enough for the block scan, with a
// chunk boundary at every cut through them, and a one-byte chunk after the cut
// so that the held prefix meets too few bytes to be told.
TEST(TrimmedDigest, CharactersCutBesideLongRuns) {
  const std::string marks[] = {"\xc2\xa0", "\xe3\x80\x80", "\xe2\x80\x8b", "\xe2\x80", "\xc2"};
  const std::string run(1000, ' ');
  for (const std::string& m : marks) {
    const std::string layouts[] = {run + m + run + "x" + run + m + run,
                                   "x" + run + m + "y" + run + m,
                                   m + run + m + run + "z" + m + run + m};
    for (const std::string& input : layouts) {
      for (size_t from = input.find(m); from != std::string::npos; from = input.find(m, from + 1)) {
        for (size_t cut = from; cut <= from + m.size(); ++cut) {
          for (const size_t tiny : {0u, 1u, 2u}) {
            std::vector<size_t> cuts = {cut};
            if (tiny > 0) cuts.push_back(std::min(cut + tiny, input.size()));
            ASSERT_EQ(Streamed(Sha256(), input, cuts), Whole(Sha256(), input))
                << testing::PrintToString(m) << " cut " << cut << " tiny " << tiny;
          }
        }
      }
    }
  }
}

// Chunks made only of white space, long and short, before, between and after
// the data, in pieces that do not line up with anything.
TEST(TrimmedDigest, AllWhiteChunks) {
  const std::string white = std::string(300000, ' ') + "\xe2\x80\xa8" + std::string(5000, '\n');
  const std::string inputs[] = {white, white + "a" + white, white + "a" + white + "b" + white,
                                "a" + white + white + "\xe3\x80\x80" + white + "b"};
  for (const std::string& input : inputs) {
    std::vector<size_t> cuts;
    for (size_t at = 4099; at < input.size(); at += 65536 + 7) cuts.push_back(at);
    EXPECT_EQ(Streamed(Sha256(), input, cuts), Whole(Sha256(), input)) << input.size();
  }
}

// Random inputs weighted towards white space and broken UTF-8, split into
// random chunks, give the digest of the whole input trimmed at once.
TEST(TrimmedDigest, RandomInputsAndChunks) {
  const std::vector<std::string> pieces = {
      " ",
      "\n",
      "\t",
      "\r",
      "\v",
      "\f",
      "a",
      "Z",
      std::string(1, '\0'),
      "\x85",
      "\xa0",
      "\xc2\xa0",
      "\xc2\x85",
      "\xc2",
      "\xe2\x80\x80",
      "\xe2\x80\x8a",
      "\xe2\x80\x8b",
      "\xe2\x80",
      "\xe2",
      "\xe3\x80\x80",
      "\xe1\x9a\x80",
      "\xe1\x9a",
      "\xe2\x81\x9f",
      "\xe2\x80\xaf",
      "\xe2\x80\xa8",
      "\xf0\x9f\x98\x80",
      "\x80",
      "\xff",
      "\xc0\xa0",
      "\xed\xa0\x80",
      "\xe4\xb8\xad",
      std::string(64, ' '),  // runs past a block of the white-space scan
      std::string(150, '\t'),
      std::string(77, '\n') + "\xc2\xa0" + std::string(70, ' '),
  };
  std::mt19937 rng(20261214);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    const int count = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < count; ++i) {
      input += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
    }
    std::vector<size_t> cuts;
    const int n_cuts = std::uniform_int_distribution<int>(0, 6)(rng);
    for (int i = 0; i < n_cuts; ++i) {
      cuts.push_back(std::uniform_int_distribution<size_t>(0, input.size())(rng));
    }
    std::sort(cuts.begin(), cuts.end());
    ASSERT_EQ(Streamed(Sha256(), input, cuts), Whole(Sha256(), input))
        << testing::PrintToString(input) << " cuts " << testing::PrintToString(cuts);
  }
}

}  // namespace
}  // namespace hashsum
