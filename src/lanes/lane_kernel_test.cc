// SPDX-License-Identifier: Apache-2.0
// Every lane kernel this processor runs, against the digest library: every
// length up to three blocks past 4 KiB, lanes of different lengths side by
// side, bytes at every offset, messages of several MiB and the published
// answers.
#include "lanes/lane_kernel.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "digest/catalogue.h"
#include "known_answers.h"
#include "lanes_in_memory.h"
#include "str_hash.h"

namespace hashsum {
namespace {

// Each kernel this processor runs with each algorithm of its compression.
struct Case {
  const LaneKernel* kernel;
  const HashName* hash;
  const LaneFamily* family;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const LaneFeatures features = ProcessorFeatures();
  for (const LaneKernel& kernel : LaneKernels()) {
    if (!Runs(features, kernel.level)) continue;
    for (const HashName& hash : HashNames) {
      const LaneFamily* family = LookupLaneFamily(hash.algorithm);
      if (family != nullptr && family->compression == kernel.compression) {
        cases.push_back({&kernel, &hash, family});
      }
    }
  }
  return cases;
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Label(const Case& c) {
  return std::string(c.kernel->name) + " " + std::string(c.hash->name);
}

// Checks the lanes' digests of `messages` against the library's, at every
// step size given.
void ExpectLibraryDigests(const Case& c, const std::vector<std::string_view>& messages,
                          std::initializer_list<size_t> steps = {~size_t{0}}) {
  for (const size_t step : steps) {
    const std::vector<std::string> digests =
        test::DigestInLanes(*c.family, *c.kernel, messages, step);
    ASSERT_EQ(digests.size(), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      ASSERT_EQ(digests[i], StrHash(*c.hash, messages[i]))
          << Label(c) << ", message " << i << " of " << messages[i].size() << " bytes, step "
          << step;
    }
  }
}

class LaneKernelProof : public ::testing::Test {
 protected:
  void SetUp() override {
    cases_ = Cases();
    if (cases_.empty()) GTEST_SKIP() << "no lane kernel runs on this processor in this build";
  }
  std::vector<Case> cases_;
};

TEST_F(LaneKernelProof, EveryLengthToThreeBlocksPast4KiB) {
  const std::string bytes = RandomBytes(4096 + 3 * 144 + 1, 1);
  for (const Case& c : cases_) {
    // Lengths in order fill the lanes with neighbours, which end a block
    // apart; taken from the far end they end together in other mixes.
    std::vector<std::string_view> messages;
    for (size_t n = 0; n <= 4096 + 3 * c.family->block; ++n) {
      messages.push_back(std::string_view(bytes).substr(0, n));
    }
    ExpectLibraryDigests(c, messages);
    std::vector<std::string_view> reversed(messages.rbegin(), messages.rend());
    ExpectLibraryDigests(c, reversed, {1, 7});
  }
}

TEST_F(LaneKernelProof, LanesOfDifferentLengthsSideBySide) {
  const std::string bytes = RandomBytes(256 * 1024, 2);
  std::mt19937 random(3);
  for (const Case& c : cases_) {
    // Every lane the same, one long lane among short ones, and random mixes
    // around the padding's edges (a length that fills a block but for the
    // padding's length field needs a second block).
    const size_t b = c.family->block;
    std::vector<std::string_view> same(c.kernel->lanes, std::string_view(bytes).substr(0, 3 * b));
    ExpectLibraryDigests(c, same);
    std::vector<std::string_view> one_long{std::string_view(bytes)};
    for (size_t k = 0; k < 4 * c.kernel->lanes; ++k)
      one_long.push_back(std::string_view(bytes).substr(k, k % 3));
    ExpectLibraryDigests(c, one_long, {~size_t{0}, 5});
    std::vector<std::string_view> mix;
    for (int k = 0; k < 2000; ++k) {
      const size_t blocks = random() % 40;
      const size_t edge = b - 17 + random() % 34;  // around where the length field no longer fits
      const size_t size = random() % 2 ? blocks * b + edge % b : random() % (4 * b);
      mix.push_back(std::string_view(bytes).substr(random() % 1000, size));
    }
    ExpectLibraryDigests(c, mix, {~size_t{0}, 3});
  }
}

TEST_F(LaneKernelProof, BytesAtEveryOffset) {
  const std::string bytes = RandomBytes(64 + 5000, 4);
  for (const Case& c : cases_) {
    std::vector<std::string_view> messages;
    for (size_t offset = 0; offset < 64; ++offset) {
      for (const size_t size : {c.family->block, 2 * c.family->block + 1, size_t{4999}}) {
        messages.push_back(std::string_view(bytes).substr(offset, size));
      }
    }
    ExpectLibraryDigests(c, messages);
  }
}

TEST_F(LaneKernelProof, MessagesOfSeveralMiB) {
  const std::string bytes = RandomBytes(6 * 1024 * 1024 + 13, 5);
  for (const Case& c : cases_) {
    std::vector<std::string_view> messages;
    for (size_t l = 0; l < c.kernel->lanes + 1; ++l) {
      messages.push_back(std::string_view(bytes).substr(l, bytes.size() - 97 * l));
    }
    ExpectLibraryDigests(c, messages);
  }
}

TEST_F(LaneKernelProof, PublishedAnswers) {
  for (const Case& c : cases_) {
    const auto known =
        std::find_if(test::kKnownAnswers.begin(), test::kKnownAnswers.end(),
                     [&](const test::KnownAnswer& a) { return a.name == c.hash->name; });
    ASSERT_NE(known, test::kKnownAnswers.end());
    // Alternated, so that every lane carries each.
    std::vector<std::string_view> messages;
    for (size_t k = 0; k < 2 * c.kernel->lanes + 1; ++k) messages.push_back(k % 2 ? "abc" : "");
    const std::vector<std::string> digests = test::DigestInLanes(*c.family, *c.kernel, messages);
    for (size_t k = 0; k < messages.size(); ++k) {
      EXPECT_EQ(digests[k], k % 2 ? known->abc : known->empty) << Label(c) << ", lane " << k;
    }
  }
}

TEST(LaneKernelChoice, NoneBeyondTheCapOrTheProcessor) {
  const LaneFeatures all{.sha_ni = true, .avx2 = true, .avx512 = true};
  for (const LaneKernel& kernel : LaneKernels()) {
    const LaneKernel* chosen = ChooseLaneKernel(kernel.compression, LaneLevel::kAvx512, all);
    ASSERT_NE(chosen, nullptr) << kernel.name;
    EXPECT_EQ(chosen->compression, kernel.compression);
    EXPECT_EQ(ChooseLaneKernel(kernel.compression, LaneLevel::kNone, all), nullptr);
    EXPECT_EQ(ChooseLaneKernel(kernel.compression, LaneLevel::kAvx512, LaneFeatures{}), nullptr);
    const LaneKernel* capped = ChooseLaneKernel(kernel.compression, kernel.level, all);
    ASSERT_NE(capped, nullptr);
    EXPECT_LE(capped->level, kernel.level) << kernel.name;
  }
  EXPECT_FALSE(Runs(all, LaneLevel::kNone));
  EXPECT_FALSE(Runs({.sha_ni = true, .avx2 = true}, LaneLevel::kAvx512));
  EXPECT_TRUE(Runs({.avx2 = true}, LaneLevel::kAvx2));
}

}  // namespace
}  // namespace hashsum
