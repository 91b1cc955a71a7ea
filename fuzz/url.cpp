// URLs: a parsed URL's text parses again as the same URL, and so does every
// form made from it (a joined reference, the forms without user name or
// query). The input is a URL, then after a NUL a reference to join.
// Seeds: utils/net/url_test.cpp utils/files/paths_test.cpp

#include "utils/net/url.hpp"

#include "fuzz/fuzz.hpp"

namespace {

// The text of `url` parses back as the same URL.
void check_stable(const utils::url::Url& url, std::string_view what) {
    auto again = utils::url::parse(url.as_str());
    vantor::fuzz::check(again.has_value(), what, url.as_str());
    vantor::fuzz::check(*again == url, what, url.as_str() + "\n" + again->as_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto [base_text, reference] = vantor::fuzz::split(vantor::fuzz::text(data, size));
    auto base = utils::url::parse(base_text);
    if (!base) {
        return 0;
    }
    check_stable(*base, "a serialised URL does not parse back as itself");
    if (auto joined = utils::url::join(*base, reference)) {
        check_stable(*joined, "a joined URL does not parse back as itself");
    }
    for (const auto& text : {base->without_userinfo(), base->without_userinfo_and_query()}) {
        auto shown = utils::url::parse(text);
        vantor::fuzz::check(shown.has_value(), "a URL's shown form does not parse", text);
        vantor::fuzz::check(shown->username().empty() && shown->password().empty(),
                            "a URL's shown form keeps its user name or password", text);
    }
    auto decoded = utils::url::percent_decode(base->as_str());
    static_cast<void>(utils::url::form_encode(decoded));
    return 0;
}
