#pragma once
// The texts of the error box: what it says and what its title bar says.
#include <string>

namespace tavvy {

// The message as shown: a full stop is added when the last character sorts after "."
// (compared as an unsigned code unit, so letters, digits and any non-ASCII character get one;
// a closing bracket, a line break or an existing full stop do not). UTF-8 in and out.
std::string errorBoxText(const std::string& message);

// The box's caption, taken from the program file: the name part of the path (after the last
// '\' or '/'), up to its first dot, as a title: the first letter in upper case and every later
// letter in lower case ("C:\Apps\TAVVY.EXE" -> "Tavvy", "my.tool.exe" -> "My"). UTF-16, as
// Windows reports the module file name.
std::u16string errorBoxCaption(const std::u16string& programPath);

}  // namespace tavvy
