// Tag address syntax as an engineer reads it. The driver only says yes or no
// to a tag; when it says no, orxpoll works out why from the documented
// fixed-position syntax and says which position holds what.
#pragma once

#include <cstdint>
#include <string>

// How a tag is to be checked: the same three inputs the driver's checks use.
struct TagCheck {
  bool bitTag = false;      // tagKind 6: one bit of a word
  bool block = false;       // CMD_CHECK_BLOCK instead of CMD_CHECK_ADDRESS
  int32_t blockLength = 0;  // the block's length, block checks only
};

// Explains why the syntax rejects text under the given check, in one line
// ("position 2 (memory type letter) holds 'W'; admitted there: ...").
// Empty when the syntax admits the tag.
std::string explainTagRejection(const std::string& text, const TagCheck& check);

// True when the tag names a bit: something other than a blank at position 8.
bool tagNamesBit(const std::string& text);

// A few lines summing up the syntax, for help texts and after an explanation.
extern const char* const TAG_SYNTAX_SUMMARY;
