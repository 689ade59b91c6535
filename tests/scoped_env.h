// SPDX-License-Identifier: Apache-2.0
// Sets or unsets one environment variable for as long as the object lives.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace hashsum::test {

class ScopedEnv {
 public:
  // `value` null: the variable is unset.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace hashsum::test
