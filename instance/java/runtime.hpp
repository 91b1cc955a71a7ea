#pragma once

// The Java archives an instance's metadata offers for its Java provisioning.

#include <string>
#include <tuple>

#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace instance::java_runtime {

// One Java archive. Provisioning takes the first entry whose version, os and
// arch equal what it needs, exactly; nothing is checked when it is read.
struct JavaRuntime {
    std::string name;          // not interpreted
    std::string version;       // the Java major version it provides, as text ("17")
    std::string os;            // compared with the build's Java OS name
    std::string arch;          // compared with the build's Java architecture name
    std::string archive_type;  // "tar.gz" or a zip archive
    utils::url::Url url;
    bool operator==(const JavaRuntime&) const = default;
};

// Field codec of the archive URL: a string that parses as an absolute URL;
// otherwise the parser's message, ": " and the text quoted.
struct ArchiveUrl {
    static std::expected<utils::url::Url, utils::json::Error> read(utils::json::Reader& r);
    static utils::json::Value write(const utils::url::Url& url) { return url.as_str(); }
};

}  // namespace instance::java_runtime

template <>
struct utils::json::Record<instance::java_runtime::JavaRuntime> {
    using T = instance::java_runtime::JavaRuntime;
    static constexpr std::string_view name = "JavaRuntime";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("version", &T::version), field("os", &T::os),
                        field("arch", &T::arch), field("archive_type", &T::archive_type),
                        field("url", &T::url).with<instance::java_runtime::ArchiveUrl>());
};
