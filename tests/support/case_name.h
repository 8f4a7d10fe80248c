// Short, stable test names for cases described in words: "busy past the
// caller's time-out" becomes BusyPastTheCallersTimeOut.
#pragma once

#include <cctype>
#include <string>

namespace board_test {

inline std::string case_name(const std::string& words)
{
    std::string name;
    bool upper = true;
    for (char c : words) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
            upper = false;
        } else if (c != '\'') {
            upper = true;
        }
    }
    return name;
}

}  // namespace board_test
