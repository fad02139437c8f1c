/*
 * Wraps text in single quotes for a script, so that it's becomes 'it'\''s', and passes comment
 * text to host::Quote.
 */
#include "tools/farm/shell_quote.h"

#include "host/project/json_read.h"

namespace tavro::tool::farm {

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string CommentText(const std::string& text) { return host::Quote(text); }

}  // namespace tavro::tool::farm
