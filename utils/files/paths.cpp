/*
 * Turns text with "/" separators into file-system paths and URLs by three routes. The refusing
 * route runs from check_relative, join_relative and check_name into check_and_walk, which tests
 * the whole text, splits it, and hands each accepted component to a callback; a refusal carries
 * its kind and the full text. The plain route, Rel::join and Rel::attach, tests nothing; the
 * layout functions and InstanceDirFS build on it, and of these only AssetsDir::object_path first
 * checks its input, through asset_object_key. The URL route is resolve_below, shared by
 * Rel::to_url and ResourcesUrlBase::object_url.
 */
#include "utils/files/paths.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>

#include "build_config/build_config.hpp"
#include "build_config/upstream.hpp"
#include "utils/error.hpp"

namespace utils::paths {
namespace {

using Kind = UnsafePathError::Kind;

// The reasons, in the order of the kinds.
constexpr std::array<error::KindText, 10> REASONS = {{
    {"Empty", "it is empty"},
    {"Absolute", "it is absolute"},
    {"RootName", "it has a root name"},
    {"ParentComponent", "it has a \"..\" component"},
    {"CurrentComponent", "it has a \".\" component"},
    {"EmptyComponent", "it has an empty component"},
    {"Nul", "it holds a NUL character"},
    {"Backslash", "it holds a backslash"},
    {"Separator", "a single name holds a \"/\""},
    {"ShortAssetHash", "an asset hash needs at least two characters"},
}};

// The checks every component shares; `whole` is the text reported.
std::expected<void, UnsafePathError> check_component(std::string_view component,
                                                     std::string_view whole) {
    auto refuse = [&](Kind kind) {
        return std::unexpected(UnsafePathError{kind, std::string(whole)});
    };
    if (component.empty()) {
        return refuse(Kind::EmptyComponent);
    }
    if (component == "..") {
        return refuse(Kind::ParentComponent);
    }
    if (component == ".") {
        return refuse(Kind::CurrentComponent);
    }
    // Appending a path that has its own root name can replace the path built so far instead of
    // extending it. On Windows "c:" is such a name; on POSIX systems it is an ordinary file name
    // and passes.
    if (std::filesystem::path(component).has_root_name()) {
        return refuse(Kind::RootName);
    }
    return {};
}

std::expected<void, UnsafePathError> check_characters(std::string_view text) {
    auto refuse = [&](Kind kind) {
        return std::unexpected(UnsafePathError{kind, std::string(text)});
    };
    // System calls take NUL-terminated strings, so the name would be cut there and a different
    // file opened than the one checked.
    if (text.find('\0') != std::string_view::npos) {
        return refuse(Kind::Nul);
    }
    // Where a backslash separates directories, "a\..\b" would hide a ".." from the split below,
    // which only knows "/".
    if (text.find('\\') != std::string_view::npos) {
        return refuse(Kind::Backslash);
    }
    return {};
}

// Calls `f` on the components from left to right, each just after it passes its check. "a/b" gives
// "a" (start 0, end 1), then "b" (start 2, no further "/"). "a/" gives "a", then the empty text at
// start 2, which is still a valid substr position and is refused as EmptyComponent.
template <class F>
std::expected<void, UnsafePathError> for_each_component(std::string_view relative, F&& f) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = relative.find('/', start);
        auto component = relative.substr(start, end == std::string_view::npos ? end : end - start);
        if (auto ok = check_component(component, relative); !ok) {
            return ok;
        }
        f(component);
        if (end == std::string_view::npos) {
            return {};
        }
        start = end + 1;
    }
}

// The order matters: front() needs a non-empty text, and a leading "/" is caught here so that it
// reports Absolute rather than EmptyComponent. `f` may already have run for earlier components
// when a later one is refused, so callers must drop what it gathered on failure.
std::expected<void, UnsafePathError> check_and_walk(std::string_view relative, auto&& f) {
    if (relative.empty()) {
        return std::unexpected(UnsafePathError{Kind::Empty, {}});
    }
    if (relative.front() == '/') {
        return std::unexpected(UnsafePathError{Kind::Absolute, std::string(relative)});
    }
    if (auto ok = check_characters(relative); !ok) {
        return ok;
    }
    return for_each_component(relative, f);
}

}  // namespace

std::string UnsafePathError::message() const {
    return error::with_cause(fmt::format("unsafe path {:?}", path), error::of(REASONS, kind).text);
}

// Uses the same walk as join_relative with a callback that does nothing, so both accept exactly
// the same texts.
std::expected<void, UnsafePathError> check_relative(std::string_view relative) {
    return check_and_walk(relative, [](std::string_view) {});
}

std::expected<std::filesystem::path, UnsafePathError> join_relative(
    const std::filesystem::path& root, std::string_view relative) {
    std::filesystem::path out = root;
    // No component reaching "/=" is empty, starts with "/" or has a root name, so each one extends
    // `out` and cannot replace it. On a refusal the partly built `out` is discarded.
    auto ok = check_and_walk(relative, [&](std::string_view component) { out /= component; });
    if (!ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return out;
}

// The "/" test comes first, so "/a" is reported as Separator, not Absolute. An empty name passes
// it and is refused by check_and_walk as Empty.
std::expected<void, UnsafePathError> check_name(std::string_view name) {
    if (name.find('/') != std::string_view::npos) {
        return std::unexpected(UnsafePathError{Kind::Separator, std::string(name)});
    }
    return check_relative(name);
}

std::expected<std::filesystem::path, UnsafePathError> join_name(const std::filesystem::path& root,
                                                                std::string_view name) {
    if (auto ok = check_name(name); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return root / name;
}

std::optional<std::filesystem::path> rest_within(const std::filesystem::path& path,
                                                 const std::filesystem::path& root) {
    // Compared up front because an empty root has no components: the loop below would then match
    // any path, even an absolute one.
    if (path.is_absolute() != root.is_absolute()) {
        return std::nullopt;
    }
    // Walks both paths in step. With root "/data/x/" and path "/data/x/mods/a", the parts "/",
    // "data" and "x" match, the root's last empty part is skipped, and the rest is "mods/a". A
    // path that ends before the root does is not inside.
    auto p = path.begin();
    for (const auto& part : root) {
        if (part.empty()) {
            continue;  // the root's trailing "/"
        }
        if (p == path.end() || *p != part) {
            return std::nullopt;
        }
        ++p;
    }
    std::filesystem::path rest;
    for (; p != path.end(); ++p) {
        // Only the rest is tested: a ".." in the shared prefix was already matched literally
        // against the same ".." in the root.
        if (*p == "..") {
            return std::nullopt;
        }
        rest /= *p;
    }
    return rest;
}

// ---------------------------------------------------------------------------
// Relative paths

std::string Rel::join(std::string_view rel, std::string_view component) {
    // Only one "/" is dropped. The separator depends on `rel` alone: "" and "b" give "b", while
    // "a" and an empty component give "a/".
    if (component.starts_with('/')) {
        component.remove_prefix(1);
    }
    std::string out(rel);
    if (!out.empty() && !out.ends_with('/')) {
        out += '/';
    }
    out += component;
    return out;
}

std::filesystem::path Rel::attach(const std::filesystem::path& root, std::string_view rel) {
    // Works on the native text and adds "/" only when needed: root "/data/" with "a//b/" gives
    // "/data/a/b". An empty root gets no separator, so the result stays relative. An empty `rel`
    // leaves the root's text unchanged.
    std::string out = root.native();
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos) {
            end = rel.size();
        }
        if (end > start) {
            if (!out.empty() && !out.ends_with('/')) {
                out += '/';
            }
            out += rel.substr(start, end - start);
        }
        start = end + 1;
    }
    return std::filesystem::path(std::move(out));
}

namespace {

// Resolves `rel` against `base` as a path below it: "?" and "#" stay part of
// the path, and the "./" anchor keeps a first segment such as "c:" or an
// empty one ("//host") from reading as a scheme or an authority.
std::expected<url::Url, url::ParseError> resolve_below(const url::Url& base, std::string_view rel) {
    std::string reference = "./";
    for (char c : rel) {
        if (c == '?') {
            reference += "%3F";
        } else if (c == '#') {
            reference += "%23";
        } else {
            reference += c;
        }
    }
    return url::join(base, reference);
}

}  // namespace

// URL resolution replaces whatever follows the base's last "/". For a base path "/a/b" and `rel`
// "c", the added slash gives "/a/b/c"; without it the result would be "/a/c".
std::expected<url::Url, url::ParseError> Rel::to_url(std::string_view rel, const url::Url& base) {
    return resolve_below(ensure_trailing_slash(base), rel);
}

url::Url ensure_trailing_slash(const url::Url& url) {
    url::Url out = url;
    std::string path = out.path();
    if (!path.ends_with('/')) {
        out.set_path(fmt::format("{}/", path));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Layout

std::string InstancesDir::root() {
    return "instances";
}

std::string InstancesDir::instance_dir(std::string_view root, std::string_view dir_name) {
    return Rel::join(root, dir_name);
}

// The id serves as both directory and file name: root "versions" and id "x" give
// "versions/x/x.json". The id is not checked here.
std::string VersionsDir::metadata_path(std::string_view root, std::string_view id) {
    return Rel::join(Rel::join(root, id), fmt::format("{}.json", id));
}

std::string VersionsDir::client_jar_path(std::string_view root, std::string_view id) {
    return Rel::join(Rel::join(root, id), fmt::format("{}.jar", id));
}

std::string AssetsDir::asset_index_path(std::string_view root, std::string_view id) {
    return Rel::join(Rel::join(root, "indexes"), fmt::format("{}.json", id));
}

// For "abcdef" the key is "ab/abcdef". The name check runs before the length check, so an empty
// hash is reported as Empty, and ShortAssetHash is reached only by one-character names.
std::expected<std::string, UnsafePathError> asset_object_key(std::string_view hash) {
    // The hash becomes a file name: it must be one safe name of its own.
    if (auto ok = check_name(hash); !ok) {
        return std::unexpected(std::move(ok.error()));
    }
    if (hash.size() < 2) {
        return std::unexpected(UnsafePathError{Kind::ShortAssetHash, std::string(hash)});
    }
    return fmt::format("{}/{}", hash.substr(0, 2), hash);
}

std::expected<std::string, UnsafePathError> AssetsDir::object_path(std::string_view root,
                                                                   std::string_view hash) {
    auto key = asset_object_key(hash);
    if (!key) {
        return std::unexpected(std::move(key.error()));
    }
    return Rel::join(Rel::join(root, "objects"), *key);
}

std::string LibrariesDir::root() {
    return "libraries";
}

std::string NativesDir::for_id(std::string_view id) {
    return Rel::join("natives", id);
}

std::string LogsDir::root() {
    return "logs";
}

std::string JavaVersionDir::bin_path(std::string_view dir, std::string_view name) {
    return Rel::join(Rel::join(dir, "bin"), name);
}

// ---------------------------------------------------------------------------
// Instance directories

std::string EnsureDirError::message() const {
    return error::with_cause("Failed to create directory " + path.string(), code.message());
}

// This and the path methods after it only compute text from the two fields; none touches the disk.
// With data_dir "/data" and rel_dir "instances/x", minecraft_dir gives
// "/data/instances/x/minecraft".
std::filesystem::path InstanceDirFS::instance_dir() const {
    return Rel::attach(data_dir, rel_dir);
}

std::filesystem::path InstanceDirFS::minecraft_dir() const {
    return Rel::attach(data_dir, Rel::join(rel_dir, "minecraft"));
}

std::filesystem::path InstanceDirFS::settings_path() const {
    return Rel::attach(data_dir, Rel::join(rel_dir, "settings.json"));
}

std::filesystem::path InstanceDirFS::optional_mods_dir() const {
    return Rel::attach(data_dir, Rel::join(rel_dir, "optional_mods"));
}

std::filesystem::path InstanceDirFS::local_instance_descriptor_path() const {
    return Rel::attach(data_dir, Rel::join(rel_dir, "local_instance.json"));
}

std::filesystem::path InstanceDirFS::meta_path() const {
    return Rel::attach(data_dir, Rel::join(rel_dir, "meta.json"));
}

namespace {

// Takes the path by value: the task may start after the value it came from is gone.
runtime::Task<std::expected<void, EnsureDirError>> create_dir_chain(std::filesystem::path dir) {
    // The lambda refers to `dir` in this coroutine's frame, so the frame must stay alive until the
    // blocking call has finished.
    co_return co_await runtime::spawn_blocking([&]() -> std::expected<void, EnsureDirError> {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // Only the error code decides: create_directories also returns false when the directory
        // already exists, which counts as success here.
        if (ec) {
            return std::unexpected(EnsureDirError{EnsureDirError::Kind::CreateDirectory, dir, ec});
        }
        return {};
    });
}

}  // namespace

// Not a coroutine itself: the path is computed during this call and handed over, so the returned
// task does not use this object.
runtime::Task<std::expected<void, EnsureDirError>> InstanceDirFS::ensure_dir() const {
    return create_dir_chain(instance_dir());
}

// The parameters come in the opposite order to the fields of InstanceDirFS.
InstanceDirFS InstanceDir::with_data_dir(std::string rel_dir, std::filesystem::path data_dir) {
    return InstanceDirFS{std::move(data_dir), std::move(rel_dir)};
}

// ---------------------------------------------------------------------------
// Asset object base

const url::Url& MOJANG_RESOURCES_URL_BASE() {
    // A function-local static is initialised once even when several threads call at the same time.
    // It is also ready for objects built during static initialisation, such as a default
    // ResourcesUrlBase.
    static const url::Url base = [] {
        auto parsed = url::parse(build_config::upstream::RESOURCES_URL_BASE);
        if (!parsed) {
            // A built-in constant: failing to parse it is a programming error.
            std::abort();
        }
        return *parsed;
    }();
    return base;
}

// The base must end with "/" to keep its last segment: path "/a/b" with key "ab/abcdef" gives
// "/a/ab/abcdef", path "/a/b/" gives "/a/b/ab/abcdef".
std::expected<url::Url, url::ParseError> ResourcesUrlBase::object_url(std::string_view key) const {
    return resolve_below(url, key);
}

// ---------------------------------------------------------------------------
// Library paths

std::string LibraryError::message() const {
    return error::with_cause("Invalid library path", path);
}

// The doubled braces print as single ones and the path is quoted: for "x" the text is
// InvalidLibraryPath { path: "x" }.
std::string LibraryError::debug() const {
    return fmt::format("InvalidLibraryPath {{ path: {:?} }}", path);
}

}  // namespace utils::paths
