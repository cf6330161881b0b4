#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwick {

// Every failure the program reports is an Error carrying the text the user sees.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Ends a command without showing anything (the user already answered, or nothing is wrong).
class SilentAbort : public std::exception {
public:
    const char* what() const noexcept override { return "silent abort"; }
};

// The text the error display shows: a full stop is appended when the message does not already
// end in a character at or below '.' in code order, so "Division by zero" gains one while texts
// ending in ".", "!" or ")" stay as they are.
std::string with_full_stop(std::string_view message);

} // namespace tarnwick
