// Puts bytes on this test process's own standard input for the lifetime of the guard, the way a
// terminal or a launcher could, so that tests can show that children never read it.
#pragma once

#include <unistd.h>

#include <string_view>

namespace kestrova::test {

class ParentStdinHolds {
 public:
  explicit ParentStdinHolds(std::string_view bytes) {
    saved_ = ::dup(0);
    int fds[2];
    if (::pipe(fds) != 0) return;
    (void)!::write(fds[1], bytes.data(), bytes.size());
    ::close(fds[1]);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
  }
  ~ParentStdinHolds() {
    ::dup2(saved_, 0);
    ::close(saved_);
  }
  ParentStdinHolds(const ParentStdinHolds&) = delete;
  ParentStdinHolds& operator=(const ParentStdinHolds&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace kestrova::test
