// SPDX-License-Identifier: Apache-2.0
#include "digest/catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "digest/digest_state.h"
#include "known_answers.h"
#include "str_hash.h"

namespace hashsum {
namespace {

// Checks the algorithm table and the digests made through it: names are looked up first, then
// known answers are compared with StrHash in one shot and DigestState in pieces. The copy test
// takes StrHash as its reference.
TEST(Catalogue, LookupFindsEachNameAtItsIndex) {
  const char* names[] = {"md5sum",     "sha1sum",    "sha256sum",  "sha384sum", "sha512sum",
                         "sha3sum224", "sha3sum256", "sha3sum384", "sha3sum512"};
  for (size_t i = 0; i < std::size(names); ++i) {
    const HashName* found = LookupHashName(names[i]);
    ASSERT_NE(found, nullptr) << names[i];
    // The pointer is into the table, so subtracting its start gives the row: "sha256sum" gives 2.
    EXPECT_EQ(found - HashNames.data(), static_cast<long>(i)) << names[i];
  }
}

TEST(Catalogue, LookupIsExact) {
  for (const char* name : {"", "SHA256SUM", "sha256", "sha256sum ", " sha256sum", "md5sum.exe",
                           "Md5sum", "sha3sum", "sha3-256sum"}) {
    EXPECT_EQ(LookupHashName(name), nullptr) << '"' << name << '"';
  }
}

// The next test loops over the vectors, so an entry without one would go unchecked there.
TEST(Catalogue, EveryEntryHasAVector) { EXPECT_EQ(test::kKnownAnswers.size(), HashNames.size()); }

TEST(Catalogue, OneShotAndStreamingGiveThePublishedValues) {
  for (const test::KnownAnswer& v : test::kKnownAnswers) {
    const HashName& hash = *LookupHashName(v.name);
    EXPECT_EQ(StrHash(hash, ""), v.empty) << v.name;
    EXPECT_EQ(StrHash(hash, "abc"), v.abc) << v.name;
    // Two hex digits a byte: MD5's 16 bytes give 32 characters.
    EXPECT_EQ(v.abc.size(), hash.size * 2) << v.name;

    DigestState state(hash);
    EXPECT_EQ(state.FinishHex(), v.empty) << v.name;
    // Finishing ends the message; the state needs a reset before it takes another.
    state.Reset();
    state.Update("a", 1);
    state.Update("", 0);
    state.Update("bc", 2);
    EXPECT_EQ(state.FinishHex(), v.abc) << v.name;
  }
}

TEST(Catalogue, Sha3IsTheStandardNotKeccak) {
  // Same length as SHA3-256 but padded differently, so only the value tells them apart.
  const std::string keccak256_abc =
      "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45";
  EXPECT_NE(StrHash(*LookupHashName("sha3sum256"), "abc"), keccak256_abc);
}

TEST(Catalogue, MultiBlockMessage) {
  // 56 bytes, plus one padding byte and the 8-byte length, make 65: one more than a 64-byte block
  // holds.
  EXPECT_EQ(StrHash(*LookupHashName("sha256sum"),
                    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Catalogue, CopiedStateContinuesIndependently) {
  const HashName& hash = *LookupHashName("sha256sum");
  DigestState a(hash), b(hash);
  a.Update("ab", 2);
  b.CopyFrom(a);
  b.Update("c", 1);
  // Both go on after the copy, so shared state would spoil a digest.
  a.Update("x", 1);
  EXPECT_EQ(b.FinishHex(), StrHash(hash, "abc"));
  EXPECT_EQ(a.FinishHex(), StrHash(hash, "abx"));
}

}  // namespace
}  // namespace hashsum
