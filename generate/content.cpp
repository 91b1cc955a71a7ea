// Publishing a prepared folder: content rules and mod jars become objects
// under the base URL, with copies into the instance's game directory.

#include "instance/content.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "generate/instance.hpp"
#include "generate/loader/forge.hpp"
#include "instance/install_params.hpp"
#include "utils/error.hpp"
#include "utils/files/paths.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/text.hpp"

using utils::paths::InstanceDirFS;

using instance::content::ContentRule;
using instance::content::ModEntry;
using instance::content::Object;
using instance::mod_sync::ModSyncSettings;
using utils::runtime::Task;

namespace generate::instance {

namespace {

namespace files = utils::files;
namespace content = ::instance::content;
using Kind = GenerateError::Kind;
using ObjectsKind = GetObjectsError::Kind;

const utils::logging::Logger log{"generate::instance"};

GenerateError objects_error(GetObjectsError e) {
    return {Kind::GetObjects, std::move(e)};
}

// Keeps the refused path itself as the error's source, so that message() can quote it.
std::unexpected<GetObjectsError> unsafe(std::string rel) {
    return std::unexpected(GetObjectsError{ObjectsKind::UnsafePath, std::move(rel)});
}

// Splits at "/" and drops empty pieces, so "a//b/" gives "a" and "b", and an empty path gives
// none. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> pieces(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            out.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

// Places "." before "..", and both before ordinary names, whatever their bytes would say;
// compare_rule_paths looks at this rank first.
int piece_rank(std::string_view piece) {
    if (piece == ".") {
        return 0;
    }
    return piece == ".." ? 1 : 2;
}

// The published address mirrors the instance's layout: rel_dir "packs/a" and rel "config/x.txt"
// give "packs/a/minecraft/config/x.txt" under the base URL.
std::expected<utils::url::Url, GetObjectsError> object_url(std::string_view rel_dir,
                                                           std::string_view rel,
                                                           const utils::url::Url& base_url) {
    auto url = utils::paths::Rel::to_url(fmt::format("{}/minecraft/{}", rel_dir, rel), base_url);
    if (!url) {
        return std::unexpected(GetObjectsError{ObjectsKind::Url, url.error()});
    }
    return std::move(*url);
}

// What one look at the disk tells. `directory` and `size` mean something only when `found` is set,
// and a directory keeps size 0. A size that cannot be read is held as an error beside `found`, so
// callers can tell it from an absent file.
struct FileFacts {
    bool found = false;
    bool directory = false;
    std::expected<std::uint64_t, files::IoError> size = 0;
};

FileFacts inspect(const fs::path& path) {
    FileFacts facts;
    std::error_code ec;
    auto status = fs::status(path, ec);
    // Any failure to get the status counts as not found, not just a missing file. Links are
    // followed, so a link to a directory is a directory here.
    if (ec || !fs::exists(status)) {
        return facts;
    }
    facts.found = true;
    facts.directory = fs::is_directory(status);
    if (!facts.directory) {
        auto size = fs::file_size(path, ec);
        if (ec) {
            facts.size = std::unexpected(files::IoError{ec, path});
        } else {
            facts.size = static_cast<std::uint64_t>(size);
        }
    }
    return facts;
}

// The closure owns its copy of the path, so the blocking probe does not depend on the caller's
// variable while it runs.
Task<FileFacts> inspect_async(fs::path path) {
    auto probe = [path = std::move(path)]() { return inspect(path); };
    co_return co_await utils::runtime::spawn_blocking(std::move(probe));
}

Task<bool> is_directory_async(fs::path path) {
    auto probe = [path = std::move(path)]() {
        std::error_code ec;
        return fs::is_directory(path, ec) && !ec;
    };
    co_return co_await utils::runtime::spawn_blocking(std::move(probe));
}

// The listed file below the source root as a "/"-separated relative path:
// "." pieces dropped; ".." and anything that is no relative text refused.
std::expected<std::string, GetObjectsError> relative_text(const fs::path& rest) {
    std::string out;
    for (const auto& piece : rest) {
        // Binding native() to a std::string reference compiles only where paths are made of char,
        // as on Linux and macOS.
        const std::string& text = piece.native();
        if (piece.has_root_name() || piece.has_root_directory()) {
            return std::unexpected(
                GetObjectsError{ObjectsKind::RelativePath, "path contains non-relative component"});
        }
        if (!utils::text::is_valid_utf8(text)) {
            return std::unexpected(
                GetObjectsError{ObjectsKind::RelativePath, "path contains non-utf8 component"});
        }
        // Iterating a path that ends in "/" gives an empty last piece. Skipping it with the "."
        // pieces turns "./config/a.txt" into "config/a.txt" and never leaves a doubled or trailing
        // separator.
        if (text == "." || text.empty()) {
            continue;
        }
        if (!out.empty()) {
            out += '/';
        }
        out += text;
    }
    // The check runs on the joined text, since that is the form that goes into the object's path,
    // its URL and the copy's target.
    if (!content::is_safe_game_path(out)) {
        return unsafe(out);
    }
    return out;
}

// Brings lists that name the same systems to one form: {"osx", "linux", "osx"} becomes {"linux",
// "osx"}. The sort has to come first, as std::unique removes only neighbouring repeats.
// collect_mod_entries relies on this form when it compares two lists with a plain !=.
std::vector<std::string> normalised_os_list(std::vector<std::string> os) {
    std::ranges::sort(os);
    os.erase(std::unique(os.begin(), os.end()), os.end());
    return os;
}

}  // namespace

// Puts a sentence for the kind before the text of the source, which may be an I/O error, a URL
// error or a plain string such as the path concerned. The last return serves only a kind that has
// no case.
std::string GetObjectsError::message() const {
    std::string cause = utils::error::cause_message(source);
    switch (kind) {
        case ObjectsKind::Io:
            return utils::error::with_cause("failed to enumerate include files", cause);
        case ObjectsKind::HashFiles:
            return utils::error::with_cause("failed to hash include files", cause);
        case ObjectsKind::StripPrefix:
            return utils::error::with_cause("content rule path is outside source_root", cause);
        case ObjectsKind::RelativePath:
            return utils::error::with_cause("failed to convert include path to relative path",
                                            cause);
        case ObjectsKind::Url:
            return utils::error::with_cause("failed to build include object URL", cause);
        case ObjectsKind::IncludeFileNotFound:
            return utils::error::with_cause("include file not found", cause);
        case ObjectsKind::IncludeFileIsDirectory:
            return utils::error::with_cause("file include points to a directory", cause);
        case ObjectsKind::IncludeDirectoryIsFile:
            return utils::error::with_cause("directory include points to a file", cause);
        case ObjectsKind::UnsafePath:
            return utils::error::with_cause("content path leaves the game directory",
                                            utils::json::quoted(cause));
    }
    return cause;
}

// Appends piece by piece because joining an absolute path with /= would replace the root: "/etc/x"
// ends up below it as "etc/x". A ".." piece is kept, so callers check the path with
// is_safe_game_path beforehand. Spellings such as "a//b" and "a/b" give equal results, which the
// claimed sets in process_content_rules need.
fs::path source_path(const fs::path& root, std::string_view rel) {
    fs::path out = root;
    for (auto piece : pieces(rel)) {
        out /= fs::path(std::string(piece));
    }
    return out;
}

// Compares piece by piece rather than as plain text, so a directory stays next to what lies in it.
// "a/b" comes before "a-b" because "a" is less than "a-b", although "-" is the smaller byte than
// "/". A path that is the beginning of another comes first: "config" before "config/x".
std::strong_ordering compare_rule_paths(std::string_view a, std::string_view b) {
    auto pa = pieces(a);
    auto pb = pieces(b);
    return std::lexicographical_compare_three_way(
        pa.begin(), pa.end(), pb.begin(), pb.end(), [](std::string_view x, std::string_view y) {
            if (auto by_rank = piece_rank(x) <=> piece_rank(y); by_rank != 0) {
                return by_rank;
            }
            return x.compare(y) <=> 0;
        });
}

// Describes one file below the source root: its relative path, SHA-1, size and URL. The arguments
// are taken by value because the coroutine suspends, and references could outlive what they point
// to.
Task<std::expected<Object, GetObjectsError>> get_file_object(fs::path source_root, std::string rel,
                                                             utils::url::Url base_url,
                                                             std::string rel_dir) {
    if (!content::is_safe_game_path(rel)) {
        co_return unsafe(std::move(rel));
    }
    fs::path file = source_path(source_root, rel);
    FileFacts facts = co_await inspect_async(file);
    if (!facts.found) {
        co_return std::unexpected(GetObjectsError{ObjectsKind::IncludeFileNotFound, rel});
    }
    if (facts.directory) {
        co_return std::unexpected(GetObjectsError{ObjectsKind::IncludeFileIsDirectory, rel});
    }
    if (!facts.size) {
        co_return std::unexpected(GetObjectsError{ObjectsKind::Io, std::move(facts.size.error())});
    }
    auto sha1 = co_await files::hash_file(file);
    if (!sha1) {
        co_return std::unexpected(GetObjectsError{ObjectsKind::Io, std::move(sha1.error())});
    }
    auto url = object_url(rel_dir, rel, base_url);
    if (!url) {
        co_return std::unexpected(std::move(url.error()));
    }
    // `rel` is moved only here, after the file path, the errors and the URL have been made from
    // it.
    co_return Object{std::move(rel), std::move(*sha1), *facts.size, std::move(*url)};
}

// Describes each file below a directory, except those in `excluded`. A missing directory or a
// failed listing gives an empty list and no error, which process_content_rules answers with a
// warning. A file that cannot be hashed, measured or given a URL fails the whole call.
Task<std::expected<std::vector<Object>, GetObjectsError>> get_directory_objects(
    fs::path source_root, std::string rel, utils::url::Url base_url, std::string rel_dir,
    std::set<fs::path> excluded) {
    if (!content::is_safe_game_path(rel)) {
        co_return unsafe(std::move(rel));
    }
    fs::path dir = source_path(source_root, rel);
    std::vector<Object> objects;
    if (!co_await is_directory_async(dir)) {
        co_return objects;
    }
    auto listed = co_await files::collect_files_recursive(dir);
    if (!listed) {
        co_return objects;
    }
    std::vector<fs::path> kept;
    // Excluded files drop out before hashing, so no work goes into files another rule has claimed.
    // The match is on the whole path, so both sides must start from the same source root.
    for (auto& path : *listed) {
        if (!excluded.contains(path)) {
            kept.push_back(std::move(path));
        }
    }
    auto hashes = co_await files::hash_files(kept, utils::progress::NoProgressBar{});
    if (!hashes) {
        co_return std::unexpected(
            GetObjectsError{ObjectsKind::HashFiles, std::move(hashes.error())});
    }
    objects.reserve(kept.size());
    // The hashes are matched to the files by index, so `kept` must not be reordered or shortened
    // after hash_files has run.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // The path is taken relative to the source root, not to the rule's directory, so the rule
        // "config" gives "config/a.txt" and not "a.txt".
        auto rest = utils::paths::rest_within(kept[i], source_root);
        if (!rest) {
            co_return std::unexpected(
                GetObjectsError{ObjectsKind::StripPrefix, "prefix not found"});
        }
        auto text = relative_text(*rest);
        if (!text) {
            co_return std::unexpected(std::move(text.error()));
        }
        auto url = object_url(rel_dir, *text, base_url);
        if (!url) {
            co_return std::unexpected(std::move(url.error()));
        }
        FileFacts facts = co_await inspect_async(kept[i]);
        if (!facts.size) {
            co_return std::unexpected(
                GetObjectsError{ObjectsKind::Io, std::move(facts.size.error())});
        }
        objects.push_back(
            Object{std::move(*text), std::move((*hashes)[i]), *facts.size, std::move(*url)});
    }
    co_return objects;
}

// Fills each rule with its published objects and queues the copies into the game directory without
// making them. The rules come back in the order they were processed, not as given. `copy_tasks`
// must outlive the task and is only appended to; after an error it may hold copies for the rules
// handled before the failing one.
Task<std::expected<std::vector<ContentRule>, GenerateError>> process_content_rules(
    std::vector<ContentRule> rules, fs::path source_root, utils::url::Url base_url,
    InstanceDirFS dir, std::vector<files::CopyTask>& copy_tasks) {
    // Paths claimed so far, by the overwrite flag of the rules that claimed them.
    std::set<fs::path> claimed[2];
    // Descending order handles "config/a.txt" before "config", so the narrower rule claims its
    // file before the directory rule collects the rest. Rules with equal paths keep their given
    // order, and the earlier one claims first.
    std::ranges::stable_sort(rules, [](const ContentRule& a, const ContentRule& b) {
        return compare_rule_paths(a.path, b.path) > 0;
    });
    fs::path game_dir = dir.minecraft_dir();
    auto copy_of = [&](const Object& object) {
        copy_tasks.push_back(
            {source_path(source_root, object.path), source_path(game_dir, object.path)});
    };

    std::vector<ContentRule> out;
    for (auto& rule : rules) {
        // Only the rule for the directory itself is dropped; its jars go through
        // collect_mod_entries.
        if (rule.path == "mods") {
            log.warn("Skipping mods directory content rule, mods are now managed separately");
            continue;
        }
        if (!content::is_safe_game_path(rule.path)) {
            co_return std::unexpected(
                objects_error(GetObjectsError{ObjectsKind::UnsafePath, rule.path}));
        }
        bool key = true;
        if (auto* file = std::get_if<content::FileRule>(&rule.kind)) {
            // Objects are this function's result, so a rule that already carries one is refused
            // rather than overwritten. The returned rules therefore cannot be passed in again as
            // they are.
            if (file->object) {
                co_return std::unexpected(GenerateError{Kind::IncludeObjectsSet});
            }
            auto object = co_await get_file_object(source_root, rule.path, base_url, dir.rel_dir);
            if (!object) {
                co_return std::unexpected(objects_error(std::move(object.error())));
            }
            // The copy is queued before the object moves into the rule, as it needs the object's
            // path.
            copy_of(*object);
            file->object = std::move(*object);
            key = file->overwrite;
        } else if (auto* directory = std::get_if<content::DirectoryRule>(&rule.kind)) {
            if (!directory->objects.empty()) {
                co_return std::unexpected(GenerateError{Kind::IncludeObjectsSet});
            }
            key = directory->overwrite;
            // `key` must be set by now, since it picks the claims that count. With "config/a.txt"
            // and "config" both overwriting, the directory leaves a.txt out; if only one of them
            // overwrites, both list it.
            auto objects = co_await get_directory_objects(source_root, rule.path, base_url,
                                                          dir.rel_dir, claimed[key]);
            if (!objects) {
                co_return std::unexpected(objects_error(std::move(objects.error())));
            }
            if (objects->empty()) {
                log.warn("No objects found for rule: {}", rule.path);
            }
            for (const auto& object : *objects) {
                copy_of(object);
                claimed[key].insert(source_path(source_root, object.path));
            }
            directory->objects = std::move(*objects);
        }
        // For a file rule this is the claim that keeps the file out of a wider directory rule with
        // the same flag.
        claimed[key].insert(source_path(source_root, rule.path));
        out.push_back(std::move(rule));
    }
    co_return out;
}

// ---- mods ----

std::expected<std::vector<OsFilter>, GenerateError> compile_os_filters(
    const std::map<std::string, std::vector<std::string>>& mod_os_globs) {
    std::vector<OsFilter> filters;
    for (const auto& [glob, os] : mod_os_globs) {
        for (const auto& name : os) {
            if (name != "windows" && name != "osx" && name != "linux") {
                return std::unexpected(GenerateError::named(Kind::UnknownOs, name));
            }
        }
        auto compiled = Glob::compile(glob);
        if (!compiled) {
            return std::unexpected(GenerateError{
                Kind::InvalidModGlob, GenerateError::ModGlob{glob, std::move(compiled.error())}});
        }
        filters.push_back({std::move(*compiled), normalised_os_list(os)});
    }
    return filters;
}

// Orders by the bytes of the id. Entries that share an id, such as builds for different systems,
// keep the order they came in.
void sort_mod_entries(std::vector<ModEntry>& entries) {
    std::ranges::stable_sort(entries, [](const ModEntry& a, const ModEntry& b) {
        return a.mod_id.compare(b.mod_id) < 0;
    });
}

// One id may occur more than once only if no system would get two of the jars. Lists {"linux"} and
// {"osx", "windows"} pass; {"linux"} and {"linux", "osx"} fail. An empty list stands for every
// system, so it clashes with any other entry of that id. Every pair is compared, so the entries
// need not be sorted.
std::expected<void, GenerateError> validate_duplicate_mod_ids(
    const std::vector<ModEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const auto& a = entries[i];
            const auto& b = entries[j];
            if (a.mod_id != b.mod_id) {
                continue;
            }
            bool disjoint = !a.os.empty() && !b.os.empty() &&
                            std::ranges::none_of(a.os, [&](const std::string& os) {
                                return std::ranges::find(b.os, os) != b.os.end();
                            });
            if (!disjoint) {
                return std::unexpected(GenerateError::named(Kind::DuplicateModId, a.mod_id));
            }
        }
    }
    return {};
}

// Checks the sync policy against the pack: blocked ids must be absent from it, required and
// optional ones present. Each id may be named just once across the blocked list, the required list
// and all optional sets, and the ids of the sets must differ. The first breach is returned.
std::expected<void, GenerateError> check_mod_sync(const std::vector<ModEntry>& entries,
                                                  const ModSyncSettings& mod_sync) {
    std::unordered_set<std::string> pack;
    for (const auto& entry : entries) {
        pack.insert(entry.mod_id);
    }
    std::unordered_set<std::string> policy;
    // insert() reports false for an id seen before, so with "a" both required and in an optional
    // set, the second mention fails. Naming an id twice in the same list fails likewise.
    auto claim = [&](const std::string& id) -> std::expected<void, GenerateError> {
        if (!policy.insert(id).second) {
            return std::unexpected(GenerateError::named(Kind::ConflictingModSyncPolicy, id));
        }
        return {};
    };
    // Presence in the pack is tested before the claim, so an id that is both absent and repeated
    // is reported as absent.
    auto require = [&](const std::string& id) -> std::expected<void, GenerateError> {
        if (!pack.contains(id)) {
            return std::unexpected(GenerateError::named(Kind::OverrideModNotInPack, id));
        }
        return claim(id);
    };
    for (const auto& id : mod_sync.blocked) {
        if (pack.contains(id)) {
            return std::unexpected(GenerateError::named(Kind::BlockedModInPack, id));
        }
        if (auto claimed = claim(id); !claimed) {
            return claimed;
        }
    }
    for (const auto& id : mod_sync.required) {
        if (auto required = require(id); !required) {
            return required;
        }
    }
    std::unordered_set<std::string> set_ids;
    for (const auto& set : mod_sync.optional_sets) {
        if (!set_ids.insert(set.id).second) {
            return std::unexpected(GenerateError::named(Kind::DuplicateOptionalSet, set.id));
        }
        for (const auto& id : set.mod_ids) {
            if (auto required = require(id); !required) {
                return required;
            }
        }
    }
    return {};
}

// Makes an entry for each jar directly in "mods" whose id can be read, sorted by id. Without that
// directory the result is empty, and the globs are not even checked. An empty `read_mod_id` means
// the default reader.
Task<std::expected<std::vector<ModEntry>, GenerateError>> collect_mod_entries(
    fs::path source_root, utils::url::Url base_url, std::string rel_dir, ModSyncSettings mod_sync,
    std::map<std::string, std::vector<std::string>> mod_os_globs, ModIdReader read_mod_id) {
    if (!read_mod_id) {
        read_mod_id = default_mod_id_reader();
    }
    std::vector<ModEntry> entries;
    fs::path mods_dir = source_root / "mods";
    if (!co_await is_directory_async(mods_dir)) {
        co_return entries;
    }
    std::unordered_set<std::string> blocked(mod_sync.blocked.begin(), mod_sync.blocked.end());
    auto filters = compile_os_filters(mod_os_globs);
    if (!filters) {
        co_return std::unexpected(std::move(filters.error()));
    }
    auto listed = co_await files::list_dir_shallow(mods_dir);
    if (!listed) {
        co_return std::unexpected(
            objects_error(GetObjectsError{ObjectsKind::Io, std::move(listed.error())}));
    }
    for (const auto& listed_entry : *listed) {
        const fs::path& path = listed_entry.path;
        std::string name = path.filename().native();
        if (!::instance::install_params::is_jar_name(name)) {
            continue;
        }
        auto id = co_await read_mod_id(path);
        // The reader has two ways to give no id: an error ends the run, while a jar that simply
        // has none is skipped with a warning.
        if (!id) {
            co_return std::unexpected(GenerateError{
                Kind::ModIdExtract, GenerateError::ModIdJar{path.string(), std::move(id.error())}});
        }
        if (!*id) {
            log.warn("Skipping {}, failed to extract mod id", path.string());
            continue;
        }
        // Refused before the jar is hashed. check_mod_sync makes the same test on a finished list
        // of entries.
        if (blocked.contains(**id)) {
            co_return std::unexpected(GenerateError::named(Kind::BlockedModInPack, **id));
        }
        // The name becomes part of the object's path and URL, both handled as UTF-8 text.
        if (name.empty() || !utils::text::is_valid_utf8(name)) {
            co_return std::unexpected(GenerateError::named(Kind::ModFileName, path.string()));
        }
        // Null means that no glob has matched yet. Otherwise it points into `filters`, which must
        // stay unchanged until the entry has been made.
        const std::vector<std::string>* os = nullptr;
        for (const auto& filter : *filters) {
            if (!filter.glob.matches(name)) {
                continue;
            }
            // Several globs may match one file name if they agree on the systems: two that both
            // give {"linux"} are fine, but {"linux"} and {"osx"} stop the run, because neither
            // takes precedence.
            if (os == nullptr) {
                os = &filter.os;
            } else if (*os != filter.os) {
                co_return std::unexpected(GenerateError::named(Kind::ConflictingModOs, name));
            }
        }
        auto object = co_await get_file_object(source_root, "mods/" + name, base_url, rel_dir);
        if (!object) {
            co_return std::unexpected(objects_error(std::move(object.error())));
        }
        // A jar that no glob matched gets an empty list, which validate_duplicate_mod_ids treats
        // as every system.
        entries.push_back(
            ModEntry{std::move(**id), std::move(*object), os ? *os : std::vector<std::string>{}});
    }
    // Sorting first makes the duplicate that gets reported the one with the smallest id, whatever
    // order the directory was listed in.
    sort_mod_entries(entries);
    if (auto unique = validate_duplicate_mod_ids(entries); !unique) {
        co_return std::unexpected(std::move(unique.error()));
    }
    co_return entries;
}

}  // namespace generate::instance
