// Text put into a shell script that the shell takes as it is: a file name or an option value
// can end no quote, start no command and expand no variable.
#pragma once

#include <string>

namespace tavro::tool::farm {

// 'text', each ' in it written '\'' (the quote closed, an escaped quote, the quote opened
// again). Inside single quotes the shell reads every other byte as itself, newlines included.
std::string ShellQuote(const std::string& text);

// text for a comment line: control characters (a newline would end the comment) and bytes
// that are not UTF-8 shown escaped, as messages show names.
std::string CommentText(const std::string& text);

}  // namespace tavro::tool::farm
