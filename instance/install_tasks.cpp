// Install planning over an instance metadata document: the game files, the
// asset objects, the mods folder and the content rules of one run.

#include <cstdint>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "instance/instance_metadata.hpp"

using instance::content::ResourceSyncMode;

using instance::content::ContentRule;
using instance::install_params::InstallParams;
using instance::install_params::TaskSet;
using instance::mod_sync::ModSyncWarning;
using instance::version_metadata::Library;
using utils::runtime::Task;

namespace instance::instance_metadata {

namespace {

namespace files = utils::files;
using content::DirectoryRule;
using content::FileRule;
using content::Object;

// ---------------------------------------------------------------------------
// Content rules

// A rule's identity across installs: its path without "." components and
// with ".." folded into the component before it, and its type.
std::string rule_key(const ContentRule& rule) {
    // The kept pieces are views into rule.path, so nothing here outlives the rule; the key built
    // from them below is a copy.
    std::vector<std::string_view> kept;
    for (std::string_view component : install_params::path_components(rule.path)) {
        // A ".." cancels the last kept component, so "a/b/../c" becomes "a/c". With nothing left
        // to cancel it is kept, and a kept ".." is not cancelled by the next one: "a/../../b"
        // becomes "../b".
        if (component == ".." && !kept.empty() && kept.back() != "..") {
            kept.pop_back();
        } else {
            kept.push_back(component);
        }
    }
    std::string key;
    for (std::string_view component : kept) {
        key += component;
        // The slash goes after each component, the last one included, so "config/a.json" and
        // "config/./a.json" both give "config/a.json/".
        key += '/';
    }
    // The NUL parts path from type. A file rule and a directory rule on the same path therefore
    // get different keys and do not share a stored version.
    key += '\0';
    key += rule.kind.type_text();
    return key;
}

// Plain existence, following links; a failed lookup counts as absent.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// The walk of one "delete_extra" folder, made once every rule is known.
struct Walk {
    // One-based number of the rule that asked for the walk, on the same scale as the values of
    // known_since_.
    std::size_t rule;
    fs::path folder;
};

// One pass over the content rules.
//
// Known paths remember the rule at which each became known: a folder's
// walk spares the files of earlier rules and of its own, while a file a
// later rule downloads again is still deleted first, as the rules are
// written. A target this run plans nothing for (a rule skipped before a
// launch, an unchanged rule, a rule whose folder is complete, a file kept
// because it must not be overwritten) is spared by every walk: nothing would
// put it back.
class IncludePlanner {
  public:
    // Keeps references to both arguments, so they must outlive the planner. The versions of the
    // previous install are indexed here once, for changed() to look up by key.
    IncludePlanner(const InstanceMetadata& metadata, const InstallParams& params)
        : metadata_(metadata), params_(params), game_dir_(params.instance_dir_fs.minecraft_dir()) {
        for (const auto& rule : params.previous_content_rules) {
            // A previous rule without a version leaves no entry, so changed() treats a versioned
            // rule with the same key as new.
            if (!rule.version) {
                continue;
            }
            auto [stored, fresh] = previous_versions_.try_emplace(rule_key(rule), *rule.version);
            if (!fresh) {
                // Two previous rules can fold to one key. With versions 2 and 5 stored, 5 counts,
                // and a rule now at version 3 is unchanged.
                stored->second = std::max(stored->second, *rule.version);
            }
        }
    }

    // Plans the rules in document order and stops at the first error. What was planned up to then
    // stays in result_, so after a failure the caller must drop the planner and not call finish().
    std::expected<void, InstanceMetadataError> plan_rules() {
        const auto& rules = metadata_.content_rules;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (auto planned = plan_rule(i, rules[i]); !planned) {
                return planned;
            }
        }
        return {};
    }

    // Turns the recorded walks into delete tasks and hands out the result. It must run after
    // plan_rules(), because a later rule may still spare a file in an earlier rule's folder, and
    // only once, because it moves result_ away.
    Task<TaskSet> finish() {
        for (const auto& walk : walks_) {
            auto found = co_await files::collect_files_recursive(walk.folder);
            if (!found) {
                continue;  // a folder that cannot be listed has nothing to delete
            }
            for (auto& path : *found) {
                auto known = known_since_.find(path);
                // For a walk of rule 2, a file known since rule 1 or 2 stays, and so does a spared
                // one at 0. A file first known from rule 3 is deleted, and that rule's check task
                // brings it back. An unknown file is deleted.
                if (known == known_since_.end() || known->second > walk.rule) {
                    result_.delete_tasks.push_back(files::DeleteTask{std::move(path)});
                }
            }
        }
        // One check per path, the earliest rule's.
        std::unordered_set<fs::path> seen;
        // insert() reports false for a path already seen, which drops the later task. The set is
        // captured by reference because the algorithm may copy its predicate, and the copies must
        // share what was seen.
        std::erase_if(result_.check_tasks,
                      [&](const files::CheckTask& task) { return !seen.insert(task.path).second; });
        co_return std::move(result_);
    }

  private:
    // Lower than any rule number, so it survives the minimum taken in know() and is never greater
    // than a walk's rule.
    static constexpr std::size_t SPARED = 0;

    // Resolves a path of the metadata against the game directory. A path that join_game_path
    // refuses becomes an unsafe_path error, which ends the planning.
    std::expected<fs::path, InstanceMetadataError> target_of(std::string_view relative) const {
        auto target = install_params::join_game_path(game_dir_, relative);
        if (!target) {
            return std::unexpected(InstanceMetadataError::unsafe_path(std::move(target.error())));
        }
        return std::move(*target);
    }

    // Known from rule `rule` on; sparing (rule 0 with the offset below) wins.
    void know(const fs::path& path, std::size_t rule) {
        // try_emplace leaves an existing entry alone, and the minimum then settles it: 3 followed
        // by 0 gives 0, and 0 followed by 5 stays 0. The order of the calls does not matter.
        auto [known, fresh] = known_since_.try_emplace(path, rule);
        if (!fresh) {
            known->second = std::min(known->second, rule);
        }
    }
    void spare(const fs::path& path) { know(path, SPARED); }

    // Whether the rule has to be applied again. Without a version, or when forced, it does;
    // otherwise only a version above the stored one counts, so a stored 3 or 4 leaves a rule at
    // version 3 alone.
    bool changed(const ContentRule& rule) const {
        if (!rule.version || params_.force) {
            return true;
        }
        auto stored = previous_versions_.find(rule_key(rule));
        return stored == previous_versions_.end() || stored->second < *rule.version;
    }

    // Appends the object's check unless an existing file must be kept;
    // true when a check was appended.
    bool check_object(const Object& object, const fs::path& target, bool overwrite) {
        // The disk is looked at only when overwriting is off. As path_exists follows links, a
        // dangling link counts as absent and gets its check.
        if (!overwrite && path_exists(target)) {
            return false;
        }
        result_.check_tasks.push_back(
            files::CheckTask{object.url, object.sha1, target, object.size});
        return true;
    }

    // The targets of a directory rule's objects, each checked for safety.
    std::expected<std::vector<fs::path>, InstanceMetadataError> object_targets(
        const DirectoryRule& body) const {
        // Entry i belongs to body.objects[i]; plan_directory pairs the two lists by index, so no
        // object may be skipped here.
        std::vector<fs::path> out;
        for (const auto& object : body.objects) {
            auto target = target_of(object.path);
            if (!target) {
                return std::unexpected(std::move(target.error()));
            }
            out.push_back(std::move(*target));
        }
        return out;
    }

    // Plans one rule by its kind. The path is resolved before the launch and version tests, so an
    // unsafe path fails the plan even when the rule would be left out of this run.
    std::expected<void, InstanceMetadataError> plan_rule(std::size_t index,
                                                         const ContentRule& rule) {
        // Rule numbers start at 1 so that 0 stands for spared paths.
        const std::size_t order = index + 1;
        auto target = target_of(rule.path);
        if (!target) {
            return std::unexpected(std::move(target.error()));
        }
        const bool skipped_for_launch = params_.launch && rule.apply_on == content::ApplyOn::Update;
        if (const auto* body = std::get_if<content::ConfigOptionsRule>(&rule.kind)) {
            if (!skipped_for_launch && changed(rule)) {
                result_.config_option_tasks.push_back(
                    files::ConfigOptionTask{*target, body->options, body->config_type});
            }
            return {};
        }
        if (const auto* body = std::get_if<FileRule>(&rule.kind)) {
            return plan_file(order, rule, *body, *target, skipped_for_launch);
        }
        // std::get throws when the rule holds another alternative, so a new kind of rule needs its
        // own branch above this line.
        return plan_directory(order, rule, std::get<DirectoryRule>(rule.kind), *target,
                              skipped_for_launch);
    }

    // Plans a single file. The launch skip comes first, so a skipped rule may lack its object,
    // while a rule that is merely unchanged is still validated before its version is looked at.
    std::expected<void, InstanceMetadataError> plan_file(std::size_t order, const ContentRule& rule,
                                                         const FileRule& body,
                                                         const fs::path& target,
                                                         bool skipped_for_launch) {
        if (skipped_for_launch) {
            spare(target);
            return {};
        }
        if (!body.object) {
            return std::unexpected(InstanceMetadataError::missing_object(rule.path));
        }
        // Comparing components instead of text lets two spellings of one path match, such as
        // "./a.json" and "a.json".
        if (install_params::path_components(rule.path) !=
            install_params::path_components(body.object->path)) {
            return std::unexpected(InstanceMetadataError::path_mismatch(rule.path));
        }
        // check_object runs only for a changed rule. When either half is false no check was
        // appended, so the target must be spared: a walk that deleted it would leave nothing to
        // restore it.
        if (changed(rule) && check_object(*body.object, target, body.overwrite)) {
            know(target, order);
        } else {
            spare(target);
        }
        return {};
    }

    // Plans a folder: either its objects are spared and nothing else happens, or each gets a check
    // or is spared, and a walk may be recorded for the files around them.
    std::expected<void, InstanceMetadataError> plan_directory(std::size_t order,
                                                              const ContentRule& rule,
                                                              const DirectoryRule& body,
                                                              const fs::path& target,
                                                              bool skipped_for_launch) {
        // Resolved before any decision, so one unsafe object path fails the plan also for a
        // skipped, unchanged or complete folder, and before a task of this rule is appended.
        auto targets = object_targets(body);
        if (!targets) {
            return std::unexpected(std::move(targets.error()));
        }
        // The folder alone is not enough; the marker file inside it must exist as well. A folder
        // without the marker is planned again, and force ignores the marker.
        const bool complete = !params_.force && body.skip_if_dir_exists && path_exists(target) &&
                              path_exists(target / ".download_complete");
        if (skipped_for_launch || !changed(rule) || complete) {
            for (const auto& path : *targets) {
                spare(path);
            }
            return {};
        }
        // Force overrides the rule's own settings, so existing files are checked again and extra
        // ones are deleted even where the rule says otherwise.
        const bool overwrite = params_.force || body.overwrite;
        const bool delete_extra = params_.force || body.delete_extra;
        for (std::size_t i = 0; i < body.objects.size(); ++i) {
            if (check_object(body.objects[i], (*targets)[i], overwrite)) {
                know((*targets)[i], order);
            } else {
                spare((*targets)[i]);
            }
        }
        // Only noted here and walked in finish(), when the rules after this one have registered
        // their targets.
        if (delete_extra) {
            walks_.push_back(Walk{order, target});
        }
        return {};
    }

    const InstanceMetadata& metadata_;
    const InstallParams& params_;
    fs::path game_dir_;
    // Rule key to the highest version among the previous rules with that key.
    std::unordered_map<std::string, std::uint32_t> previous_versions_;
    // Target path to the lowest rule number that accounts for it, or SPARED.
    std::unordered_map<fs::path, std::size_t> known_since_;
    std::vector<Walk> walks_;
    TaskSet result_;
};

// ---------------------------------------------------------------------------
// Game files and assets

std::expected<TaskSet, InstanceMetadataError> game_file_tasks(const InstanceMetadata& metadata,
                                                              const fs::path& data_dir) {
    // The code below takes both the front and the back of the chain, which an empty vector does
    // not have.
    if (metadata.versions.empty()) {
        return std::unexpected(InstanceMetadataError::missing_version_metadata());
    }
    // The front entry supplies the client download and the back entry the name it is stored under.
    // With a single version both are the same entry.
    const auto& first = metadata.versions.front();
    if (!first.downloads || !first.downloads->client) {
        return std::unexpected(InstanceMetadataError::missing_client_download());
    }
    // The game's jar is stored under the id of the top of the chain, so each
    // loader version has a client jar of its own.
    const std::string& top = metadata.versions.back().id;
    // The id becomes part of a path, so it is checked before client_jar_path uses it; an id such
    // as "../escape" ends the planning here.
    if (auto name = utils::paths::check_name(top); !name) {
        return std::unexpected(
            InstanceMetadataError::version_metadata(version_metadata::VersionMetadataError::wrap(
                version_metadata::VersionMetadataError::Kind::InvalidVersionId,
                std::move(name.error()))));
    }
    TaskSet out;
    out.check_tasks.push_back(version_metadata::get_check_task(
        *first.downloads->client,
        utils::paths::Rel::attach(data_dir,
                                  utils::paths::VersionsDir::client_jar_path("versions", top))));
    // A list of its own, so the extra libraries can be appended without changing the metadata.
    std::vector<Library> libraries = metadata.get_libraries_with_overrides();
    libraries.insert(libraries.end(), metadata.extra_forge_libs.begin(),
                     metadata.extra_forge_libs.end());
    const std::optional<rules::OsArch> platform = rules::build_os_arch();
    // Appends one library's checks to out, or passes its error on. It captures by reference and
    // must not outlive this call.
    auto collect =
        [&](const Library& library,
            const std::optional<rules::OsArch>& on) -> std::expected<void, InstanceMetadataError> {
        auto tasks = version_metadata::get_check_tasks(library, data_dir, on);
        if (!tasks) {
            return std::unexpected(InstanceMetadataError::library(std::move(tasks.error())));
        }
        out.check_tasks.insert(out.check_tasks.end(), std::make_move_iterator(tasks->begin()),
                               std::make_move_iterator(tasks->end()));
        return {};
    };
    for (const auto& library : libraries) {
        if (auto done = collect(library, platform); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    // Every instance gets the injector, whatever account it is played with.
    if (auto done = collect(metadata.authlib_injector, std::nullopt); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return out;
}

// Collects the asset checks of each version that names an asset index, one index after the other.
// The metadata and the data directory are taken by reference across suspension points, so the
// caller has to keep both alive until the task is done.
Task<std::expected<TaskSet, InstanceMetadataError>> get_asset_check_tasks(
    const InstanceMetadata& metadata, utils::http::Client client, const fs::path& data_dir,
    bool force) {
    TaskSet out;
    for (const auto& version : metadata.versions) {
        if (!version.asset_index) {
            continue;
        }
        auto index = co_await assets::read_or_download(*version.asset_index, data_dir, client);
        if (!index) {
            co_return std::unexpected(
                InstanceMetadataError::assets_metadata(std::move(index.error())));
        }
        auto tasks = assets::get_check_tasks(*index, data_dir, metadata.resources_url_base, force);
        if (!tasks) {
            co_return std::unexpected(
                InstanceMetadataError::assets_metadata(std::move(tasks.error())));
        }
        out.check_tasks.insert(out.check_tasks.end(), std::make_move_iterator(tasks->begin()),
                               std::make_move_iterator(tasks->end()));
    }
    co_return out;
}

}  // namespace

// Takes the parameters by value because the planner refers to them while finish() is suspended;
// the copy lives in the coroutine's frame. The metadata object itself must outlive the task.
Task<std::expected<TaskSet, InstanceMetadataError>> InstanceMetadata::get_include_tasks(
    InstallParams params) const {
    IncludePlanner planner(*this, params);
    if (auto planned = planner.plan_rules(); !planned) {
        co_return std::unexpected(std::move(planned.error()));
    }
    auto tasks = co_await planner.finish();
    co_return tasks;
}

// Merges the stages in a fixed order: game files, assets, mods, content rules. The first error
// discards what was gathered, and the link check comes last because it needs the merged set.
Task<std::expected<std::pair<TaskSet, std::vector<ModSyncWarning>>, InstanceMetadataError>>
InstanceMetadata::get_all_install_tasks(utils::http::Client client, InstallParams params) const {
    const fs::path& data_dir = params.instance_dir_fs.data_dir;
    TaskSet result;
    // Only a launch with OnUpdate leaves the game files and assets out. Such a launch therefore
    // also works with an empty version list, which game_file_tasks would refuse.
    if (!(params.launch && resource_sync == ResourceSyncMode::OnUpdate)) {
        auto game = game_file_tasks(*this, data_dir);
        if (!game) {
            co_return std::unexpected(std::move(game.error()));
        }
        result += std::move(*game);
        auto asset_tasks = co_await get_asset_check_tasks(*this, client, data_dir, params.force);
        if (!asset_tasks) {
            co_return std::unexpected(std::move(asset_tasks.error()));
        }
        result += std::move(*asset_tasks);
    }
    auto mods = co_await mod_sync::build_mod_sync_plan(mod_entries, mod_sync, params);
    if (!mods) {
        co_return std::unexpected(InstanceMetadataError::mod_sync(std::move(mods.error())));
    }
    result += std::move(mods->task_set);
    // Passed as a copy: params is needed again for the link check below.
    auto include = co_await get_include_tasks(params);
    if (!include) {
        co_return std::unexpected(std::move(include.error()));
    }
    result += std::move(*include);
    // Looks at the disk for links that would carry a planned path out of the game directory. One
    // such path fails the whole plan, whichever stage added it.
    if (auto escape =
            install_params::first_link_escape(result, params.instance_dir_fs.minecraft_dir())) {
        co_return std::unexpected(InstanceMetadataError::link_outside_game_dir(*escape));
    }
    co_return std::pair{std::move(result), std::move(mods->warnings)};
}

}  // namespace instance::instance_metadata
