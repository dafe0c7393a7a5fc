#include "shell/page_restarts.hpp"

namespace corvane {

bool PageRestarts::note_end(Clock::time_point at) {
  while (!ends_.empty() && at - ends_.front() >= kSpan) ends_.pop_front();
  ends_.push_back(at);
  return ends_.size() < static_cast<std::size_t>(kMostEnds);
}

}  // namespace corvane
