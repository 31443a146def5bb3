#pragma once
// Server-sent events, as the providers stream drafts: a reader that splits a
// body arriving in pieces into events as each one completes. Lines end in CRLF,
// LF or CR; a blank line ends an event; lines opening with ":" are comments;
// only the "event" and "data" fields are read. Not thread-safe: one per stream.

#include <functional>
#include <string>
#include <string_view>

namespace rillo::providers {

struct ServerSentEvent {
  std::string type; // the "event" field; empty when none was given
  std::string data; // the "data" lines joined with "\n"
};

class EventReader {
public:
  // Reads `bytes` and calls `onEvent` for each event they complete, in order.
  // Returns false, reading no further, as soon as `onEvent` does.
  bool Feed(std::string_view bytes, const std::function<bool(const ServerSentEvent&)>& onEvent);

private:
  bool endLine(const std::function<bool(const ServerSentEvent&)>& onEvent);

  std::string line_;
  bool afterCR_ = false; // the last byte was a CR, so a LF next ends nothing
  ServerSentEvent event_;
  bool hasData_ = false;
};

} // namespace rillo::providers
