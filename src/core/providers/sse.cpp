#include "providers/sse.hpp"

namespace rillo::providers {

bool EventReader::Feed(std::string_view bytes,
                       const std::function<bool(const ServerSentEvent&)>& onEvent) {
  for (std::size_t i = 0; i < bytes.size();) {
    const char c = bytes[i];
    if (c == '\n' && afterCR_) {
      afterCR_ = false;
      ++i;
      continue;
    }
    afterCR_ = false;
    if (c == '\r' || c == '\n') {
      afterCR_ = c == '\r';
      ++i;
      if (!endLine(onEvent)) {
        return false;
      }
      continue;
    }
    // Most of a piece is line text: take it whole.
    const std::size_t end = bytes.find_first_of("\r\n", i);
    const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
    line_.append(bytes.substr(i, stop - i));
    i = stop;
  }
  return true;
}

bool EventReader::endLine(const std::function<bool(const ServerSentEvent&)>& onEvent) {
  if (line_.empty()) {
    bool go = true;
    if (hasData_) {
      go = onEvent(event_);
    }
    event_ = ServerSentEvent{};
    hasData_ = false;
    return go;
  }
  std::string_view line(line_);
  if (line.front() != ':') {
    const std::size_t colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') {
      value.remove_prefix(1);
    }
    if (field == "data") {
      if (hasData_) {
        event_.data += '\n';
      }
      event_.data.append(value);
      hasData_ = true;
    } else if (field == "event") {
      event_.type = std::string(value);
    }
  }
  line_.clear();
  return true;
}

} // namespace rillo::providers
