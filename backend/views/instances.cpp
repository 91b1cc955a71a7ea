/*
 * Turns backend state into the sorted list of instance views and decides which account an instance
 * would use. `build_instance_views` makes one view per local record, then one per pending creation
 * without a record, then one per published manifest entry that no record stands for. The records
 * must come first, because building their views fills the `represented` set that filters the
 * published entries. Each kind of view settles its handle and status before the fields that depend
 * on them, and account choice also needs the required provider in place. The inputs are only read,
 * so the same inputs can be used again for another call.
 */
#include "backend/views/instances.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "backend/decimal.hpp"
#include "backend/texts.hpp"

using auth::providers::AuthProviderConfig;
using auth::storage::AccountKey;
using bridge::message::InstanceTaskView;

using bridge::message::AccountView;
using bridge::message::InstanceView;
using bridge::message::SharedText;
using instance::handle::InstanceHandle;

namespace backend::instances {

namespace {

using bridge::message::InstanceLiveStatus;
using bridge::message::OptionalModSetView;
using bridge::message::share;
using instance::localized::LocalizedString;
using instance::manifest::InstanceManifest;
using instance::manifest::InstanceManifestEntry;
using instance::storage::InstanceState;
using instance::storage::LocalInstance;

// None means either that there is no text or that `resolve` picked nothing for the language.
// Callers treat both alike and supply their own fallback, usually the id.
std::optional<SharedText> resolved(const std::optional<LocalizedString>& text,
                                   std::string_view language) {
    if (!text) {
        return std::nullopt;
    }
    auto picked = text->resolve(language);
    if (!picked) {
        return std::nullopt;
    }
    return share(std::string(*picked));
}

std::optional<SharedText> shared(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return share(*text);
}

// Gives a pointer into the map instead of a copy, with null for an absent handle. The pointer is
// good only while that map entry lives.
template <class T>
const T* lookup(const ByHandle<T>& map, const InstanceHandle& handle) {
    auto it = map.find(handle);
    return it == map.end() ? nullptr : &it->second;
}

// The status of a job, if the instance has one running.
std::optional<InstanceLiveStatus> activity_status(const InstanceViewInputs& inputs,
                                                  const InstanceHandle& handle) {
    const auto* activity = lookup(*inputs.activities, handle);
    if (activity == nullptr) {
        return std::nullopt;
    }
    // May be null when no Java tasks are recorded for the handle; the null is passed on to
    // `with_java_tasks` as it is.
    const auto* java = lookup(*inputs.java_tasks, handle);
    switch (activity->kind) {
        case state::ActivityKind::Installing:
            return InstanceLiveStatus::Installing{state::with_java_tasks(activity->tasks, java)};
        case state::ActivityKind::Launching:
            return InstanceLiveStatus::Launching{state::with_java_tasks(activity->tasks, java)};
        case state::ActivityKind::Running:
            return InstanceLiveStatus::Running{};
    }
    // Each case above returns, so only a kind outside the listed ones gets here, and it counts as
    // no activity.
    return std::nullopt;
}

// Reads `view.status` and `view.handle`, so both must be final before the call. None means the
// choice does not apply or was not made, which differs from a stored false.
std::optional<bool> launch_choice(const InstanceViewInputs& inputs, const InstanceView& view) {
    if (!view.status.is<InstanceLiveStatus::Installing>()) {
        return std::nullopt;
    }
    const auto* choice = lookup(*inputs.launch_after_install, view.handle);
    return choice == nullptr ? std::nullopt : std::optional<bool>(*choice);
}

// The account and user-settings fields, alike for records and published
// instances.
void apply_settings_and_accounts(const InstanceViewInputs& inputs,
                                 const InstanceUserSettingsView& settings, InstanceView& view) {
    // Needs the handle, status and required provider already set in the view: the provider drives
    // the account checks, the other two drive `launch_choice`.
    view.selected_account = settings.selected_account;
    view.account_override = settings.account_override;
    // True without any accounts when no provider is required. The override plays no part here.
    view.has_compatible_account =
        !view.required_provider ||
        std::any_of(inputs.accounts->begin(), inputs.accounts->end(),
                    [&](const AccountView& a) { return a.provider == *view.required_provider; });
    // Uses the two account fields copied just above, so those assignments have to stay ahead of
    // this call.
    const auto* effective = effective_account(view.required_provider, view.selected_account,
                                              view.account_override, *inputs.accounts);
    if (effective != nullptr) {
        view.effective_account_name = share(effective->user_info.username);
        view.effective_account_provider = effective->provider;
    }
    // The hint is given only when a provider is required and no account fits it. An override that
    // matches no account leaves the name, the provider and the hint all unset.
    if (!view.account_override && view.required_provider && effective == nullptr) {
        view.account_hint = share(texts::ACCOUNT_HINT.str());
    }
    view.jvm_opts = settings.jvm_opts;
    view.jvm_gc_opts = settings.jvm_gc_opts;
    view.java_path = settings.java_path;
    view.use_native_glfw = settings.use_native_glfw;
    view.launch_after_install = launch_choice(inputs, view);
}

// Returns a reference either into `inputs.settings` or to the static defaults, so an instance
// without settings needs no special case and the result stays usable as long as the inputs do.
const InstanceUserSettingsView& settings_for(const InstanceViewInputs& inputs,
                                             const InstanceHandle& handle) {
    static const InstanceUserSettingsView defaults;
    const auto* found = lookup(inputs.settings, handle);
    return found == nullptr ? defaults : *found;
}

// Record views insert these keys and the published loop looks them up, so both sides must build
// them here. URL "u" with id "a" gives "u::a".
std::string represented_key(std::string_view url, std::string_view id) {
    std::string key(url);
    key += "::";
    key += id;
    return key;
}

// Besides returning the view, adds the manifest entry this record stands for to `represented`,
// which keeps that entry from being listed a second time as a published instance.
InstanceView record_view(const InstanceViewInputs& inputs,
                         const std::unordered_map<std::string, const InstanceManifest*>& manifests,
                         const LocalInstance& record,
                         std::unordered_set<std::string>& represented) {
    InstanceView view;
    view.handle = record.handle;
    view.dir_name = share(record.dir_name);
    view.installed = record.state == InstanceState::Installed;
    // The first match wins: a job in progress hides an older error, and an install error hides a
    // launch message. The installed state shows only when none of these exist.
    if (auto status = activity_status(inputs, record.handle)) {
        view.status = std::move(*status);
    } else if (const auto* error = lookup(*inputs.install_errors, record.handle)) {
        view.status = InstanceLiveStatus::Failed{*error};
    } else if (const auto* message = lookup(*inputs.launch_errors, record.handle)) {
        view.status = InstanceLiveStatus::LaunchMessage{*message};
    } else if (view.installed) {
        view.status = InstanceLiveStatus::Installed{};
    } else {
        view.status = InstanceLiveStatus::Available{};
    }

    const auto* metadata = lookup(inputs.metadata, record.handle);
    const auto& settings = settings_for(inputs, record.handle);

    // Stays null when the record has no source, when its manifest is not in the index, or when the
    // manifest does not list its id. The fallbacks below rely on that.
    const InstanceManifestEntry* entry = nullptr;
    if (record.source) {
        view.source_url = record.source->manifest_url;
        auto found = manifests.find(record.source->manifest_url.as_str());
        // Without a loaded manifest nothing is concluded: the instance is not marked missing and
        // its status is kept, so an unavailable catalog entry does not make instances look
        // orphaned.
        if (found != manifests.end()) {
            const auto& listed = found->second->instances;
            auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& e) {
                return e.id == record.source->id_in_manifest;
            });
            if (it == listed.end()) {
                view.missing_from_backend = true;
                // Only a plain Installed status is replaced, so a running job or an error stays
                // visible. `missing_from_backend` is set in either case and still affects the sort
                // rank.
                if (view.status.is<InstanceLiveStatus::Installed>()) {
                    view.status = InstanceLiveStatus::Orphaned{};
                }
            } else {
                entry = &*it;
                represented.insert(
                    represented_key(record.source->manifest_url.as_str(), entry->id));
                // A record that has no synced hash counts as outdated, just like one whose hash
                // differs from the manifest's.
                if (view.status.is<InstanceLiveStatus::Installed>() &&
                    (!record.last_synced_sha1 || *record.last_synced_sha1 != entry->sha1)) {
                    view.status = InstanceLiveStatus::Outdated{};
                }
            }
        }
    }

    if (entry != nullptr) {
        // A listed entry decides the name alone: if its text does not resolve, its id is used and
        // the local metadata is not consulted.
        view.display_name =
            resolved(entry->display_name, inputs.language).value_or(share(entry->id));
    } else if (auto name =
                   metadata ? resolved(metadata->display_name, inputs.language) : std::nullopt) {
        view.display_name = std::move(*name);
    } else {
        view.display_name = share(record.source ? record.source->id_in_manifest : record.dir_name);
    }

    // The manifest entry goes first for the provider, while the Java version below prefers the
    // local metadata.
    if (entry != nullptr && entry->auth_backend) {
        view.required_provider = entry->auth_backend;
    } else if (metadata != nullptr && metadata->auth_backend) {
        view.required_provider = metadata->auth_backend;
    }

    // The metadata's Java version is a plain string with a default, so whenever metadata exists it
    // wins over the entry.
    if (metadata != nullptr) {
        view.java_version = metadata->java_version;
    } else if (entry != nullptr) {
        view.java_version = entry->required_java_version;
    }
    // Version and loader come from the same source and are never mixed. Metadata with a game
    // version but no loader leaves the loader unset, even if the entry names one.
    if (metadata != nullptr && metadata->game_version) {
        view.game_version = share(*metadata->game_version);
        view.loader = shared(metadata->loader);
    } else if (entry != nullptr) {
        view.game_version = shared(entry->minecraft_version);
        view.loader = shared(entry->loader);
    }

    if (metadata != nullptr) {
        view.default_xmx_mb = metadata->default_xmx_mb;
    }
    // The user's value wins over the instance default: 8192 set over a default of 4096 gives 8192,
    // and no setting gives 4096. With neither, the result is none.
    view.effective_xmx_mb = settings.xmx_mb ? settings.xmx_mb : view.default_xmx_mb;

    std::vector<OptionalModSetView> sets;
    if (metadata != nullptr) {
        auto enabled = instance::mod_sync::resolve_optional_set_enabled(metadata->optional_sets,
                                                                        settings.optional_mod_sets);
        for (const auto& set : metadata->optional_sets) {
            auto state = enabled.find(set.id);
            sets.push_back(
                OptionalModSetView{share(set.id),
                                   resolved(LocalizedString(set.display_name), inputs.language)
                                       .value_or(share(set.id)),
                                   state == enabled.end() ? set.enabled_by_default : state->second,
                                   set.enabled_by_default});
        }
    }
    view.optional_mod_sets = share(std::move(sets));

    // Comes last because it reads the handle, the final status and the required provider.
    apply_settings_and_accounts(inputs, settings, view);
    return view;
}

// Covers a creation that has no record yet, so the given name serves as both display and directory
// name, and no settings or metadata are applied.
InstanceView pending_view(const InstanceViewInputs& inputs, const InstanceHandle& handle,
                          const SharedText& name) {
    InstanceView view;
    view.handle = handle;
    view.display_name = name;
    view.dir_name = name;
    if (auto status = activity_status(inputs, handle)) {
        view.status = std::move(*status);
    } else if (const auto* error = lookup(*inputs.install_errors, handle)) {
        view.status = InstanceLiveStatus::Failed{*error};
    } else {
        // With neither a job nor an error known, the creation still shows as installing, with an
        // empty task list.
        view.status = InstanceLiveStatus::Installing{share(std::vector<InstanceTaskView>{})};
    }
    // No provider requirement is known at this stage, so no account can be ruled out.
    view.has_compatible_account = true;
    view.optional_mod_sets = share(std::vector<OptionalModSetView>{});
    view.launch_after_install = launch_choice(inputs, view);
    return view;
}

InstanceView published_view(const InstanceViewInputs& inputs, const utils::url::Url& url,
                            const InstanceManifestEntry& entry) {
    InstanceView view;
    // Built from URL and id, and then used to look up jobs, errors and settings, so those maps
    // must be keyed by the same remote handle for their entries to show.
    view.handle = InstanceHandle::remote(url.as_str(), entry.id);
    if (auto status = activity_status(inputs, view.handle)) {
        view.status = std::move(*status);
    } else if (const auto* error = lookup(*inputs.install_errors, view.handle)) {
        view.status = InstanceLiveStatus::Failed{*error};
    } else {
        view.status = InstanceLiveStatus::Available{};
    }
    const auto& settings = settings_for(inputs, view.handle);
    view.display_name = resolved(entry.display_name, inputs.language).value_or(share(entry.id));
    view.dir_name = share(entry.id);
    view.source_url = url;
    view.required_provider = entry.auth_backend;
    view.java_version = entry.required_java_version;
    view.game_version = shared(entry.minecraft_version);
    view.loader = shared(entry.loader);
    // There is no local metadata to take a default from, so this is none unless the user set a
    // value.
    view.effective_xmx_mb = settings.xmx_mb;
    view.optional_mod_sets = share(std::vector<OptionalModSetView>{});
    apply_settings_and_accounts(inputs, settings, view);
    return view;
}

bool view_less(const InstanceView& a, const InstanceView& b) {
    auto [a_section, a_rank] = section_key(a);
    auto [b_section, b_rank] = section_key(b);
    if (a_section != b_section) {
        // None comes before any text.
        return a_section < b_section;
    }
    // Within one source, installed instances come first, then those not installed, then those no
    // longer listed.
    if (a_rank != b_rank) {
        return a_rank < b_rank;
    }
    if (*a.dir_name != *b.dir_name) {
        return *a.dir_name < *b.dir_name;
    }
    // The last tie-break matters because pending creations come from an unordered map: without it,
    // equal names could change places between calls.
    return a.handle.text < b.handle.text;
}

}  // namespace

// Unset options stay none, so later code can tell "not chosen" from a chosen value and apply its
// own default.
InstanceUserSettingsView settings_view(const instance::user_settings::InstanceUserSettings& s) {
    InstanceUserSettingsView view;
    view.xmx_mb = s.xmx_mb;
    view.selected_account = s.selected_account;
    view.account_override = s.account_override;
    view.optional_mod_sets = s.optional_mod_sets;
    view.jvm_opts = shared(s.jvm_opts);
    view.java_path = shared(s.java_path);
    view.use_native_glfw = s.use_native_glfw;
    view.jvm_gc_opts = s.jvm_gc_opts;
    return view;
}

std::vector<AccountView> account_views(const auth::storage::AuthStorage& storage) {
    std::vector<AccountView> views;
    for (const auto& account : storage.accounts()) {
        const auto* provider = storage.get_provider(account.provider_id);
        // An account skipped here cannot be picked by `effective_account` later, not even through
        // an override that names it.
        if (provider == nullptr) {
            continue;
        }
        views.push_back(AccountView{AccountKey{account.provider_id, account.user_info.username},
                                    *provider, account.user_info});
    }
    return views;
}

// The result points into `accounts` and is valid only while that vector is unchanged. Take account
// a on provider P and b on Q, with Q required: selecting a gives b, while overriding with a gives
// a.
const AccountView* effective_account(const std::optional<AuthProviderConfig>& required,
                                     const std::optional<AccountKey>& selected,
                                     const std::optional<AccountKey>& override_account,
                                     const std::vector<AccountView>& accounts) {
    auto first = [&](auto&& matches) -> const AccountView* {
        auto it = std::find_if(accounts.begin(), accounts.end(), matches);
        return it == accounts.end() ? nullptr : &*it;
    };
    if (override_account) {
        // Returned even when nothing matches, so an override for an absent account gives null and
        // not some other account.
        return first([&](const AccountView& a) { return a.key == *override_account; });
    }
    if (!required) {
        if (selected) {
            if (const auto* chosen =
                    first([&](const AccountView& a) { return a.key == *selected; })) {
                return chosen;
            }
        }
        // With no required provider, a missing or stale selection falls back to the first account
        // in the list.
        return accounts.empty() ? nullptr : &accounts.front();
    }
    if (selected) {
        if (const auto* chosen = first([&](const AccountView& a) {
                // The selection must also be on the required provider; otherwise it is ignored and
                // the first fitting account is taken.
                return a.key == *selected && a.provider == *required;
            })) {
            return chosen;
        }
    }
    return first([&](const AccountView& a) { return a.provider == *required; });
}

std::pair<std::optional<std::string>, int> section_key(const InstanceView& view) {
    std::optional<std::string> section;
    if (view.source_url) {
        section = view.source_url->as_str();
    }
    // Missing is tested before installed, so an installed instance that its backend no longer
    // lists ranks 2, not 0.
    int rank = view.missing_from_backend ? 2 : view.installed ? 0 : 1;
    return {std::move(section), rank};
}

std::vector<InstanceView> build_instance_views(const InstanceViewInputs& inputs) {
    // Indexes the loaded manifests by URL text for the record views. The pointers borrow from the
    // catalog, and sources without a manifest are left out.
    std::unordered_map<std::string, const InstanceManifest*> manifests;
    for (const auto& [url, entry] : *inputs.catalog) {
        if (entry.manifest) {
            manifests.emplace(url.as_str(), entry.manifest.get());
        }
    }

    std::vector<InstanceView> views;
    std::unordered_set<std::string> represented;
    std::unordered_set<std::string> record_handles;
    for (const auto& record : *inputs.records) {
        views.push_back(record_view(inputs, manifests, record, represented));
        record_handles.insert(record.handle.text);
    }
    for (const auto& [handle, name] : *inputs.pending_local_creates) {
        // Once a record exists for the handle, its record view already shows the job, so the
        // pending one is dropped to avoid a duplicate.
        if (!record_handles.contains(handle.text)) {
            views.push_back(pending_view(inputs, handle, name));
        }
    }
    for (const auto& [url, entry] : *inputs.catalog) {
        if (!entry.manifest) {
            continue;
        }
        for (const auto& published : entry.manifest->instances) {
            // Complete only because every record has been turned into a view by now; running this
            // loop earlier would list installed instances twice.
            if (!represented.contains(represented_key(url.as_str(), published.id))) {
                views.push_back(published_view(inputs, url, published));
            }
        }
    }
    std::stable_sort(views.begin(), views.end(), view_less);
    return views;
}

std::optional<std::uint64_t> parse_xmx_mb(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    auto value = utils::text::trim_white_space(*text);
    if (value.empty()) {
        // Blank text counts as not set, and returning here also keeps `back()` below from being
        // called on empty text.
        return std::nullopt;
    }
    std::uint64_t factor = 1;
    char last = value.back();
    if (last == 'M' || last == 'm' || last == 'G' || last == 'g') {
        factor = (last == 'G' || last == 'g') ? 1024 : 1;
        // Trimmed again so that a space before the suffix is accepted: " 6 g " becomes "6" with
        // factor 1024, which gives 6144.
        value = utils::text::trim_white_space(value.substr(0, value.size() - 1));
    }
    auto count = decimal::parse_unsigned<std::uint64_t>(value);
    if (!count) {
        return std::nullopt;
    }
    // A gigabyte count past what megabytes can hold saturates.
    if (factor > 1 && *count > std::numeric_limits<std::uint64_t>::max() / factor) {
        // The check divides rather than multiplies, since the product itself would wrap: 2^54
        // gigabytes times 1024 is 2^64, which would come out as 0.
        return std::numeric_limits<std::uint64_t>::max();
    }
    return *count * factor;
}

}  // namespace backend::instances
