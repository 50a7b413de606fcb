#pragma once
// What the Properties dialog's router test shows of the router's first answer.

#include <string>

// `answer` from its first ASCII letter on: the telnet option negotiation and the blank lines in
// front of a router's greeting go. Bytes from 128 up are no letters. Empty when no letter comes.
std::string fromFirstLetter(std::string answer);
