// SPDX-License-Identifier: Apache-2.0
// Test doubles for the platform interfaces, shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/catalogue.h"
#include "platform/disk.h"
#include "platform/output.h"
#include "read/read_ahead.h"

namespace hashsum::test {

// A disk on which every call fails; a test overrides what it needs.
class FailingDisk : public Disk {
 public:
  PathStatus Stat(const std::string&) override { return {}; }
  PathStatus LStat(const std::string&) override { return {}; }
  int ReadDir(const std::string&, const DirVisitor&) override { return ENOENT; }
  OpenResult OpenRead(const std::string&) override { return {-1, ENOENT}; }
  OpenResult OpenReadNoWait(const std::string&) override { return {-1, ENOENT}; }
  PathStatus FStat(int) override { return {}; }
  long Read(int, void*, size_t) override {
    errno = EIO;
    return -1;
  }
  void WillRead(int, uint64_t, uint64_t) override {}
  // Stamps that show every change (but a whole second's: a fake's time of
  // 0), and a clock that stands still long past any time a fake's status
  // shows: no reading waits.
  StatusFacts StatusFactsOf(int) override { return {}; }
  int64_t Now() override { return int64_t{1} << 62; }
  void Sleep(int64_t) override {}
  void Close(int) override {}
  bool HardLink(const std::string&, const std::string&) override { return false; }
};

// Rows of the algorithm table that the digest library cannot serve: it
// knows no such algorithm (the fetch fails), or its digest is not the row's
// length (the finish fails, after every byte went in).
inline constexpr HashName kUnknownAlgorithm{"nosuchsum", "NO-SUCH-DIGEST", 32};
inline constexpr HashName kWrongLength{"sha256sum", "SHA256", 31};
inline constexpr std::array<HashName, 2> kFailingDigests{kUnknownAlgorithm, kWrongLength};

// Keeps every line put, each as one element.
class CaptureSink final : public LineSink {
 public:
  std::vector<std::string> lines;
  void Put(std::string_view line) override { lines.emplace_back(line); }
};

// Test names for the two ways of reading, for suites run under both.
inline const char* ReadingName(const testing::TestParamInfo<Reading>& info) {
  return info.param == Reading::kInline ? "Inline" : "ReadAhead";
}

}  // namespace hashsum::test
