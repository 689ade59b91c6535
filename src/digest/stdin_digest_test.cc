// SPDX-License-Identifier: Apache-2.0
#include "digest/stdin_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "digest/digest_state.h"
#include "digest/trimmed_digest.h"
#include "fakes.h"
#include "known_answers.h"
#include "str_hash.h"
#include "trim.h"

namespace hashsum {
namespace {

const HashName& Sha256() { return *LookupHashName("sha256sum"); }

// Standard input as a string, read in pieces of a few sizes; optionally a
// read error once `fail_at` bytes are out.
class InputDisk : public test::FailingDisk {
 public:
  explicit InputDisk(std::string data, size_t fail_at = std::string::npos)
      : data_(std::move(data)), fail_at_(fail_at) {}
  bool directory = false;  // reads like a file, as on some systems
  PathStatus FStat(int) override { return {true, directory}; }
  long Read(int, void* buf, size_t size) override {
    if (offset_ >= fail_at_) {
      errno = EIO;
      return -1;
    }
    static constexpr size_t kSizes[] = {65536, 3, 70001, 4096};
    const size_t n = std::min({size, kSizes[reads_++ % 4], data_.size() - offset_});
    std::memcpy(buf, data_.data() + offset_, n);
    offset_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string data_;
  size_t fail_at_;
  size_t offset_ = 0;
  size_t reads_ = 0;
};

class StandardInputTest : public ::testing::TestWithParam<Reading> {};

// The lines printed; the run is to go on (0) unless `error` is expected,
// and nothing is told of a failure.
std::vector<std::string> Digest(InputDisk& disk, Reading reading, const HashName& hash = Sha256(),
                                int error = 0) {
  test::CaptureSink out, err;
  const DigestOutcome outcome = DigestStandardInput(hash, disk, 0, out, err, reading);
  EXPECT_EQ(outcome.error, error) << hash.algorithm;
  EXPECT_FALSE(outcome.failed) << hash.algorithm;
  EXPECT_TRUE(err.lines.empty()) << hash.algorithm;
  return out.lines;
}

TEST_P(StandardInputTest, PrintsTheTrimmedDigestAlone) {
  InputDisk disk("  abc \r\n");
  EXPECT_EQ(Digest(disk, GetParam()),
            std::vector<std::string>{test::KnownAnswerFor("sha256sum").abc + "\n"});
}

// Inputs of several chunks: white space at the edges, long white runs
// inside, and multi-byte spaces where pieces end.
TEST_P(StandardInputTest, TrimmedDigestOfEverything) {
  std::string body;
  for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) {
    body += "line " + std::to_string(i) + "\xe3\x80\x80";
    if (i % 5000 == 0) body += std::string(300000, i % 2 ? ' ' : '\n') + "\xc2\xa0";
  }
  const std::string inputs[] = {
      "",
      std::string(1 << 20, ' '),
      std::string(700000, '\t') + "\xe2\x80\x80" + body + std::string(500000, ' ') + "\xc2\x85",
      body,
  };
  for (const std::string& input : inputs) {
    InputDisk disk(input);
    EXPECT_EQ(Digest(disk, GetParam()),
              std::vector<std::string>{StrHash(Sha256(), TrimSpace(input)) + "\n"})
        << input.size();
  }
}

// The digest of part of the input would pass for that of all of it: no
// line, one message with the cause, and a failed run.
TEST_P(StandardInputTest, ReadErrorPrintsNoLineAndTellsWhy) {
  const std::string input(2 * 1024 * 1024, 'x');
  for (const size_t fail_at : {size_t{0}, size_t{100}, size_t{1024 * 1024}, input.size()}) {
    InputDisk disk(input, fail_at);
    test::CaptureSink out, err;
    const DigestOutcome outcome = DigestStandardInput(Sha256(), disk, 0, out, err, GetParam());
    EXPECT_EQ(outcome.error, 0) << fail_at;
    EXPECT_TRUE(outcome.failed) << fail_at;
    EXPECT_TRUE(out.lines.empty()) << fail_at;
    EXPECT_EQ(err.lines, std::vector<std::string>{"hashsum: standard input: " +
                                                  std::string(std::strerror(EIO)) + "\n"})
        << fail_at;
  }
}

// Told by its status, even where it reads.
TEST_P(StandardInputTest, DirectoryPrintsNothing) {
  InputDisk disk("entries");
  disk.directory = true;
  EXPECT_TRUE(Digest(disk, GetParam()).empty());
}

// No digest from the library, no line: never an empty or made-up one, not
// even for empty input, and not after a long white run was held back. With
// an algorithm the library knows, that is memory run out, a failure of the
// process the caller ends the run on: never a silent success.
TEST_P(StandardInputTest, LibraryFailureIsAFailureOfTheProcess) {
  const std::string inputs[] = {
      "",
      " abc\n",
      "a" + std::string(2 * TrimmedDigest::kMaxHeld, ' ') + "b" + std::string(3, '\n'),
  };
  for (const HashName& hash : test::kFailingDigests) {
    for (const std::string& input : inputs) {
      InputDisk disk(input);
      EXPECT_TRUE(Digest(disk, GetParam(), hash, ENOMEM).empty())
          << hash.algorithm << ", " << input.size() << " bytes";
    }
  }
}

// Another program may leave standard input non-blocking: a read that
// would wait for the writer waits, and every byte is digested, never a
// read error with no line.
TEST_P(StandardInputTest, NonBlockingInputWaitsForItsWriter) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  const std::string pieces[] = {"  ab", "c" + std::string(300 * 1024, 'x'), "yz\n"};
  std::thread writer([&] {
    // A reader that gave up closes its end: this write then fails instead of
    // ending the test program.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (const std::string& piece : pieces) {
      // Slow enough that the reader finds the pipe empty before each piece.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      size_t at = 0;
      while (at < piece.size()) {
        const ssize_t n = write(ends[1], piece.data() + at, piece.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
    }
    close(ends[1]);
  });
  test::CaptureSink out, err;
  const DigestOutcome outcome =
      DigestStandardInput(Sha256(), SystemDisk(), ends[0], out, err, GetParam());
  close(ends[0]);
  writer.join();
  EXPECT_EQ(outcome.error, 0);
  EXPECT_FALSE(outcome.failed);
  const std::string digested = "abc" + std::string(300 * 1024, 'x') + "yz";
  EXPECT_EQ(out.lines, std::vector<std::string>{StrHash(Sha256(), digested) + "\n"});
}

INSTANTIATE_TEST_SUITE_P(Readings, StandardInputTest,
                         ::testing::Values(Reading::kInline, Reading::kReadAhead),
                         test::ReadingName);

}  // namespace
}  // namespace hashsum
