/*
 * Exercises the URL type by comparing the text it produces with expected text, from parsing and
 * joining through the setters, log forms and encoders to its use inside a JSON record. Tables of
 * rows drive one parameterised test for parse and one for join, where a row holds either the
 * serialised result or the kind of error. Two stronger properties are tried on generated input: a
 * serialised URL must read back as itself, and parse must agree with detail::parse_full on each
 * component or on the error. Both generators start from fixed seeds. Results are checked with
 * ASSERT before they are dereferenced, because reading the value of a failed std::expected is
 * undefined.
 */
#include "utils/net/url.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "testing/mutate.hpp"
#include "utils/net/url_detail.hpp"

namespace utils::url {
namespace {

using Kind = ParseError::Kind;

// One row for ParseTest. Whether `error` is set decides which half of the test runs, so `expected`
// is not looked at in an error row.
struct ParseCase {
    std::string input;
    std::string expected;  // serialisation; empty when an error is expected
    // The default lets a success row be written with two strings only.
    std::optional<Kind> error = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup and prints the input when a row fails.
// Without it the report would show little more than a row index, as the case names are built from
// the index alone.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << '"' << c.input << '"';
}

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// A row with an error ends in the first branch, which compares the kind and not the message. The
// streamed operands are evaluated only when the assertion fails, so `url->as_str()` is reached
// only if a value exists and `url.error()` only if an error does.
TEST_P(ParseTest, SerialisesLikeABrowser) {
    const auto& c = GetParam();
    auto url = parse(c.input);
    if (c.error) {
        ASSERT_FALSE(url) << "parsed as " << url->as_str();
        EXPECT_EQ(url.error().kind, *c.error) << url.error().message();
        return;
    }
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->as_str(), c.expected);
    // The text form is a fixed point: reading it back gives the same URL.
    auto again = parse(url->as_str());
    // Must be fatal, since the next line dereferences `again`.
    ASSERT_TRUE(again);
    EXPECT_EQ(again->as_str(), url->as_str());
}

// Rows for special schemes, where case, default ports, blanks and dot segments are evened out. In
// "/a/%2e%2E/b/%2e/" the second segment counts as ".." and removes "a", and the last counts as "."
// and leaves only its slash, which gives "/b/". Control bytes up to 0x1f are trimmed at the ends
// while 0x7f is kept and encoded; tabs and line breaks vanish even inside the host. Case names use
// the index because GoogleTest allows only letters, digits and underscores there, so a row
// inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Normalisation, ParseTest,
    ::testing::Values(ParseCase{"http://example.com", "http://example.com/"},
                      ParseCase{"HTTP://EXAMPLE.COM/Path", "http://example.com/Path"},
                      ParseCase{"https://example.com:443/x", "https://example.com/x"},
                      ParseCase{"http://example.com:80/", "http://example.com/"},
                      ParseCase{"http://example.com:0080/", "http://example.com/"},
                      ParseCase{"https://example.com:80/", "https://example.com:80/"},
                      ParseCase{"http://example.com:8080", "http://example.com:8080/"},
                      ParseCase{"http://h:/", "http://h/"},
                      ParseCase{"  http://example.com/a b  ", "http://example.com/a%20b"},
                      ParseCase{"\x01\x1f http://example.com/\x7f", "http://example.com/%7F"},
                      ParseCase{"http://exa\tmple.com/\na\r", "http://example.com/a"},
                      ParseCase{"http://example.com/a/./b/../c", "http://example.com/a/c"},
                      ParseCase{"http://example.com/a/%2e%2E/b/%2e/", "http://example.com/b/"},
                      ParseCase{"http://example.com/a/..", "http://example.com/"},
                      ParseCase{"http://example.com/../../x", "http://example.com/x"},
                      ParseCase{"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
                      ParseCase{"http:example.com/a", "http://example.com/a"},
                      ParseCase{"http:///example.com/", "http://example.com/"},
                      ParseCase{"http://h/?q=a b&c=\"<>", "http://h/?q=a%20b&c=%22%3C%3E"},
                      ParseCase{"http://h/?a'b", "http://h/?a%27b"},
                      ParseCase{"http://h/?a?b/c", "http://h/?a?b/c"},
                      ParseCase{"http://h/#a b<`", "http://h/#a%20b%3C%60"},
                      ParseCase{"http://h/p#f#g", "http://h/p#f#g"},
                      ParseCase{"http://h/{a}`b\"", "http://h/%7Ba%7D%60b%22"},
                      ParseCase{"http://h/\xC3\xA9?\xC3\xA9#\xC3\xA9",
                                "http://h/%C3%A9?%C3%A9#%C3%A9"},
                      ParseCase{"http://h/a%2fb%20c", "http://h/a%2fb%20c"},
                      ParseCase{"http://h/[a]|^", "http://h/[a]|^"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    Authority, ParseTest,
    ::testing::Values(ParseCase{"http://us er:pa:ss@h/", "http://us%20er:pa%3Ass@h/"},
                      ParseCase{"http://user@h/", "http://user@h/"},
                      ParseCase{"http://:pass@h/", "http://:pass@h/"},
                      ParseCase{"http://user:@h/", "http://user@h/"},
                      ParseCase{"http://@h/", "http://h/"},
                      ParseCase{"http://a@b@h/", "http://a%40b@h/"},
                      ParseCase{"http://0x7f.1/", "http://127.0.0.1/"},
                      ParseCase{"http://2130706433/", "http://127.0.0.1/"},
                      ParseCase{"http://0300.0250.0.1/", "http://192.168.0.1/"},
                      ParseCase{"http://1.2.3.4./", "http://1.2.3.4/"},
                      ParseCase{"http://%31%32%37.0.0.1/", "http://127.0.0.1/"},
                      ParseCase{"http://1.2.3/", "http://1.2.0.3/"},
                      ParseCase{"http://[::1]/", "http://[::1]/"},
                      ParseCase{"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
                      ParseCase{"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
                      ParseCase{"http://[1:0:0:0:2:3:4:5]/", "http://[1::2:3:4:5]/"},
                      ParseCase{"http://[1:2:3:4:5:6:0:8]/", "http://[1:2:3:4:5:6:0:8]/"},
                      ParseCase{"http://[::ffff:192.0.2.128]/", "http://[::ffff:c000:280]/"},
                      ParseCase{"http://[2001:DB8::1]/", "http://[2001:db8::1]/"},
                      ParseCase{"http://[::]/", "http://[::]/"},
                      ParseCase{"http://example.com./", "http://example.com./"},
                      ParseCase{"http://a_b-c.example/", "http://a_b-c.example/"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Several rows sit just past a limit: port 65536, and 4294967296, which is one more than 32 bits
// hold. The twenty-digit port must be refused and not wrap round to a small number. "09.1" fails
// because 9 is no octal digit, and "foo.09" because a numeric last label makes the whole host
// count as IPv4. Escapes in a host are decoded before the check, so "%20" fails like a plain space
// and "%C3%A9" like a raw non-ASCII byte.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseTest,
    ::testing::Values(ParseCase{"", "", Kind::RelativeUrlWithoutBase},
                      ParseCase{"    ", "", Kind::RelativeUrlWithoutBase},
                      ParseCase{"client.jar", "", Kind::RelativeUrlWithoutBase},
                      ParseCase{"/abs/path", "", Kind::RelativeUrlWithoutBase},
                      ParseCase{"//example.com/x", "", Kind::RelativeUrlWithoutBase},
                      ParseCase{"1http://h/", "", Kind::RelativeUrlWithoutBase},
                      ParseCase{"http://", "", Kind::EmptyHost},
                      ParseCase{"http:", "", Kind::EmptyHost},
                      ParseCase{"http:///", "", Kind::EmptyHost},
                      ParseCase{"https://:443/", "", Kind::EmptyHost},
                      ParseCase{"http://user@/", "", Kind::EmptyHost},
                      ParseCase{"http://user:pw@:80/", "", Kind::EmptyHost},
                      ParseCase{"http://h:65536/", "", Kind::InvalidPort},
                      ParseCase{"http://h:99999999999999999999/", "", Kind::InvalidPort},
                      ParseCase{"http://h:12a/", "", Kind::InvalidPort},
                      ParseCase{"http://h:-1/", "", Kind::InvalidPort},
                      ParseCase{"foo://h:70000/", "", Kind::InvalidPort},
                      ParseCase{"http://192.168.0.257/", "", Kind::InvalidIpv4Address},
                      ParseCase{"http://1.2.3.4.5/", "", Kind::InvalidIpv4Address},
                      ParseCase{"http://09.1/", "", Kind::InvalidIpv4Address},
                      ParseCase{"http://foo.09/", "", Kind::InvalidIpv4Address},
                      ParseCase{"http://4294967296/", "", Kind::InvalidIpv4Address},
                      ParseCase{"http://[::1/", "", Kind::InvalidIpv6Address},
                      ParseCase{"http://[:::1]/", "", Kind::InvalidIpv6Address},
                      ParseCase{"http://[1::2::3]/", "", Kind::InvalidIpv6Address},
                      ParseCase{"http://[::1]x/", "", Kind::InvalidIpv6Address},
                      ParseCase{"http://[]/", "", Kind::InvalidIpv6Address},
                      ParseCase{"http://[", "", Kind::InvalidIpv6Address},
                      ParseCase{"http://ex ample.com/", "", Kind::InvalidDomainCharacter},
                      ParseCase{"http://exa%20mple.com/", "", Kind::InvalidDomainCharacter},
                      ParseCase{"http://h<x/", "", Kind::InvalidDomainCharacter},
                      ParseCase{"http://h%/", "", Kind::InvalidDomainCharacter},
                      ParseCase{"http://h%00/", "", Kind::InvalidDomainCharacter},
                      ParseCase{"foo://h^x/", "", Kind::InvalidDomainCharacter},
                      ParseCase{"http://\xC3\xBF.com/", "", Kind::InvalidInternationalDomainName},
                      ParseCase{"http://%C3%A9.com/", "", Kind::InvalidInternationalDomainName}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Other schemes parse (callers refuse them), as opaque paths or with
// their own hierarchy, and keep their host's case.
INSTANTIATE_TEST_SUITE_P(
    OtherSchemes, ParseTest,
    ::testing::Values(ParseCase{"mailto:User@Example.COM", "mailto:User@Example.COM"},
                      ParseCase{"data:text/plain,a b", "data:text/plain,a b"},
                      ParseCase{"javascript:alert(1)", "javascript:alert(1)"},
                      ParseCase{"urn:isbn:123?x#y", "urn:isbn:123?x#y"},
                      ParseCase{"foo://Host/p/../q?a'b", "foo://Host/q?a'b"},
                      ParseCase{"git+ssh://git@host:22/x", "git+ssh://git@host:22/x"},
                      ParseCase{"foo:/..//x", "foo:/.//x"}, ParseCase{"foo:///x", "foo:///x"},
                      ParseCase{"foo:", "foo:"}, ParseCase{"FILE:///C:/x/../y", "file:///C:/y"},
                      ParseCase{"file:///C|/x", "file:///C:/x"},
                      ParseCase{"file://localhost/etc/x", "file:///etc/x"},
                      ParseCase{"file:foo", "file:///foo"},
                      ParseCase{"file:\\\\server\\share", "file://server/share"},
                      ParseCase{"file:///etc/../../passwd", "file:///passwd"},
                      ParseCase{"ftp://h:21/", "ftp://h/"}, ParseCase{"wss://h:443/", "wss://h/"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Comparing an optional with a plain value is false when the optional is empty, so a missing
// component shows up as a failed expectation and needs no check of its own. The first URL fills
// each component; the later ones leave some out.
TEST(Url, Accessors) {
    auto url = parse("https://user:pw@Example.com:8443/a/b?x=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->port_or_default(), 8443);
    EXPECT_EQ(url->path(), "/a/b");
    EXPECT_EQ(url->query(), "x=1");
    EXPECT_EQ(url->fragment(), "f");
    EXPECT_TRUE(url->is_http());
    EXPECT_FALSE(url->has_opaque_path());

    // With no port in the text, port() is empty while port_or_default() falls back on the scheme,
    // here 80. The path is "/" although none was written.
    auto plain = parse("http://h");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->port(), std::nullopt);
    EXPECT_EQ(plain->port_or_default(), 80);
    EXPECT_EQ(plain->path(), "/");
    EXPECT_EQ(plain->query(), std::nullopt);
    EXPECT_EQ(plain->fragment(), std::nullopt);

    // "?" with nothing after it is an empty query, not a missing one.
    auto empty_query = parse("http://h/?#");
    ASSERT_TRUE(empty_query);
    EXPECT_EQ(empty_query->query(), "");
    EXPECT_EQ(empty_query->fragment(), "");

    // In an opaque path the "@" is ordinary text: "a@b" is the path, and neither a user name nor a
    // host is taken from it.
    auto mail = parse("mailto:a@b");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->host(), std::nullopt);
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_EQ(mail->path(), "a@b");
    EXPECT_FALSE(mail->is_http());
}

// Equality compares the text alone, so is_http() is asked separately: it reads the scheme through
// the stored offsets, which a default-constructed Url must also have right.
TEST(Url, DefaultIsAboutBlank) {
    Url url;
    EXPECT_EQ(url.as_str(), "about:blank");
    EXPECT_FALSE(url.is_http());
    EXPECT_EQ(url, *parse("about:blank"));
}

// The exact wording matters beyond this test, because the JSON codec puts these messages into its
// own errors, as UrlJson below expects. A new kind needs a row here, since nothing ties the table
// to the enum.
TEST(Url, ErrorMessages) {
    const std::vector<std::pair<Kind, std::string>> table = {
        {Kind::RelativeUrlWithoutBase, "relative URL without a base"},
        {Kind::RelativeUrlWithCannotBeABaseBase, "relative URL with a cannot-be-a-base base"},
        {Kind::EmptyHost, "empty host"},
        {Kind::InvalidPort, "invalid port number"},
        {Kind::InvalidIpv4Address, "invalid IPv4 address"},
        {Kind::InvalidIpv6Address, "invalid IPv6 address"},
        {Kind::InvalidDomainCharacter, "invalid domain character"},
        {Kind::InvalidInternationalDomainName, "invalid international domain name"},
    };
    for (const auto& [kind, message] : table)
        EXPECT_EQ(ParseError{kind}.message(), message);
}

TEST(Url, EqualityAndHashFollowTheText) {
    auto a = parse("HTTP://Example.COM:80");
    auto b = parse("http://example.com/");
    auto c = parse("http://example.com/x");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    std::unordered_set<Url> set{*a, *b, *c};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains(*b));
}

// One row for JoinTest. The base has to parse in every row; `error` describes the join alone.
struct JoinCase {
    std::string base;
    std::string reference;
    std::string expected;
    std::optional<Kind> error = std::nullopt;
};

std::ostream& operator<<(std::ostream& os, const JoinCase& c) {
    return os << '"' << c.base << "\" + \"" << c.reference << '"';
}

class JoinTest : public ::testing::TestWithParam<JoinCase> {};

// A base that fails to parse is a mistake in the table, so it stops the row before join is called.
TEST_P(JoinTest, ResolvesLikeABrowser) {
    const auto& c = GetParam();
    auto base = parse(c.base);
    ASSERT_TRUE(base);
    auto url = join(*base, c.reference);
    if (c.error) {
        ASSERT_FALSE(url) << "joined as " << url->as_str();
        EXPECT_EQ(url.error().kind, *c.error);
        return;
    }
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->as_str(), c.expected);
}

// The base path "/b/c/d;p" loses its last segment before a relative path is added, so "g" gives
// "/b/c/g". Each ".." then drops one more, and surplus ones stop at the root: "../../../g" gives
// "/g". An empty reference keeps path and query, while "?y" keeps only the path. "http:g" has the
// base's scheme and no slashes, so it is read as relative. A base with an opaque path refuses "y"
// but accepts a lone fragment, and a file base keeps its drive letter when the reference starts
// with "/".
INSTANTIATE_TEST_SUITE_P(
    References, JoinTest,
    ::testing::Values(
        JoinCase{"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
        JoinCase{"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
        JoinCase{"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
        JoinCase{"http://a/b/c/d;p?q", "/g", "http://a/g"},
        JoinCase{"http://a/b/c/d;p?q", "//g", "http://g/"},
        JoinCase{"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
        JoinCase{"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
        JoinCase{"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
        JoinCase{"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g#s"},
        JoinCase{"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
        JoinCase{"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
        JoinCase{"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
        JoinCase{"http://a/b/c/d;p?q", "..", "http://a/b/"},
        JoinCase{"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
        JoinCase{"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
        JoinCase{"http://a/b/c/d;p?q", "g\\h", "http://a/b/c/g/h"},
        JoinCase{"http://a/b/c/d;p?q", "http:g", "http://a/b/c/g"},
        JoinCase{"http://a/b/c/d;p?q", "a b", "http://a/b/c/a%20b"},
        JoinCase{"http://u:p@a:8080/b", "c", "http://u:p@a:8080/c"},
        JoinCase{"http://a/b", "https://Other/x", "https://other/x"},
        JoinCase{"https://example.com/assets/", "x/y", "https://example.com/assets/x/y"},
        JoinCase{"https://example.com/assets", "x/y", "https://example.com/x/y"},
        JoinCase{"https://example.com/", "ab/abcdef", "https://example.com/ab/abcdef"},
        JoinCase{"https://maven.example/repo/", "net/x/1.0/x-1.0.jar",
                 "https://maven.example/repo/net/x/1.0/x-1.0.jar"},
        JoinCase{"http://a/", "//[::1", "", Kind::InvalidIpv6Address},
        JoinCase{"http://a/", "//", "", Kind::EmptyHost},
        JoinCase{"mailto:x", "y", "", Kind::RelativeUrlWithCannotBeABaseBase},
        JoinCase{"mailto:x", "#f", "mailto:x#f"}, JoinCase{"file:///a/b", "c", "file:///a/c"},
        JoinCase{"file:///C:/a", "/b", "file:///C:/b"},
        JoinCase{"foo://h/a/b", "../c", "foo://h/c"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The steps share one URL and each expectation builds on the text left by the step before, so they
// cannot be reordered on their own.
TEST(Url, SettersKeepTheTextNormalised) {
    auto url = parse("http://h/x?q#f");
    ASSERT_TRUE(url);
    // The missing leading slash is supplied, the space is encoded and the "." segment dropped,
    // while the query and fragment behind the path move along unchanged.
    url->set_path("a b/./c");
    EXPECT_EQ(url->as_str(), "http://h/a%20b/c?q#f");
    url->set_path("/x?y#z");
    EXPECT_EQ(url->as_str(), "http://h/x%3Fy%23z?q#f");
    url->set_path("");
    EXPECT_EQ(url->as_str(), "http://h/?q#f");
    // The path is "/" after the previous step, so the argument is "/assets/". Appending to path()
    // works because it returns a string of its own and not a view into the text being rewritten.
    url->set_path(url->path() + "assets/");
    EXPECT_EQ(url->path(), "/assets/");

    // A raw "#" here would start the fragment when the text is read again, so it has to become
    // "%23"; the existing "#f" stays the fragment.
    url->set_query("a=b#c d");
    EXPECT_EQ(url->as_str(), "http://h/assets/?a=b%23c%20d#f");
    // An empty query keeps its "?", and only std::nullopt takes the mark away. The two give
    // different texts and so different URLs.
    url->set_query("");
    EXPECT_EQ(url->as_str(), "http://h/assets/?#f");
    url->set_query(std::nullopt);
    EXPECT_EQ(url->as_str(), "http://h/assets/#f");
    url->set_fragment(std::nullopt);
    EXPECT_EQ(url->as_str(), "http://h/assets/");
    url->set_fragment("top");
    EXPECT_EQ(url->as_str(), "http://h/assets/#top");

    // Written directly after "foo:", the path "//x" would read back as host "x". The serialisation
    // puts "/." in between, which marks the path without changing it. Setting a query afterwards
    // must keep that marker, as the last expectation checks.
    auto hostless = parse("foo:/a");
    ASSERT_TRUE(hostless);
    hostless->set_path("//x");
    EXPECT_EQ(hostless->as_str(), "foo:/.//x");
    EXPECT_EQ(hostless->host(), std::nullopt);
    hostless->set_query("q");
    EXPECT_EQ(hostless->as_str(), "foo:/.//x?q");
}

// The rows cover the three joints: no query gets "?", an empty one already has its "?" and gets no
// "&", and a filled one gets "&". The pair is inserted before the fragment, and form encoding
// turns the space into "+" where set_query would write "%20".
TEST(Url, AppendQueryPairs) {
    const std::vector<std::pair<std::string, std::string>> pairs = {{"otc", "AB:C D"}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://h/link", "https://h/link?otc=AB%3AC+D"},
        {"https://h/link?", "https://h/link?otc=AB%3AC+D"},
        {"https://h/link?x=1#frag", "https://h/link?x=1&otc=AB%3AC+D#frag"},
    };
    for (const auto& [input, expected] : cases) {
        auto url = parse(input);
        ASSERT_TRUE(url);
        url->append_query_pairs(pairs);
        EXPECT_EQ(url->as_str(), expected) << input;
    }
}

// The port survives in both forms. without_userinfo() still carries "token=s" and the fragment, so
// it is not a substitute for the shorter form in a log line.
TEST(Url, FormsForLogLines) {
    auto url = parse("https://user:secret@h:8443/a?token=s#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->without_userinfo_and_query(), "https://h:8443/a");
    EXPECT_EQ(url->without_userinfo(), "https://h:8443/a?token=s#f");
    // The URL itself is unchanged.
    EXPECT_EQ(url->as_str(), "https://user:secret@h:8443/a?token=s#f");
}

// The two encoders differ in a few characters, and the tables pin these down: encode_component
// keeps "~", encodes "*" and writes a space as "%20", while form_encode does the reverse for the
// first two and writes "+". Non-ASCII text is encoded byte by byte, so one two-byte UTF-8
// character becomes two escapes.
TEST(Url, Encoding) {
    const std::vector<std::pair<std::string, std::string>> component = {
        {"a b/c?d=e&f#g", "a%20b%2Fc%3Fd%3De%26f%23g"},
        {"~x_y.z-1", "~x_y.z-1"},
        {"My Pack/1", "My%20Pack%2F1"},
        {"100%", "100%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"+*'()", "%2B%2A%27%28%29"},
        {"", ""},
    };
    for (const auto& [in, out] : component)
        EXPECT_EQ(encode_component(in), out) << in;

    const std::vector<std::pair<std::string, std::string>> form = {
        {"a b", "a+b"},
        {"urn:ietf:params:oauth:grant-type:device_code",
         "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"},
        {"XboxLive.signin offline_access", "XboxLive.signin+offline_access"},
        {"*-._~+&=", "*-._%7E%2B%26%3D"},
        {"\xC3\xA9", "%C3%A9"},
    };
    for (const auto& [in, out] : form)
        EXPECT_EQ(form_encode(in), out) << in;

    // The value "a&b=c" contains both separators; unless they were encoded, a reader of the result
    // would see an extra pair "b=c".
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"grant_type", "refresh_token"}, {"refresh_token", "a&b=c"}, {"scope", "x y"}};
    EXPECT_EQ(form_urlencoded(pairs), "grant_type=refresh_token&refresh_token=a%26b%3Dc&scope=x+y");
    EXPECT_EQ(form_urlencoded({}), "");

    // "%zz" has no hexadecimal digits and "%4" ends after one, so both are copied through. The
    // lone "%" at the end of the next input also checks that decoding does not look past the text.
    EXPECT_EQ(percent_decode("a%20b%2f%zz%4"), "a b/%zz%4");
    EXPECT_EQ(percent_decode("%C3%A9%"), "\xC3\xA9%");
}

// Hostile and random texts never crash the parser, and whatever parses has
// a text form that reads back as itself.
TEST(Url, SurvivesArbitraryInput) {
    // Pieces that mean something to a URL parser, or just miss doing so, are glued together at
    // random. Arbitrary bytes would mostly fail for want of a scheme and seldom reach the host,
    // port or path rules.
    const std::vector<std::string> pieces = {
        "http:",     "https:", "file:", "foo:", "//", "/",   "\\",   "?",    "#",        "@",
        ":",         "[",      "]",     "::",   "1",  "0x",  "255",  ".",    "..",       "%2e",
        "%",         "%zz",    "%41",   "a",    "B",  " ",   "\t",   "\x01", "\xC3\xA9", "\xFF",
        "localhost", "C:",     "|",     "'",    "80", "443", "99999"};
    // The fixed seed makes a failure repeatable with the same standard library; the distributions
    // may draw other values under a different one.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 12);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int k = length(rng); k > 0; --k)
            text += pieces[pick(rng)];
        auto url = parse(text);
        // A refusal is a fine outcome for random text, but it must still come with a message.
        if (!url) {
            EXPECT_FALSE(url.error().message().empty());
            continue;
        }
        auto again = parse(url->as_str());
        ASSERT_TRUE(again) << "input: " << text << " text: " << url->as_str()
                           << " error: " << again.error().message();
        ASSERT_EQ(again->as_str(), url->as_str()) << "input: " << text;
        // The same text serves as reference against its own parse. The result need not equal
        // `url`, since something like "http:a" is relative to a base of the same scheme, so the
        // check is only that a successful join reads back as itself.
        auto joined = join(*url, text);
        if (joined) {
            auto back = parse(joined->as_str());
            ASSERT_TRUE(back) << "joined: " << joined->as_str();
            ASSERT_EQ(back->as_str(), joined->as_str());
        }
    }
    // Long texts are handled in linear time and do not exhaust the stack.
    std::string long_path = "http://h/" + std::string(200000, 'a') + std::string(100000, '/');
    ASSERT_TRUE(parse(long_path));
    // Each "../" meets a path that is already at the root, so 50000 of them have nothing to remove
    // and the result is the bare "/".
    std::string many_dots = "http://h/";
    for (int i = 0; i < 50000; ++i)
        many_dots += "../";
    auto dots = parse(many_dots);
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->as_str(), "http://h/");
}

// Every component of `url`, for comparing two parses.
std::string components(const Url& url) {
    std::string out = url.as_str();
    for (std::string_view part :
         {url.scheme(), url.username(), url.password(), url.host().value_or("<none>")}) {
        out += "|" + std::string(part);
    }
    out += "|" + (url.port() ? std::to_string(*url.port()) : std::string("<none>"));
    out += "|" + (url.port_or_default() ? std::to_string(*url.port_or_default()) : "<none>");
    out += "|" + url.path() + "|" + std::string(url.query().value_or("<none>")) + "|" +
           std::string(url.fragment().value_or("<none>")) + "|" +
           (url.has_opaque_path() ? "opaque" : "segments") + "|" + url.without_userinfo() + "|" +
           url.without_userinfo_and_query();
    return out;
}

// The one-pass reading of common URLs gives what the full parser gives, for
// the shapes documents hold and for every small change to them.
TEST(Url, CommonShapesReadAsTheFullParserReadsThem) {
    const std::vector<std::string> seeds = {
        "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
        "https://cdn.modrinth.com/data/AANobbMI/versions/abc/sodium-0.5.8%2Bmc1.20.1.jar",
        "http://127.0.0.1:8080/files/a.jar?x=1&y=2#top",
        "https://resources.download.minecraft.net/", "https://h.example:8443/a/b/?q#f",
        "http://a-b.c-d.e/x/y.z/",
        // An empty port at the very end, then before a path.
        "http://pvs:", "http://h.example:/x"};
    // Besides letters and separators this holds the characters of "%2e" in both cases, blanks,
    // control bytes and a lone non-ASCII byte, so that changes can turn a common shape into one
    // that needs the full parser.
    const std::string alphabet = "aZ09-._~:/?#@[]%2eE\\ \"'<>`{}|^+!$&()*,;=\t\x01\x7f\xc3";
    std::mt19937 rng(4242);
    // A failed ASSERT returns from this lambda and not from the test, so the loops go on with the
    // next text. The comparison of has_value() comes first because the branches then read both
    // results.
    auto check = [](const std::string& text) {
        // Read from a buffer of exactly the text's size, so that a read past
        // its end is caught by the address sanitizer.
        const std::vector<char> exact(text.begin(), text.end());
        auto fast = parse(std::string_view(exact.data(), exact.size()));
        auto full = detail::parse_full(text);
        ASSERT_EQ(fast.has_value(), full.has_value()) << text;
        if (fast) {
            ASSERT_EQ(components(*fast), components(*full)) << text;
        } else {
            ASSERT_EQ(fast.error(), full.error()) << text;
        }
    };
    for (const auto& seed : seeds) {
        check(seed);
        // Every change starts from the seed itself and not from the previous result, so the texts
        // stay close to the common shape, where the two readings are most likely to part.
        for (int i = 0; i < 4000; ++i) {
            std::string text = vantor::test::mutate(seed, alphabet, rng);
            check(text);
        }
    }
    // The port's edge cases, where the common shape ends.
    for (std::string port :
         {"", "0", "00", "080", "80", "443", "65535", "65536", "99999", "123456"}) {
        // Each port is tried with both schemes because 80 is the default of one and 443 of the
        // other. Leading zeros do not count, so "080" is 80 and disappears under http, while 65535
        // is the last value accepted. Only agreement between the parsers is checked here; the
        // results themselves are fixed by the ParseTest tables.
        check("http://h.example:" + port + "/p");
        check("https://h.example:" + port + "/p");
    }
    // Hosts that look like numbers go to the full parser.
    for (std::string host : {"1.2.3.4", "0x7f.1", "a.0x1", "a.b.", "a..b", "A.b", "a.1b", "a.b1"}) {
        // The last label decides whether a host is a number, so "a.0x1" and "a.1b" look alike at
        // first and end differently. Capitals, empty labels and a trailing dot are other ways to
        // leave the plain lower-case shape.
        check("http://" + host + "/p");
    }
}

}  // namespace
}  // namespace utils::url

namespace {

// Holds a Url directly and inside an optional, so the codec is used both ways. The record can be
// default-constructed because Url can.
struct WithUrl {
    utils::url::Url url;
    std::optional<utils::url::Url> mirror;
    bool operator==(const WithUrl&) const = default;
};

}  // namespace

// A specialisation must stand in a namespace that encloses the template, so the unnamed namespace
// is closed before it and reopened after. It also has to come before the first from_str<WithUrl>,
// which would otherwise use the primary template.
template <>
struct utils::json::Record<WithUrl> {
    static constexpr std::string_view name = "WithUrl";
    // The strings are the JSON keys, and the written text lists them in this order.
    static constexpr auto fields =
        std::tuple{field("url", &WithUrl::url), field("mirror", &WithUrl::mirror)};
};

namespace {

// The round trip is not byte for byte: the URL comes back in its serialised form. A null becomes
// an empty optional and is written as null again, not left out.
TEST(UrlJson, ReadsTheSerialisationAndWritesItBack) {
    auto rec = utils::json::from_str<WithUrl>(R"({"url":"HTTP://Example.COM:80","mirror":null})");
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->url.as_str(), "http://example.com/");
    EXPECT_FALSE(rec->mirror);
    EXPECT_EQ(*utils::json::to_string(*rec), R"({"url":"http://example.com/","mirror":null})");
}

// The parser's message follows the word "expected" although it names what was wrong. A bad URL is
// reported at the closing quote: in {"url":"x/y"} the string opens at column 8 and ends at column
// 12. A value that is no string fails earlier with the ordinary type error, at column 8 where the
// 5 stands.
TEST(UrlJson, ParserMessagesBecomeTheExpectation) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({"url":"x/y"})",
         R"(invalid value: string "x/y", expected relative URL without a base at line 1 column 12)"},
        {R"({"url":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
        {R"({"url":"http://"})",
         R"(invalid value: string "http://", expected empty host at line 1 column 16)"},
    };
    for (const auto& c : cases) {
        auto rec = utils::json::from_str<WithUrl>(c.json);
        ASSERT_FALSE(rec) << c.json;
        EXPECT_EQ(rec.error().text(), c.error) << c.json;
    }
}

}  // namespace
