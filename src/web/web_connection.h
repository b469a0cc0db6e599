// Where a reply of the web interface goes: the accepted socket of a request,
// or, in tests, a text that gathers what would have been sent.
//
// Page writers send every piece of a reply as soon as it is formatted, in the
// order written; nothing is gathered into a whole page first.
#pragma once

#include <string>
#include <string_view>

namespace orvalis {

class WebConnection {
 public:
  virtual ~WebConnection() = default;
  // Sends `bytes` as they are (no terminating zero). A connection that has
  // failed or been closed by the peer drops what follows; a send never raises
  // a signal and never blocks without end.
  virtual void send(std::string_view bytes) = 0;
};

// Sends `text` as it is, without a terminating zero.
inline void send_text(WebConnection& out, std::string_view text) { out.send(text); }

// Gathers everything sent, for tests and for the fuzz target.
class TextConnection final : public WebConnection {
 public:
  void send(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

}  // namespace orvalis
