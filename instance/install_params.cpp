/*
 * Joins task lists, turns document paths into paths below the game directory, and finds targets
 * that a symbolic link would take outside it. The two path guards are separate steps:
 * join_game_path judges the text alone, while ParentLinkCheck reads the disk and follows links
 * through resolve_links. first_link_escape runs a finished TaskSet through one ParentLinkCheck,
 * which remembers its verdicts for as long as it lives, so a new one is needed once links may have
 * changed.
 */
#include "instance/install_params.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <system_error>

namespace instance::install_params {

namespace {

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Where `path` leads once every symbolic link on the way is followed, links
// whose targets do not exist (yet) included; below the first missing folder
// the rest is taken as written. None for a loop of links.
std::optional<fs::path> resolve_links(const fs::path& path) {
    constexpr int MAX_HOPS = 40;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) {
        return std::nullopt;
    }
    // The root is left out of the queue because `done` starts with it. `done` holds the part
    // already resolved, `rest` the components still to follow.
    std::deque<fs::path> rest(std::next(absolute.begin()), absolute.end());
    fs::path done = absolute.root_path();
    int hops = 0;
    bool missing = false;
    while (!rest.empty()) {
        fs::path component = std::move(rest.front());
        rest.pop_front();
        if (component.empty() || component == ".") {
            continue;
        }
        // Links in `done` have already been followed, so its parent is the real one; the parent of
        // the root is the root.
        if (component == "..") {
            done = done.parent_path();
            continue;
        }
        fs::path next = done / component;
        fs::file_status own = missing ? fs::file_status{} : fs::symlink_status(next, ec);
        if (missing || ec || !fs::is_symlink(own)) {
            missing = missing || ec || !fs::exists(own);
            done = std::move(next);
            continue;
        }
        // The 41st link ends the walk. A loop is noticed this way, since it would refill the queue
        // for ever.
        if (++hops > MAX_HOPS) {
            return std::nullopt;
        }
        fs::path link = fs::read_symlink(next, ec);
        if (ec) {
            return std::nullopt;
        }
        // A relative target counts from the folder holding the link, which `done` still is: with
        // /g/mods leading to "../out", the queue gets ".." and "out" and the result is /out. An
        // absolute target starts again from the root.
        if (link.is_absolute()) {
            done = link.root_path();
        }
        const fs::path inside = link.relative_path();
        rest.insert(rest.begin(), inside.begin(), inside.end());
    }
    return done;
}

}  // namespace

void TaskSet::add_assign(TaskSet other) {
    append(check_tasks, std::move(other.check_tasks));
    append(config_option_tasks, std::move(other.config_option_tasks));
    append(delete_tasks, std::move(other.delete_tasks));
    append(enable_optional_mod_tasks, std::move(other.enable_optional_mod_tasks));
}

bool TaskSet::empty() const {
    return check_tasks.empty() && config_option_tasks.empty() && delete_tasks.empty() &&
           enable_optional_mod_tasks.empty();
}

std::vector<std::string_view> path_components(std::string_view relative) {
    std::vector<std::string_view> out;
    // `<=` lets a last pass run at the end of the text, where substr still gives an empty view:
    // "a/" yields "a" and an empty component, which is dropped. The views point into the caller's
    // text, which must outlive them.
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = std::min(relative.find('/', start), relative.size());
        std::string_view component = relative.substr(start, end - start);
        if (!component.empty() && component != ".") {
            out.push_back(component);
        }
        start = end + 1;
    }
    return out;
}

std::expected<fs::path, utils::paths::UnsafePathError> join_game_path(const fs::path& game_dir,
                                                                      std::string_view relative) {
    // An absolute path keeps its leading "/" so that the join refuses it.
    std::string normal = relative.starts_with('/') ? "/" : "";
    for (std::string_view component : path_components(relative)) {
        // Adds no second "/" after a kept leading one: "/etc//x" becomes "/etc/x", and
        // "./config//a.json" becomes "config/a.json".
        if (!normal.empty() && normal != "/") {
            normal += '/';
        }
        normal += component;
    }
    auto joined = utils::paths::join_relative(game_dir, normal);
    if (!joined) {
        // Report the text as the document wrote it.
        return std::unexpected(
            utils::paths::UnsafePathError{joined.error().kind, std::string(relative)});
    }
    return joined;
}

bool is_jar_name(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jar";
}

ParentLinkCheck::ParentLinkCheck(fs::path game_dir) : game_dir_(std::move(game_dir)) {}

bool ParentLinkCheck::folder_allowed(const fs::path& folder) {
    auto known = folders_.find(folder);
    if (known != folders_.end()) {
        return known->second;
    }
    bool allowed = true;
    std::error_code ec;
    fs::file_status own = fs::symlink_status(folder, ec);
    if (!ec && fs::is_symlink(own)) {
        // Resolved once, when the first link is met. Both sides are resolved so that a game
        // directory reached through a link is compared by its real place.
        if (!resolved_game_dir_) {
            resolved_game_dir_ = resolve_links(game_dir_).value_or(game_dir_);
        }
        // A dangling link counts by where it points: once its target
        // appears, writes go there.
        auto resolved = resolve_links(folder);
        // The game directory itself counts as inside.
        allowed = resolved && utils::paths::rest_within(*resolved, *resolved_game_dir_).has_value();
    }
    folders_.emplace(folder, allowed);
    return allowed;
}

bool ParentLinkCheck::allows(const fs::path& target) {
    // The last component is left out, so a target that is itself a link passes.
    return allows_inside(target.parent_path());
}

bool ParentLinkCheck::allows_inside(const fs::path& folder) {
    auto relative = utils::paths::rest_within(folder, game_dir_);
    if (!relative) {
        return true;  // not below the game directory: not this check's concern
    }
    fs::path walked = game_dir_;
    for (const auto& component : *relative) {
        if (component.empty() || component == ".") {
            continue;
        }
        // Goes from the game directory downwards: for "mods/sub" it asks about mods, then
        // mods/sub, and stops at the first refusal.
        walked /= component;
        if (!folder_allowed(walked)) {
            return false;
        }
    }
    return true;
}

std::optional<fs::path> first_link_escape(const TaskSet& set, const fs::path& game_dir) {
    ParentLinkCheck check(game_dir);
    std::optional<fs::path> refused;
    auto scan = [&](const auto& tasks, auto path_of) {
        for (const auto& task : tasks) {
            // Once a path is refused the rest are passed over, so the order of the scans below
            // decides which one is reported.
            if (!refused && !check.allows(path_of(task))) {
                refused = path_of(task);
            }
        }
    };
    scan(set.check_tasks, [](const auto& task) { return task.path; });
    scan(set.config_option_tasks, [](const auto& task) { return task.path; });
    scan(set.delete_tasks, [](const auto& task) { return task.path; });
    scan(set.enable_optional_mod_tasks, [](const auto& task) { return task.target; });
    return refused;
}

}  // namespace instance::install_params
