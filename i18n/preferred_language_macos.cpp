// The macOS form of the preferred-language list: the system's own list.
#if defined(__APPLE__)

#include <CoreFoundation/CoreFoundation.h>

#include <vector>

#include "i18n/preferred_language.hpp"

namespace i18n::preferred_language {

// Takes the first entry of the system's list as UTF-8; an empty list, an empty entry or a failed
// conversion gives none.
std::optional<std::string> first() {
    // A Copy function hands over ownership, so the list is released below; the entry is only
    // borrowed from it and must not be used after that.
    CFArrayRef list = CFLocaleCopyPreferredLanguages();
    if (list == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    if (CFArrayGetCount(list) > 0) {
        auto entry = static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, 0));
        // An upper bound for the UTF-8 bytes, plus one for the terminating zero.
        CFIndex size =
            CFStringGetMaximumSizeForEncoding(CFStringGetLength(entry), kCFStringEncodingUTF8) + 1;
        std::vector<char> buffer(static_cast<std::size_t>(size));
        if (CFStringGetCString(entry, buffer.data(), size, kCFStringEncodingUTF8) &&
            buffer[0] != '\0') {
            out.emplace(buffer.data());
        }
    }
    CFRelease(list);
    return out;
}

}  // namespace i18n::preferred_language

#endif
