// The few file-system and terminal operations the tools need that differ
// between the native and the Windows build.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velune::tools {

// Reads a whole file. False with a one-line reason when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<unsigned char>* bytes, std::string* error);

// Replaces (or creates) the file at path with bytes, through a temporary file
// in the same directory and a rename. On failure the file at path is left as
// it was, the temporary file is removed and *error holds the reason.
bool ReplaceFileContents(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error);

// True when the stream is an interactive terminal.
bool IsTerminal(std::FILE* stream);

// A text of the module (code page 932) in UTF-8, for printing.
std::string Cp932ToUtf8(const char* text);

}  // namespace velune::tools
