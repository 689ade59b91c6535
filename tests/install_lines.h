// SPDX-License-Identifier: Apache-2.0
// The line -install prints for each link: made, or not made.
#pragma once

#include <string>

namespace hashsum::test {

inline std::string Made(const std::string& link, const std::string& exe) {
  return "为 " + link + "\t<<===>>\t" + exe + " 创建了硬链接\n";
}
inline std::string NotMade(const std::string& link, const std::string& exe) {
  return "为 " + link + "\t<<===>>\t" + exe + " 创建链接错误\n";
}

}  // namespace hashsum::test
