// SPDX-License-Identifier: Apache-2.0
// The one table of algorithms: every name the command answers to, with its
// digest. Adding an algorithm is adding a row.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace hashsum {

struct HashName {
  std::string_view name;  // the command name, also the link name
  const char* algorithm;  // the digest library's name for it
  size_t size;            // digest length in bytes
};

inline constexpr std::array<HashName, 9> HashNames{{
    {"md5sum", "MD5", 16},
    {"sha1sum", "SHA1", 20},
    {"sha256sum", "SHA256", 32},
    {"sha384sum", "SHA384", 48},
    {"sha512sum", "SHA512", 64},
    {"sha3sum224", "SHA3-224", 28},
    {"sha3sum256", "SHA3-256", 32},
    {"sha3sum384", "SHA3-384", 48},
    {"sha3sum512", "SHA3-512", 64},
}};

// The first entry whose name equals `name` exactly, or nothing.
const HashName* LookupHashName(std::string_view name);

}  // namespace hashsum
