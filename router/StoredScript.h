#pragma once
// The script as the settings store keeps it (one line, line breaks written as "{crlf}") and as
// the editor shows it (CR LF line breaks).

#include <string>

// What the window does to the stored value before parsing it: "{crlf}" becomes a lone CR and
// every tab a space. Nothing is trimmed.
std::string prepareStoredScript(const std::string& stored);

// What the editor stores: the text trimmed of white space at both ends, every CR LF pair
// written as "{crlf}". The text is expected with CR LF line breaks, as editorTextOf gives it; a
// lone LF is kept as it is.
std::string storedFormOf(const std::string& editorText);

// What the editor shows for a stored value: trimmed, "{crlf}" turned into CR LF; the default
// script when nothing (or only white space) is stored.
std::string editorTextOf(const std::string& stored);

// The script the editor offers when none is stored: log in, enable, paging off, move the IP
// accounting table to its checkpoint and print it.
std::string defaultScript();
