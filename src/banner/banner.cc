// SPDX-License-Identifier: Apache-2.0
#include "banner/banner.h"

#include <string>

namespace hashsum {

// Each line reaches the sink whole, newline included, in a Put of its own; one string of 40 dashes
// serves both separators.
void AuthorInformation(LineSink& out) {
  const std::string separator(40, '-');
  out.Put(std::string("welcome to our website ") + HASHSUM_WEBSITE + "\n");
  out.Put(separator + "\n");
  out.Put(std::string("腾讯扣扣：") + HASHSUM_QQ + "\n");
  out.Put(std::string("电子邮箱：") + HASHSUM_EMAIL + "\n");
  out.Put(separator + "\n");
}

}  // namespace hashsum
