// SPDX-License-Identifier: Apache-2.0
// The option parser and the quoting of values in its messages. The input is
// split on NUL bytes: the first piece is the program name, the others are
// the arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "main/options.h"
#include "main/quote.h"
#include "text/utf8.h"

namespace hashsum {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case never appears
}

// Reads a quoted value back; false when it is not in the quoted form. A form
// that reads back to the original value is unambiguous.
bool Unquote(std::string_view q, std::string* out) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  q = q.substr(1, q.size() - 2);
  for (size_t i = 0; i < q.size();) {
    const char c = q[i++];
    if (c == '"') return false;  // an unescaped quote would end the value early
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (i == q.size()) return false;
    const char e = q[i++];
    int digits = 0;
    switch (e) {
      case '"':
        *out += '"';
        continue;
      case '\\':
        *out += '\\';
        continue;
      case 'a':
        *out += '\a';
        continue;
      case 'b':
        *out += '\b';
        continue;
      case 'f':
        *out += '\f';
        continue;
      case 'n':
        *out += '\n';
        continue;
      case 'r':
        *out += '\r';
        continue;
      case 't':
        *out += '\t';
        continue;
      case 'v':
        *out += '\v';
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = 4;
        break;
      case 'U':
        digits = 8;
        break;
      default:
        return false;
    }
    if (q.size() - i < static_cast<size_t>(digits)) return false;
    uint32_t value = 0;
    for (int k = 0; k < digits; ++k) {
      const int d = HexDigit(q[i++]);
      if (d < 0) return false;
      value = value << 4 | static_cast<uint32_t>(d);
    }
    if (e == 'x') {
      *out += static_cast<char>(value);
    } else {
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
      const EncodedRune rune = EncodeRune(value);
      out->append(reinterpret_cast<const char*>(rune.bytes), rune.length);
    }
  }
  return true;
}

void CheckQuote(const std::string& value) {
  const std::string q = QuoteValue(value);
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  for (std::string_view rest = q; !rest.empty();) {
    const Rune r = DecodeRune(rest);
    FUZZ_CHECK(r.valid);
    FUZZ_CHECK(r.code >= 0x20 && r.code != 0x7F);  // no raw control reaches the terminal
    rest.remove_prefix(r.length);
  }
  std::string back;
  FUZZ_CHECK(Unquote(q, &back));
  FUZZ_CHECK(back == value);
}

}  // namespace
}  // namespace hashsum

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using hashsum::ParseOutcome;
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  const std::string program = pieces.front();
  const std::vector<std::string> args(pieces.begin() + 1, pieces.end());

  const ParseOutcome got = hashsum::ParseCommandLine(args, program);
  for (const std::string& text : got.stderr_writes) {
    FUZZ_CHECK(!text.empty() && text.back() == '\n');
  }
  const std::string header = "Usage of " + program + ":\n";
  switch (got.kind) {
    case ParseOutcome::kRun:
      FUZZ_CHECK(got.exit_status == 0);
      FUZZ_CHECK(got.stderr_writes.empty());
      // Options come first: the operands are what is left at the end.
      FUZZ_CHECK(got.line.operands.size() <= args.size());
      FUZZ_CHECK(std::equal(got.line.operands.begin(), got.line.operands.end(),
                            args.end() - static_cast<std::ptrdiff_t>(got.line.operands.size())));
      break;
    case ParseOutcome::kHelp:
      FUZZ_CHECK(got.exit_status == 0);
      FUZZ_CHECK(got.stderr_writes.size() == 3 && got.stderr_writes[0] == header);
      break;
    case ParseOutcome::kError:
      FUZZ_CHECK(got.exit_status == 2);
      FUZZ_CHECK(got.stderr_writes.size() == 4 && got.stderr_writes[1] == header);
      break;
    default:
      FUZZ_CHECK(false);
  }

  for (const std::string& piece : pieces) hashsum::CheckQuote(piece);
  return 0;
}
