// The plain text that every match of an extended regular expression holds:
// for a search to look for with memmem across a block of strings, so that
// only a string that holds it is given to regexec.

#ifndef STRPACK_GET_LITERALS_H_
#define STRPACK_GET_LITERALS_H_

#include <string>
#include <vector>

namespace strpack::get {

// Fills *literals with one piece of text for each branch of `pattern` (its
// parts between the '|' at the top), the longest run of characters that
// every match of that branch holds: a match of the whole holds at least one
// of them. False, *literals empty, where some branch may match without any
// such text, or the pattern holds parentheses or a newline, which this
// reading does not take apart.
// *exact: every branch is its literal alone, with no anchor, bracket,
// repetition or any-character in it, so that a string holds a match
// exactly where it holds one of them.
bool RequiredLiterals(const std::string& pattern, std::vector<std::string>* literals, bool* exact);

}  // namespace strpack::get

#endif  // STRPACK_GET_LITERALS_H_
