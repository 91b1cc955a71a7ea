/*
 * Parses, resolves, edits and serialises URLs, and encodes the strings that go into them. parse()
 * and join() try FastParser first, which takes only text that is already in its final form; the
 * rest goes through Parser, a state machine that fills a Parts and hands it to build(), which
 * writes the text and notes the offsets of its components. A Url is thus one string with a layout,
 * and its accessors cut slices from it. The setters splice new text together and parse the result
 * afresh. To resolve a reference, parts_of() first turns the base back into a Parts.
 */
#include "utils/net/url.hpp"

#include <array>
#include <boost/url/encode.hpp>
#include <boost/url/ipv6_address.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <cstddef>

#include "utils/error.hpp"
#include "utils/net/url_detail.hpp"

namespace utils::url {

namespace {

// message() takes its text from here alone, so a new kind needs a row in this table and a larger
// array size.
constexpr std::array<error::KindText, 8> PARSE_KINDS = {{
    {"RelativeUrlWithoutBase", "relative URL without a base"},
    {"RelativeUrlWithCannotBeABaseBase", "relative URL with a cannot-be-a-base base"},
    {"EmptyHost", "empty host"},
    {"InvalidPort", "invalid port number"},
    {"InvalidIpv4Address", "invalid IPv4 address"},
    {"InvalidIpv6Address", "invalid IPv6 address"},
    {"InvalidDomainCharacter", "invalid domain character"},
    {"InvalidInternationalDomainName", "invalid international domain name"},
}};

}  // namespace

std::string ParseError::message() const {
    return std::string(error::of(PARSE_KINDS, kind).text);
}

namespace {

using Kind = ParseError::Kind;

// Stands for the end of the input. The parser reads bytes through unsigned char, so they lie in 0
// to 255 and even 0xFF cannot be taken for the end. The character tests below take int so that END
// can be passed to them; it lies outside their ranges and gives false.
constexpr int END = -1;

bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_hex(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// Needs a character that is_hex() accepts: whatever is neither a digit nor a to f is taken as A to
// F. Both 'b' and 'B' give 11.
int hex_value(int c) {
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// The encode sets of the URL standard, as predicates over bytes. Bytes from
// 0x80 up are the pieces of UTF-8 sequences and always encoded.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// SpecialQuery and Path extend Query, and Userinfo extends Path, so a byte added to Query reaches
// all of them; Fragment stands apart. '%' is in none of the sets, so escapes already in the text
// stay as they are, and a serialised URL can be parsed again without "%20" turning into "%2520".
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return in_set(c, EncodeSet::Query) || c == '\'';
        case EncodeSet::Path:
            return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    }
    return true;
}

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

// A byte in the set becomes '%' and two upper-case digits, high half first: a space (0x20) gives
// "%20", and 0xC3 gives "%C3".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    if (in_set(c, set)) {
        out += '%';
        out += HEX_DIGITS[c >> 4];
        out += HEX_DIGITS[c & 0xF];
    } else {
        out += static_cast<char>(c);
    }
}

std::string encode(std::string_view text, EncodeSet set) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        append_encoded(out, static_cast<unsigned char>(c), set);
    return out;
}

// This is also the list behind is_special(): a scheme added here gets the backslash, host and path
// rules of special URLs as well as a port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// "file" is named apart because it is special yet has no default port.
bool is_special(std::string_view scheme) {
    return scheme == "file" || default_port(scheme).has_value();
}

// '%' is not listed, so a host under a non-special scheme may hold escapes, which stay undecoded.
bool is_forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Meant for a host after percent-decoding. A '%' that is still there began no valid escape or came
// out of "%25", and neither may stand in a domain.
bool is_forbidden_domain_char(unsigned char c) {
    return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Takes both "C:" and "C|". The path state rewrites the second to the first when it opens the path
// of a file URL.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The test for a segment already stored in a path, where the '|' spelling has been replaced.
bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// True when a drive letter makes up the whole first segment, as in "C:", "C|/x" and "C:?q", but
// not in "C:x", where an ordinary segment merely begins that way.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}

// Compares spellings without decoding, so ".%2E" matches after lower-casing a copy. The path state
// asks about a buffer that is already encoded, which works because neither '.' nor '%' is in an
// encode set.
bool is_double_dot(std::string_view s) {
    if (s == "..")
        return true;
    auto lower = std::string(s);
    for (auto& c : lower)
        c = to_lower(c);
    return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// One number of a dotted IPv4 address: decimal, 0x-hexadecimal or 0-octal.
// Values past 2^32 saturate; they are refused anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    int radix = 10;
    // The prefix picks the radix: "0x7F" gives 127 and "017" gives 15. The length test keeps a
    // lone "0" decimal. A bare "0x" leaves no digits for the loop and gives 0, while "08" fails on
    // its 8.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        int digit;
        if (radix == 16 && is_hex(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        // Clamping in each round keeps value * radix + digit below 2^45, so a run of digits of
        // whatever length cannot wrap the 64 bits round to a small number that would pass as an
        // address.
        if (value > (std::uint64_t{1} << 40))
            value = std::uint64_t{1} << 40;
    }
    return value;
}

// The list has at least one part: "" gives one empty part, and "a." gives "a" and "". The callers
// rely on this when they use back() without a test. The parts are views into the text behind s.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts, and only the last part matters: "1.2.com" is a name, while "foo.0x4" is a bad address.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto last = parts.back();
    // A last part such as "09" counts although it is no octal number, so "a.09" goes on to
    // parse_ipv4() and is refused there instead of passing as a name. The call after this block
    // adds the hexadecimal spellings.
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_digit(c);
        if (all_digits)
            return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, ParseError> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::unexpected(ParseError{Kind::InvalidIpv4Address});
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n)
            return std::unexpected(ParseError{Kind::InvalidIpv4Address});
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::unexpected(ParseError{Kind::InvalidIpv4Address});
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
        return std::unexpected(ParseError{Kind::InvalidIpv4Address});
    }
    // The last number already sits at the low end, and the others are shifted in from the top:
    // "127.1" gives 1 + (127 << 24). The limits checked above keep the fields from overlapping.
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty())
            out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// Serialised as browsers do: lower-case hexadecimal, the first longest run
// of two or more zero pieces compressed, no embedded dotted form.
std::expected<std::string, ParseError> parse_ipv6(std::string_view text) {
    auto parsed = boost::urls::parse_ipv6_address(text);
    if (!parsed)
        return std::unexpected(ParseError{Kind::InvalidIpv6Address});
    auto bytes = parsed->to_bytes();
    std::array<unsigned, 8> pieces{};
    // The bytes come in network order, high byte first, so 0x20 and 0x01 make the piece 0x2001.
    for (std::size_t i = 0; i < 8; ++i)
        pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
    // A best_start of 8 lies past the last piece and so means that there is no run to compress.
    // The strict comparison below keeps the first of two equally long runs, and a single zero
    // piece does not count as a run.
    std::size_t best_start = 8, best_len = 0;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        if (j - i > best_len && j - i > 1) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        // The piece before the run has already written its ':', so one more completes the "::";
        // only at the very start are both needed. The pieces 1,0,0,0,0,0,0,1 give "1:", then ":",
        // then "1". i moves to the last piece of the run, and the loop's own ++i steps past it.
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        constexpr char lower_hex[] = "0123456789abcdef";
        std::string piece;
        unsigned v = pieces[i];
        // Runs at least once, so that a zero piece outside the compressed run is written as "0".
        // Digits are put in from the lowest up, and leading zeros do not appear.
        do {
            piece.insert(piece.begin(), lower_hex[v & 0xF]);
            v >>= 4;
        } while (v != 0);
        out += piece;
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// Brings a host into its stored form in one of three ways. Brackets mean IPv6 under any scheme.
// Without them, a non-special scheme keeps the text and its case, encoding only controls and bytes
// past ASCII, and accepts an empty host. A special scheme gets a decoded, lower-cased domain or an
// IPv4 address, and an empty host fails.
std::expected<std::string, ParseError> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) {
            return std::unexpected(ParseError{Kind::InvalidIpv6Address});
        }
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input) {
            if (is_forbidden_host_char(static_cast<unsigned char>(c))) {
                return std::unexpected(ParseError{Kind::InvalidDomainCharacter});
            }
        }
        return encode(input, EncodeSet::C0Control);
    }
    // Decoding comes before the checks, so an escape cannot bring in a character they refuse:
    // "a%2Fb" becomes "a/b" and fails, while "EX%41MPLE" gives "example".
    std::string domain = percent_decode(input);
    for (auto& c : domain) {
        // International names are refused, not converted. Their "xn--" form is plain ASCII and
        // passes.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return std::unexpected(ParseError{Kind::InvalidInternationalDomainName});
        }
        c = to_lower(c);
    }
    if (domain.empty())
        return std::unexpected(ParseError{Kind::EmptyHost});
    for (char c : domain) {
        if (is_forbidden_domain_char(static_cast<unsigned char>(c))) {
            return std::unexpected(ParseError{Kind::InvalidDomainCharacter});
        }
    }
    if (ends_in_a_number(domain))
        return parse_ipv4(domain);
    return domain;
}

// A URL taken apart, as the parser builds it.
struct Parts {
    // Assigned through set_scheme(), so that special_ stays in step with it.
    std::string scheme_;
    // Held already encoded, as are the password, path, query and fragment; build() writes them out
    // without looking at them again.
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    // Has no value either when the text names the default port of the scheme.
    std::optional<std::uint16_t> port_;
    // One entry for each segment, without its slash: "/a/" is held as "a" and "".
    std::vector<std::string> path_;
    // When set, this is the whole path and path_ plays no part, as in "about:blank".
    std::optional<std::string> opaque_path_;
    // An empty string stands for a bare '?', which is written back; no value means that there is
    // no query. fragment_ makes the same distinction for '#'.
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    // Whether the scheme is special, kept beside it: the parser asks at
    // every character.
    bool special_ = false;

    void set_scheme(std::string scheme) {
        scheme_ = std::move(scheme);
        special_ = is_special(scheme_);
    }
};

}  // namespace

// The basic URL parser of the URL standard, without the setter overrides.
struct Parser {
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    static void shorten_path(Parts& url) {
        if (url.scheme_ == "file" && url.path_.size() == 1 &&
            is_normalized_windows_drive_letter(url.path_[0])) {
            return;
        }
        if (!url.path_.empty())
            url.path_.pop_back();
    }

    // base_url may be null; a reference without a scheme then fails. The first error ends the run,
    // and nothing of the half-built URL gets out.
    static std::expected<Url, ParseError> run(std::string_view raw, const Url* base_url) {
        std::optional<Parts> base_parts;
        if (base_url) {
            base_parts = parts_of(*base_url);
        }
        // Points into the local copy above, so it is valid for the whole run.
        const Parts* base = base_parts ? &*base_parts : nullptr;
        // Leading and trailing C0 controls and spaces go; tabs and newlines
        // anywhere are dropped.
        std::size_t first = 0, last = raw.size();
        while (first < last && static_cast<unsigned char>(raw[first]) <= 0x20)
            ++first;
        while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 0x20)
            --last;
        std::string input;
        input.reserve(last - first);
        for (std::size_t i = first; i < last; ++i) {
            if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r')
                input += raw[i];
        }

        Parts url;
        State state = State::SchemeStart;
        // Collects the component being read. Each component expects to start with it empty, hence
        // the clear() calls, also after a move; the drive letter found in FileHost is the one case
        // handed on to the next state.
        std::string buffer;
        bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
        // Signed, as is p, because p goes down to -1 when a state wants the first character again.
        const auto n = static_cast<std::ptrdiff_t>(input.size());
        std::ptrdiff_t p = 0;
        auto fail = [](Kind kind) { return std::unexpected(ParseError{kind}); };
        auto remaining_starts_with = [&](char ch) { return p + 1 < n && input[p + 1] == ch; };
        auto special = [&] { return url.special_; };
        // Gives the component an empty string before its state begins, since the Query and
        // Fragment states append through the optional without a test. Returns false on other
        // characters and on END, and then changes nothing.
        auto enter_query_or_fragment = [&](int ch) {
            if (ch == '?') {
                url.query_ = "";
                state = State::Query;
                return true;
            }
            if (ch == '#') {
                url.fragment_ = "";
                state = State::Fragment;
                return true;
            }
            return false;
        };
        auto copy_authority = [&] {
            url.username_ = base->username_;
            url.password_ = base->password_;
            url.host_ = base->host_;
            url.port_ = base->port_;
        };

        // Each round shows one character to the current state, and END comes after the last. A
        // state that leaves its character to the next one steps p back, and ++p brings it round
        // again. This works at the end too: p becomes n - 1, so the loop goes on and the new state
        // sees END. Without the step back, the loop stops there.
        for (;;) {
            const int c = p < n ? static_cast<unsigned char>(input[p]) : END;
            switch (state) {
                case State::SchemeStart:
                    if (is_alpha(c)) {
                        buffer += to_lower(static_cast<char>(c));
                        state = State::Scheme;
                    } else {
                        state = State::NoScheme;
                        --p;
                    }
                    break;
                case State::Scheme:
                    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                        buffer += to_lower(static_cast<char>(c));
                    } else if (c == ':') {
                        url.set_scheme(std::move(buffer));
                        buffer.clear();
                        if (url.scheme_ == "file") {
                            state = State::File;
                        } else if (special() && base && base->scheme_ == url.scheme_) {
                            // Against a base of the same special scheme, "http:x" is a relative
                            // reference; without such a base the next branch leads to "x" being
                            // read as the host.
                            state = State::SpecialRelativeOrAuthority;
                        } else if (special()) {
                            state = State::SpecialAuthoritySlashes;
                        } else if (remaining_starts_with('/')) {
                            state = State::PathOrAuthority;
                            ++p;
                        } else {
                            url.opaque_path_ = "";
                            state = State::OpaquePath;
                        }
                    } else {
                        // There was no scheme after all, as in "a/b". Setting p to -1 makes the
                        // next round start again at the first character, so the buffered text must
                        // go or it would be lost track of as part of a later component.
                        buffer.clear();
                        state = State::NoScheme;
                        p = -1;
                    }
                    break;
                case State::NoScheme:
                    if (!base)
                        return fail(Kind::RelativeUrlWithoutBase);
                    // An opaque path has no segments to resolve against, so only a fragment can be
                    // put on it: "#x" against "mailto:a" gives "mailto:a#x", and "x" fails.
                    if (base->opaque_path_ && c != '#') {
                        return fail(Kind::RelativeUrlWithCannotBeABaseBase);
                    }
                    if (base->opaque_path_) {
                        url.set_scheme(base->scheme_);
                        url.opaque_path_ = base->opaque_path_;
                        url.query_ = base->query_;
                        url.fragment_ = "";
                        state = State::Fragment;
                    } else {
                        state = base->scheme_ == "file" ? State::File : State::Relative;
                        --p;
                    }
                    break;
                case State::SpecialRelativeOrAuthority:
                    if (c == '/' && remaining_starts_with('/')) {
                        state = State::SpecialAuthorityIgnoreSlashes;
                        ++p;
                    } else {
                        state = State::Relative;
                        --p;
                    }
                    break;
                case State::PathOrAuthority:
                    if (c == '/') {
                        state = State::Authority;
                    } else {
                        state = State::Path;
                        --p;
                    }
                    break;
                case State::Relative:
                    // base is set in this state: both ways in, from NoScheme and from
                    // SpecialRelativeOrAuthority, require one.
                    url.set_scheme(base->scheme_);
                    if (c == '/' || (special() && c == '\\')) {
                        state = State::RelativeSlash;
                    } else {
                        copy_authority();
                        // Starts from the base's path and query and then changes what the
                        // reference names. Against "/a/b?q", an empty reference or "#f" keeps
                        // both, "?x" replaces the query, and "c" drops the query and the last
                        // segment to give "/a/c".
                        url.path_ = base->path_;
                        url.query_ = base->query_;
                        if (!enter_query_or_fragment(c) && c != END) {
                            url.query_.reset();
                            shorten_path(url);
                            state = State::Path;
                            --p;
                        }
                    }
                    break;
                case State::RelativeSlash:
                    if (special() && (c == '/' || c == '\\')) {
                        state = State::SpecialAuthorityIgnoreSlashes;
                    } else if (c == '/') {
                        state = State::Authority;
                    } else {
                        // A single slash keeps the base's authority but not its path, which is
                        // still empty in url, so "/x" starts again from the root.
                        copy_authority();
                        state = State::Path;
                        --p;
                    }
                    break;
                case State::SpecialAuthoritySlashes:
                    state = State::SpecialAuthorityIgnoreSlashes;
                    if (c == '/' && remaining_starts_with('/')) {
                        ++p;
                    } else {
                        --p;
                    }
                    break;
                case State::SpecialAuthorityIgnoreSlashes:
                    if (c != '/' && c != '\\') {
                        state = State::Authority;
                        --p;
                    }
                    break;
                case State::Authority:
                    // Only the last '@' ends the user information, so an earlier one turns out to
                    // be part of it: in "a@b@h" the second '@' finds the buffer "%40b", and the
                    // user name becomes "a%40b". The first ':' parts name from password.
                    // password_token_seen outlasts the buffer, so a later ':' is encoded into the
                    // password.
                    if (c == '@') {
                        if (at_sign_seen)
                            buffer.insert(0, "%40");
                        at_sign_seen = true;
                        for (char ch : buffer) {
                            if (ch == ':' && !password_token_seen) {
                                password_token_seen = true;
                                continue;
                            }
                            append_encoded(password_token_seen ? url.password_ : url.username_,
                                           static_cast<unsigned char>(ch), EncodeSet::Userinfo);
                        }
                        buffer.clear();
                    } else if (c == END || c == '/' || c == '?' || c == '#' ||
                               (special() && c == '\\')) {
                        if (at_sign_seen && buffer.empty())
                            return fail(Kind::EmptyHost);
                        // The buffer holds what follows the last '@', or the whole authority if
                        // there was none, and that is host and port. Stepping back by its length
                        // plus one, with ++p still to come, lets the Host state read it from its
                        // first character.
                        p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                        buffer.clear();
                        state = State::Host;
                    } else {
                        buffer += static_cast<char>(c);
                    }
                    break;
                case State::Host:
                    // Inside brackets a ':' belongs to an IPv6 address; outside them it ends the
                    // host and starts the port.
                    if (c == ':' && !inside_brackets) {
                        if (buffer.empty())
                            return fail(Kind::EmptyHost);
                        auto host = parse_host(buffer, special());
                        if (!host)
                            return std::unexpected(host.error());
                        url.host_ = std::move(*host);
                        buffer.clear();
                        state = State::Port;
                    } else if (c == END || c == '/' || c == '?' || c == '#' ||
                               (special() && c == '\\')) {
                        --p;
                        if (special() && buffer.empty())
                            return fail(Kind::EmptyHost);
                        auto host = parse_host(buffer, special());
                        if (!host)
                            return std::unexpected(host.error());
                        url.host_ = std::move(*host);
                        buffer.clear();
                        state = State::PathStart;
                    } else {
                        if (c == '[')
                            inside_brackets = true;
                        if (c == ']')
                            inside_brackets = false;
                        buffer += static_cast<char>(c);
                    }
                    break;
                case State::Port:
                    if (is_digit(c)) {
                        buffer += static_cast<char>(c);
                    } else if (c == END || c == '/' || c == '?' || c == '#' ||
                               (special() && c == '\\')) {
                        // A ':' with no digits after it is accepted and sets no port.
                        if (!buffer.empty()) {
                            std::uint32_t port = 0;
                            for (char d : buffer) {
                                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                                // Tested at each digit, so a long run fails before it could wrap
                                // the 32 bits round to a valid port.
                                if (port > 65535)
                                    return fail(Kind::InvalidPort);
                            }
                            if (default_port(url.scheme_) == port) {
                                url.port_.reset();
                            } else {
                                url.port_ = static_cast<std::uint16_t>(port);
                            }
                            buffer.clear();
                        }
                        state = State::PathStart;
                        --p;
                    } else {
                        return fail(Kind::InvalidPort);
                    }
                    break;
                case State::File:
                    url.set_scheme("file");
                    url.host_ = "";
                    if (c == '/' || c == '\\') {
                        state = State::FileSlash;
                    } else if (base && base->scheme_ == "file") {
                        url.host_ = base->host_;
                        url.path_ = base->path_;
                        url.query_ = base->query_;
                        if (!enter_query_or_fragment(c) && c != END) {
                            url.query_.reset();
                            if (!starts_with_windows_drive_letter(
                                    std::string_view(input).substr(static_cast<std::size_t>(p)))) {
                                shorten_path(url);
                            } else {
                                url.path_.clear();
                            }
                            state = State::Path;
                            --p;
                        }
                    } else {
                        state = State::Path;
                        --p;
                    }
                    break;
                case State::FileSlash:
                    if (c == '/' || c == '\\') {
                        state = State::FileHost;
                    } else {
                        if (base && base->scheme_ == "file") {
                            url.host_ = base->host_;
                            if (!starts_with_windows_drive_letter(
                                    std::string_view(input).substr(static_cast<std::size_t>(p))) &&
                                !base->path_.empty() &&
                                is_normalized_windows_drive_letter(base->path_[0])) {
                                url.path_.push_back(base->path_[0]);
                            }
                        }
                        state = State::Path;
                        --p;
                    }
                    break;
                case State::FileHost:
                    if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
                        --p;
                        if (is_windows_drive_letter(buffer)) {
                            // A drive letter, not a host: the path state takes the buffer.
                            state = State::Path;
                        } else if (buffer.empty()) {
                            url.host_ = "";
                            state = State::PathStart;
                        } else {
                            auto host = parse_host(buffer, true);
                            if (!host)
                                return std::unexpected(host.error());
                            url.host_ = *host == "localhost" ? "" : std::move(*host);
                            buffer.clear();
                            state = State::PathStart;
                        }
                    } else {
                        buffer += static_cast<char>(c);
                    }
                    break;
                case State::PathStart:
                    if (special()) {
                        state = State::Path;
                        if (c != '/' && c != '\\')
                            --p;
                    } else if (!enter_query_or_fragment(c) && c != END) {
                        state = State::Path;
                        if (c != '/')
                            --p;
                    }
                    break;
                case State::Path:
                    if (c == END || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                        const bool slash = c == '/' || (special() && c == '\\');
                        // Dot segments are resolved as they are read. At the end of the path they
                        // leave an empty segment, which keeps the trailing slash: "/a/b/.." and
                        // "/a/." both give "/a/". With a slash after them they add nothing, so
                        // "/a/./b" gives "/a/b".
                        if (is_double_dot(buffer)) {
                            shorten_path(url);
                            if (!slash)
                                url.path_.emplace_back();
                        } else if (is_single_dot(buffer) && !slash) {
                            url.path_.emplace_back();
                        } else if (!is_single_dot(buffer)) {
                            if (url.scheme_ == "file" && url.path_.empty() &&
                                is_windows_drive_letter(buffer)) {
                                buffer[1] = ':';
                            }
                            url.path_.push_back(std::move(buffer));
                        }
                        buffer.clear();
                        enter_query_or_fragment(c);
                    } else {
                        append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
                    }
                    break;
                case State::OpaquePath:
                    if (!enter_query_or_fragment(c) && c != END) {
                        append_encoded(*url.opaque_path_, static_cast<unsigned char>(c),
                                       EncodeSet::C0Control);
                    }
                    break;
                case State::Query:
                    // The query is gathered raw and encoded when its end is found. A further '?'
                    // is ordinary text here; only '#' or the end of the input closes it.
                    if (c == '#' || c == END) {
                        *url.query_ +=
                            encode(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                        buffer.clear();
                        if (c == '#') {
                            url.fragment_ = "";
                            state = State::Fragment;
                        }
                    } else {
                        buffer += static_cast<char>(c);
                    }
                    break;
                case State::Fragment:
                    if (c != END) {
                        append_encoded(*url.fragment_, static_cast<unsigned char>(c),
                                       EncodeSet::Fragment);
                    }
                    break;
            }
            if (p >= n)
                break;
            ++p;
        }
        return build(url);
    }

    // The serialisation of `parts`, with where each component lies in it.
    static Url build(const Parts& parts) {
        // The offsets are read from out while it grows, so each must be taken exactly where its
        // component starts or stops. The marks in between, such as ':', '@', '?' and '#', lie
        // outside the ranges, which is why query() ends one place before fragment_begin.
        Url::Layout at;
        std::string out = parts.scheme_;
        at.scheme_end = out.size();
        out += ':';
        if (parts.host_) {
            at.has_host = true;
            out += "//";
            at.username_begin = out.size();
            out += parts.username_;
            at.username_end = out.size();
            // Set even without a password, so that its range is empty and in the right place;
            // moved below if there is one.
            at.password_begin = at.password_end = out.size();
            if (!parts.username_.empty() || !parts.password_.empty()) {
                if (!parts.password_.empty()) {
                    out += ':';
                    at.password_begin = out.size();
                    out += parts.password_;
                    at.password_end = out.size();
                }
                out += '@';
            }
            at.host_begin = out.size();
            out += *parts.host_;
            at.host_end = out.size();
            at.port = parts.port_;
            if (parts.port_) {
                out += ':';
                out += std::to_string(*parts.port_);
            }
        } else {
            // Without a host these ranges are all empty and lie just after "scheme:", so slices
            // built from them still come out right.
            at.username_begin = at.username_end = at.password_begin = at.password_end =
                at.host_begin = at.host_end = out.size();
        }
        // Taken before the "/." that may follow, which therefore belongs neither to the authority
        // nor to the path: path() does not show it, and set_path() has to put it back itself.
        at.authority_end = out.size();
        if (parts.opaque_path_) {
            at.opaque_path = true;
            at.path_begin = out.size();
            out += *parts.opaque_path_;
        } else {
            if (!parts.host_ && parts.path_.size() > 1 && parts.path_[0].empty()) {
                // Keeps "//x" of a host-less path from reading back as an authority.
                out += "/.";
            }
            at.path_begin = out.size();
            for (const auto& segment : parts.path_) {
                out += '/';
                out += segment;
            }
        }
        at.path_end = out.size();
        // npos marks an absent component. One that is present but empty has a real offset, so the
        // two can be told apart.
        at.query_begin = at.fragment_begin = std::string::npos;
        if (parts.query_) {
            out += '?';
            at.query_begin = out.size();
            out += *parts.query_;
        }
        if (parts.fragment_) {
            out += '#';
            at.fragment_begin = out.size();
            out += *parts.fragment_;
        }
        return Url(std::move(out), at);
    }

    // The components of a parsed URL again, for resolving against it.
    static Parts parts_of(const Url& url) {
        Parts parts;
        // The components are copied in their encoded form, which is the form Parts holds, so they
        // pass through build() again without a second round of encoding.
        parts.set_scheme(std::string(url.scheme()));
        parts.username_ = url.username();
        parts.password_ = url.password();
        if (url.at_.has_host) {
            parts.host_ = std::string(url.slice(url.at_.host_begin, url.at_.host_end));
        }
        parts.port_ = url.at_.port;
        std::string_view path = url.slice(url.at_.path_begin, url.at_.path_end);
        if (url.at_.opaque_path) {
            parts.opaque_path_ = std::string(path);
        } else {
            // Segments never hold "/": the parser splits there.
            while (!path.empty()) {
                // Each round takes one '/' and the segment behind it: "/a/" gives "a" and "", and
                // an empty path gives no segments. After the last slash find() returns npos, which
                // min() turns into the length of the rest.
                path.remove_prefix(1);
                const std::size_t slash = std::min(path.find('/'), path.size());
                parts.path_.emplace_back(path.substr(0, slash));
                path.remove_prefix(slash);
            }
        }
        if (auto q = url.query()) {
            parts.query_ = std::string(*q);
        }
        if (auto f = url.fragment()) {
            parts.fragment_ = std::string(*f);
        }
        return parts;
    }
};

// The common shape, read in one pass: an http or https URL of printable
// ASCII that the full parser would give back unchanged (lower-case host
// name, no user information, a path, no dot segments, nothing to encode,
// no default or zero-led port). Anything else is left to the full parser.
struct FastParser {
    // Which printable ASCII bytes each part keeps as they are.
    enum : std::uint8_t { PATH = 1, QUERY = 2, FRAGMENT = 4 };
    // Must agree with in_set(): a byte encoded there for Path, SpecialQuery or Fragment must lack
    // that part's bit here, or text would be accepted that the full parser rewrites. Bytes outside
    // 0x21 to 0x7E have no bits at all. '%' keeps all of them, since the full parser leaves it
    // alone too.
    static constexpr std::array<std::uint8_t, 256> CLASSES = [] {
        std::array<std::uint8_t, 256> classes{};
        for (int c = 0x21; c < 0x7F; ++c) {
            classes[c] = PATH | QUERY | FRAGMENT;
        }
        // "/", "?" and "#" end a segment rather than stand in one.
        for (unsigned char c : std::string_view("\"<>`{}\\/?#")) {
            classes[c] &= ~PATH;
        }
        for (unsigned char c : std::string_view("\"<>'")) {
            classes[c] &= ~QUERY;
        }
        for (unsigned char c : std::string_view("\"<>`")) {
            classes[c] &= ~FRAGMENT;
        }
        return classes;
    }();
    static bool in(char c, std::uint8_t part) {
        return (CLASSES[static_cast<unsigned char>(c)] & part) != 0;
    }
    // ".", "..", and their "%2e" spellings, which the full parser resolves.
    static bool dot_segment(std::string_view segment) {
        // A cheap test goes first: the longest spelling, "%2e%2e", has six characters, and each
        // spelling starts with '.' or '%', so ordinary segments skip the string comparisons.
        return !segment.empty() && segment.size() <= 6 &&
               (segment[0] == '.' || segment[0] == '%') &&
               (is_single_dot(segment) || is_double_dot(segment));
    }

    // An empty result says only that the full parser has to decide, not that the text is bad. On
    // success the text is its own serialisation, so positions in it serve directly as the layout.
    static std::optional<Url> run(std::string_view text) {
        Url::Layout at;
        if (text.starts_with("https://")) {
            at.scheme_end = 5;
        } else if (text.starts_with("http://")) {
            at.scheme_end = 4;
        } else {
            return std::nullopt;
        }
        const std::size_t n = text.size();
        std::size_t i = at.scheme_end + 3;
        at.has_host = true;
        at.username_begin = at.username_end = at.password_begin = at.password_end = at.host_begin =
            i;
        // The host: labels of a-z 0-9 "-", the last one starting with a
        // letter, so that it is no IPv4 address.
        std::size_t label = i;
        for (; i < n; ++i) {
            const char c = text[i];
            if (c == '.') {
                label = i + 1;
            } else if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-')) {
                break;
            }
        }
        // Refuses an empty host, a name that ends in a dot, where label equals i, and a last label
        // that starts with a digit or "-". The second test must stay before the third, which would
        // otherwise read text[label] past the end.
        if (i == at.host_begin || label >= i || !(text[label] >= 'a' && text[label] <= 'z')) {
            return std::nullopt;
        }
        at.host_end = i;
        if (i < n && text[i] == ':') {
            const std::size_t digits = ++i;
            std::uint32_t port = 0;
            // Takes five digits at most, which fit easily in 32 bits. A sixth is then found where
            // the '/' must stand, and the text goes to the full parser.
            for (; i < n && is_digit(text[i]) && i - digits < 5; ++i) {
                port = port * 10 + static_cast<std::uint32_t>(text[i] - '0');
            }
            if (i == digits) {
                return std::nullopt;  // an empty port, which the full parser drops
            }
            const bool zero_led = text[digits] == '0' && i - digits > 1;
            // The full parser would not give these back unchanged: "08080" becomes 8080, the
            // default port is dropped, and a port past 65535 is an error.
            if (zero_led || port > 65535 || port == (at.scheme_end == 5 ? 443u : 80u)) {
                return std::nullopt;
            }
            at.port = static_cast<std::uint16_t>(port);
        }
        // A URL that stops after the authority gains a "/" in the full parser, so its text cannot
        // be kept as it is.
        if (i >= n || text[i] != '/') {
            return std::nullopt;
        }
        at.authority_end = at.path_begin = i;
        // i stands on a '/' whenever a round begins, and ++i puts segment just behind it. The loop
        // is left at the end of the text, at '?' or at '#'. Empty segments, as in "/a//b", are
        // kept.
        for (std::size_t segment = ++i;; segment = ++i) {
            while (i < n && in(text[i], PATH)) {
                ++i;
            }
            if (dot_segment(text.substr(segment, i - segment))) {
                return std::nullopt;
            }
            if (i == n || text[i] == '?' || text[i] == '#') {
                break;
            }
            if (text[i] != '/') {
                return std::nullopt;
            }
        }
        at.path_end = i;
        at.query_begin = at.fragment_begin = std::string::npos;
        if (i < n && text[i] == '?') {
            at.query_begin = ++i;
            for (; i < n && text[i] != '#'; ++i) {
                if (!in(text[i], QUERY)) {
                    return std::nullopt;
                }
            }
        }
        // What stopped the loops above before the end can only be a '#', so the character needs no
        // test.
        if (i < n) {
            at.fragment_begin = ++i;
            for (; i < n; ++i) {
                if (!in(text[i], FRAGMENT)) {
                    return std::nullopt;
                }
            }
        }
        return Url(std::string(text), at);
    }
};

std::expected<Url, ParseError> parse(std::string_view text) {
    // Where FastParser gives a result, it must have the text and layout that Parser would give. A
    // change to the rules of one has to be carried over to the other.
    if (auto url = FastParser::run(text)) {
        return std::move(*url);
    }
    return Parser::run(text, nullptr);
}

std::expected<Url, ParseError> join(const Url& base, std::string_view reference) {
    // An absolute reference of the common shape ignores the base.
    if (auto url = FastParser::run(reference)) {
        return std::move(*url);
    }
    return Parser::run(reference, &base);
}

// Goes past FastParser, so it gives the full parser's own answer even for text that parse() would
// take the short way.
std::expected<Url, ParseError> detail::parse_full(std::string_view text) {
    return Parser::run(text, nullptr);
}

// The layout that build() would give for this text, written out by hand: the scheme ends at 5, the
// path runs from 6 to the end, and the empty ranges of the missing host lie at 6. A different text
// needs different numbers.
Url::Url() : text_("about:blank") {
    at_.scheme_end = 5;
    at_.username_begin = at_.username_end = at_.password_begin = at_.password_end = at_.host_begin =
        at_.host_end = at_.authority_end = at_.path_begin = 6;
    at_.path_end = text_.size();
    at_.query_begin = at_.fragment_begin = std::string::npos;
    at_.opaque_path = true;
}

std::optional<std::string_view> Url::host() const {
    if (!at_.has_host)
        return std::nullopt;
    return slice(at_.host_begin, at_.host_end);
}

// Has no value when no port is written and the scheme has no default, as for "file". A stored port
// is one that differs from the default.
std::optional<std::uint16_t> Url::port_or_default() const {
    return at_.port ? at_.port : default_port(scheme());
}

std::string Url::path() const {
    return std::string(slice(at_.path_begin, at_.path_end));
}

std::optional<std::string_view> Url::query() const {
    if (at_.query_begin == std::string::npos)
        return std::nullopt;
    const std::size_t end =
        at_.fragment_begin == std::string::npos ? text_.size() : at_.fragment_begin - 1;
    return slice(at_.query_begin, end);
}

std::optional<std::string_view> Url::fragment() const {
    if (at_.fragment_begin == std::string::npos)
        return std::nullopt;
    return slice(at_.fragment_begin, text_.size());
}

// Setters rebuild the text and parse it again, so every invariant of a
// parsed URL (encoding, dot segments, default port) holds after them too.
void Url::reparse_from(const std::string& text) {
    // Text that does not parse leaves the URL as it was, and the setters do not tell their caller.
    auto parsed = parse(text);
    if (parsed)
        *this = std::move(*parsed);
}

namespace {

// Escapes just the listed characters, those that would end the component too early; the parse that
// follows does all other encoding. With "?#", "a?b" gives "a%3Fb".
std::string escape_chars(std::string_view text, std::string_view chars) {
    std::string out;
    for (char c : text) {
        if (chars.find(c) != std::string_view::npos) {
            out += '%';
            out += HEX_DIGITS[static_cast<unsigned char>(c) >> 4];
            out += HEX_DIGITS[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void Url::set_path(std::string_view new_path) {
    // Scheme and authority as they are: "scheme:" and, with a host, "//" and
    // the rest of the authority.
    std::string text(slice(0, at_.authority_end));
    std::string encoded = escape_chars(new_path, "?#");
    if (at_.opaque_path) {
        text += encoded;
    } else {
        // Without a slash the new path would run on into the host or port when the text is parsed
        // again.
        if (at_.has_host && (encoded.empty() || (encoded[0] != '/' && encoded[0] != '\\')))
            text += '/';
        // The same mark that build() writes, needed here because the text taken over stops at
        // authority_end, before it.
        if (!at_.has_host && encoded.starts_with("//"))
            text += "/.";
        text += encoded;
    }
    // From path_end on, so the '?' and '#' marks come along with the query and the fragment.
    text += slice(at_.path_end, text_.size());
    reparse_from(text);
}

// No value removes the query, while an empty string leaves a bare '?'. Only '#' is escaped, since
// a '?' inside a query is ordinary text. new_query may be a view into this very URL, because it is
// copied into text before the URL is replaced.
void Url::set_query(std::optional<std::string_view> new_query) {
    // Everything before the query, the "/." of a host-less path included.
    std::string text(slice(0, at_.path_end));
    if (new_query)
        text += "?" + escape_chars(*new_query, "#");
    if (auto f = fragment())
        text += "#" + std::string(*f);
    reparse_from(text);
}

// Nothing needs escaping first: the fragment runs to the end of the input, and a second '#' inside
// it is ordinary text. The cut at fragment_begin - 1 drops the old '#' as well.
void Url::set_fragment(std::optional<std::string_view> new_fragment) {
    std::string text(
        slice(0, at_.fragment_begin == std::string::npos ? text_.size() : at_.fragment_begin - 1));
    if (new_fragment)
        text += "#" + std::string(*new_fragment);
    reparse_from(text);
}

void Url::append_query_pairs(std::span<const std::pair<std::string, std::string>> pairs) {
    if (pairs.empty())
        return;
    // Copied, since set_query() replaces the text that query() looks into. The old query is
    // encoded already and is not encoded again; pairs are put after it, so "a=1" and the pair b, 2
    // give "a=1&b=2". An empty query gets no leading '&'.
    std::string joined(query().value_or(""));
    if (!joined.empty())
        joined += '&';
    joined += form_urlencoded(pairs);
    set_query(joined);
}

// Joins what lies before the user name to what starts at the host, which leaves out the '@' too.
// The port lies between host and path and stays; the fragment goes with the query. Without a host
// both offsets are equal and nothing is cut out.
std::string Url::without_userinfo_and_query() const {
    std::string out(slice(0, at_.username_begin));
    out += slice(at_.host_begin, at_.path_end);
    return out;
}

// Unlike the function above, this keeps the query and the fragment, so whatever they hold is still
// in the result.
std::string Url::without_userinfo() const {
    std::string out(slice(0, at_.username_begin));
    out += slice(at_.host_begin, text_.size());
    return out;
}

// Escapes everything but letters, digits and "-", ".", "_", "~", so the result can stand as one
// segment or one query value: "a/b c" gives "a%2Fb%20c". A space becomes "%20" here and '+' in
// form_encode().
std::string encode_component(std::string_view text) {
    return boost::urls::encode(text, boost::urls::unreserved_chars);
}

// Works in one pass, so what an escape yields is not decoded again: "%2541" gives "%41". '+' stays
// a '+', and the result may hold any byte, NUL and broken UTF-8 included.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hexadecimal digits behind it is kept as text, so "100%" and "%zz" come
        // through unchanged. The length test comes first because it guards the two reads after it.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The form encoding of one key or value. A space becomes '+', so a real '+' has to be escaped as
// "%2B"; '&' and '=' are escaped too, which keeps pairs apart once they are joined.
std::string form_encode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX_DIGITS[c >> 4];
            out += HEX_DIGITS[c & 0xF];
        }
    }
    return out;
}

// Keeps the order of the pairs and any repeated keys. Each pair writes at least its '=', so after
// the first one out is not empty and the '&' is put in even if key and value were both empty.
std::string form_urlencoded(std::span<const std::pair<std::string, std::string>> pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty())
            out += '&';
        out += form_encode(key);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

}  // namespace utils::url

// Fails in two ways: the reader's own error is passed on when there is no string to read, and a
// string that is no URL gives an error whose wording comes from describe. That is a plain function
// pointer, so a lambda passed for it cannot capture anything.
std::expected<utils::url::Url, utils::json::Error> utils::url::read_json_string(
    json::Reader& r, std::string (*describe)(std::string_view text, const ParseError& error)) {
    // Viewed, not copied: the URL keeps its own text.
    auto text = r.read_string_view("a string");
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    auto url = parse(*text);
    if (!url) {
        // r.error() makes the message into an error of the reader, so both failures reach the
        // caller as the same type.
        return std::unexpected(r.error(describe(*text, url.error())));
    }
    return std::move(*url);
}

std::expected<utils::url::Url, utils::json::Error> utils::json::Codec<utils::url::Url>::read(
    Reader& r) {
    // Supplies only the wording: the text as it was read, together with what ParseError::message()
    // says is wrong with it.
    return url::read_json_string(r, [](std::string_view text, const url::ParseError& error) {
        return invalid_value(describe_string(text), error.message());
    });
}
