/*
 * Tests UniqueFd using the write end of a pipe. The read end reports end of file only once every
 * copy of the write end is closed. Destruction, move, release, reset and close are each checked
 * against that signal.
 */
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace corvane {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A pipe whose read end tells whether every copy of the write end is closed.
struct Pipe {
  int read_end = -1, write_end = -1;
  Pipe() {
    int fds[2];
    // With O_NONBLOCK, reading an empty pipe whose writer is open returns -1 at once instead of
    // waiting, so only 0 means the writer is closed.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  // Only the read end is closed here, because the write end belongs to the UniqueFd under test.
  ~Pipe() { ::close(read_end); }
  bool writer_closed() const {
    char byte;
    return ::read(read_end, &byte, 1) == 0;
  }
};

TEST(UniqueFd, ClosesWhenItGoes) {
  Pipe pipe;
  {
    UniqueFd fd{pipe.write_end};
    EXPECT_TRUE(fd.valid());
    EXPECT_FALSE(pipe.writer_closed());
  }
  EXPECT_TRUE(pipe.writer_closed());
}

TEST(UniqueFd, MoveHandsOverOneOwnership) {
  Pipe pipe;
  UniqueFd target;
  {
    UniqueFd source{pipe.write_end};
    target = std::move(source);
    EXPECT_FALSE(source.valid());
  }
  EXPECT_FALSE(pipe.writer_closed());
  UniqueFd constructed{std::move(target)};
  EXPECT_EQ(constructed.get(), pipe.write_end);
  // reset with no argument closes the held descriptor and leaves the owner empty.
  constructed.reset();
  EXPECT_TRUE(pipe.writer_closed());
}

TEST(UniqueFd, ReleaseLeavesTheDescriptorOpen) {
  Pipe pipe;
  int fd = -1;
  {
    UniqueFd owner{pipe.write_end};
    fd = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(is_open(fd));
  ::close(fd);
}

TEST(UniqueFd, ResetClosesTheOldAndKeepsTheNew) {
  Pipe first, second;
  UniqueFd fd{first.write_end};
  fd.reset(second.write_end);
  EXPECT_TRUE(first.writer_closed());
  EXPECT_FALSE(second.writer_closed());
  // Taking the same descriptor again does not close it.
  fd.reset(second.write_end);
  EXPECT_TRUE(is_open(second.write_end));
}

TEST(UniqueFd, CloseAnswersLikeCloseAndGivesUp) {
  Pipe pipe;
  UniqueFd fd{pipe.write_end};
  EXPECT_EQ(fd.close(), 0);
  EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(pipe.writer_closed());
  EXPECT_EQ(fd.close(), 0);  // nothing held: nothing to fail
}

}  // namespace
}  // namespace corvane
