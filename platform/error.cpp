/*
 * Punctuates a message copy, judging by its last byte alone.
 */
#include "platform/error.h"

namespace tarnwick {

std::string with_full_stop(std::string_view message) {
    std::string text(message);
    // Compared unsigned, so a final UTF-8 byte such as 0xA9 counts as above '.'.
    if (!text.empty() &&
        static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
        text += '.';
    }
    return text;
}

} // namespace tarnwick
